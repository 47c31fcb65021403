// Windows test helpers: a private temporary folder, and the processes whose
// program lies in a folder (to assert that none is left behind).
#pragma once

#include "host/vpn/os/random.h"

#include <windows.h>

#include <tlhelp32.h>

#include <array>
#include <cstdint>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quorix::vpn::test {

// Gives each test a randomly named folder that lives as long as its object, and answers which
// processes still run from there. The process search lowers both the folder and each image path
// before comparing them, and returns ids that callers open themselves. Processes started from the
// folder must end before the object goes, since Windows will not delete a running program's file.
class TempDir {
public:
    TempDir() {
        std::array<std::uint8_t, 8> bytes{};
        if (!os::FillSystemRandom(bytes)) throw std::runtime_error("no random bytes");
        std::wstring name = L"quorix-vpn-test-";
        for (const auto byte : bytes) {
            // High half first, so byte 0xA3 becomes "a3" and eight bytes give 16 digits.
            name += L"0123456789abcdef"[byte >> 4];
            name += L"0123456789abcdef"[byte & 0x0f];
        }
        _path = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directory(_path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

// Binary mode keeps CR LF intact for callers that check line ends; a file that cannot be opened
// reads as empty.
inline std::string ReadWholeFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline std::wstring Lowered(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

struct RunningProcess {
    DWORD id;
    std::filesystem::path image;
};

// Live processes whose program file lies in `folder` (compared without
// regard to letter case, as Windows does).
inline std::vector<RunningProcess> ProcessesStartedFrom(const std::filesystem::path& folder) {
    std::vector<RunningProcess> found;
    // The closing backslash keeps a folder "run1" from matching programs in "run10".
    const std::wstring prefix = Lowered(std::filesystem::weakly_canonical(folder).wstring() + L"\\");
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;
        wchar_t image[MAX_PATH * 4];
        // Capacity in characters going in, path length without the terminator coming out.
        DWORD size = sizeof image / sizeof image[0];
        const bool named = ::QueryFullProcessImageNameW(process, 0, image, &size);
        // An ended process can still be opened while others hold handles to it; only a running one
        // times out here.
        const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        ::CloseHandle(process);
        if (named && running && Lowered(std::wstring(image, size)).starts_with(prefix)) {
            found.push_back({entry.th32ProcessID, std::filesystem::path(std::wstring(image, size))});
        }
    }
    ::CloseHandle(snapshot);
    return found;
}

}  // namespace quorix::vpn::test
