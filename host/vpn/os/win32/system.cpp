// Errors, randomness, paths and file appends on Windows.
#include "../error.h"
#include "../files.h"
#include "../paths.h"
#include "../process_hardening.h"
#include "../random.h"
#include "unique_handle.h"

#include <bcrypt.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace quorix::vpn::os {

// Windows writes no crash dump of a process unless the machine's Windows
// Error Reporting is set up to; what we can do is keep the crash dialog
// (and the debugger offer it brings) away from the elevated helper.
void DisableCoreDumps() { ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); }

ErrorCode LastError() { return static_cast<ErrorCode>(::GetLastError()); }
ErrorCode CancelledError() { return ERROR_OPERATION_ABORTED; }
ErrorCode BrokenPipeError() { return ERROR_BROKEN_PIPE; }

bool FillSystemRandom(std::span<std::uint8_t> bytes) {
    constexpr std::size_t kLargestCall = ULONG_MAX;
    while (!bytes.empty()) {
        const std::size_t step = std::min(bytes.size(), kLargestCall);
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(step),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        bytes = bytes.subspan(step);
    }
    return true;
}

std::filesystem::path ExecutablePath() {
    // The longest path Windows accepts, plus its terminating zero.
    constexpr DWORD kBufferSize = 32'768;
    std::vector<wchar_t> buffer(kBufferSize, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), kBufferSize);
    // 0 is failure; a full buffer means the path was cut short.
    if (length == 0 || length >= kBufferSize) return {};
    return std::filesystem::path(std::wstring(buffer.data(), length));
}

std::filesystem::path LocalApplicationDataDirectory() {
    PWSTR folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
    std::filesystem::path directory;
    if (SUCCEEDED(result) && folder != nullptr) directory = std::filesystem::path(std::wstring(folder));
    ::CoTaskMemFree(folder);  // also required after a failure
    return directory;
}

std::string RuntimeProgramFileName() { return "sing-box.exe"; }

std::vector<std::string> RuntimeLibraryFileNames() { return {"wintun.dll"}; }

bool AppendToFile(const std::filesystem::path& file, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(MAXDWORD)) return false;
    // Append-only access makes every WriteFile land at the current end of
    // the file; sharing lets the other process of the session append too.
    // A reparse point is opened as itself, never followed: the elevated
    // helper writes here, and the folder may be writable by the user.
    win32::UniqueHandle handle(::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(handle.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return ok && written == text.size();
}

}  // namespace quorix::vpn::os
