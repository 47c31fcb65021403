/*
 * Finds the user's cache folder, makes it if needed and checks it, and only then hands out the
 * path of `leaf` below it; an empty path means that some step refused.
 */
#include "user_cache_folder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorix::host {
namespace {

std::filesystem::path CacheFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') return cache;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = ::getpwuid(::geteuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return {};
    return std::filesystem::path(home) / ".cache";
}

// A folder (no link) that this user owns.
bool IsOwnFolder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

std::filesystem::path UserCacheSubfolder(const char* leaf, std::size_t socketNameLength) {
    const std::filesystem::path cache = CacheFolder();
    if (cache.empty()) return {};
    // Made when missing; used only when it is ours.
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // EEXIST also covers a link or a plain file of that name, so the check runs whether or not
    // mkdir made the folder.
    if (!IsOwnFolder(cache)) return {};
    std::filesystem::path folder = cache / leaf;
    // The 1 is the slash, and >= keeps a byte for the closing null: with Linux's 108-byte
    // sun_path, a 90-byte folder takes a name of 16 bytes but not of 17.
    if (folder.native().size() + 1 + socketNameLength >= sizeof(sockaddr_un::sun_path)) return {};
    return folder;
}

}  // namespace quorix::host
