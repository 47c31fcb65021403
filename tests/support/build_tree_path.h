// Files of the build tree a test runs (the demo service, the helper's test
// host, the runtime stand-in, the program). The build names them relative
// to the build tree's root, which a test finds from its own executable (the
// nearest folder above it with a CMakeCache.txt): a path of the checkout in
// the compiled text would make every test compile differently in a clone at
// another path, and the compiler cache would miss on all of them.
#pragma once

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorix::testing {

inline std::filesystem::path RunningExecutableFolder() {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    buffer.resize(::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return std::filesystem::path(buffer).parent_path();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

inline std::filesystem::path BuildTreeRoot() {
    std::error_code error;
    for (std::filesystem::path folder = RunningExecutableFolder(); !folder.empty(); folder = folder.parent_path()) {
        if (std::filesystem::exists(folder / "CMakeCache.txt", error)) return folder;
        if (folder == folder.parent_path()) break;
    }
    return RunningExecutableFolder();
}

// `relative`: relative to the build tree's root, as the build gives it.
inline std::string BuildTreePath(const char* relative) {
    static const std::filesystem::path root = BuildTreeRoot();
    return (root / relative).lexically_normal().string();
}

}  // namespace quorix::testing
