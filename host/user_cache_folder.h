// Where this user's single-instance lock and socket go when the session
// names no runtime folder ($XDG_RUNTIME_DIR): under the user's own cache
// folder ($XDG_CACHE_HOME, else ~/.cache). A fixed name in a shared folder
// such as /tmp could be taken first by another user, who would then keep the
// program from starting. (The VPN's control socket stays in /tmp: the root
// helper must reach it, which it cannot in a root-squashed NFS home.)
// POSIX only.
#pragma once

#include <cstddef>
#include <filesystem>

namespace quorix::host {

// `leaf` inside the user's cache folder (made if missing, mode 0700),
// provided that the cache folder is a real folder of this user and that a
// socket name of `socketNameLength` bytes still fits a socket address
// inside `leaf`. Empty otherwise; callers then keep to the shared temporary
// folder with their own checks.
std::filesystem::path UserCacheSubfolder(const char* leaf, std::size_t socketNameLength);

}  // namespace quorix::host
