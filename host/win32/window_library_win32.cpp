#include "window_library_win32.h"

#include "host/vpn/os/paths.h"

#include <filesystem>
#include <string>

namespace quorix::host::win32 {
namespace {

std::string Utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

bool LoadWindowLibrary(ProgramParts& parts, std::string* error) {
    // By full path from the program's own folder; its imports (Qt's DLLs)
    // are then looked for in the program's folder first.
    const auto path = vpn::os::ExecutablePath().parent_path() / kWindowLibraryFileName;
    HMODULE library = ::LoadLibraryExW(path.c_str(), nullptr, 0);
    if (library == nullptr) {
        if (error) *error = "cannot load " + Utf8Path(path) + " (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    const auto entry = reinterpret_cast<WindowPartsEntryPoint>(
        reinterpret_cast<void*>(::GetProcAddress(library, kWindowPartsEntryPointName)));
    if (entry == nullptr) {
        if (error) *error = Utf8Path(path) + " has no entry point";
        return false;
    }
    if (!entry(&parts)) {
        if (error) *error = Utf8Path(path) + " could not set up the window";
        return false;
    }
    return true;
}

}  // namespace quorix::host::win32
