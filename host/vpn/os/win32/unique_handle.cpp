/*
 * Gives the calling thread a real, owned handle and converts text between UTF-8 and UTF-16. The
 * two converters mirror each other: a first call measures the output, the string is allocated at
 * that length, and a second call with the same strict flag fills it. Failure yields an empty
 * value, reported through `error` or `ok`.
 */
#include "unique_handle.h"

#include <climits>

namespace quorix::vpn::os::win32 {

UniqueHandle DuplicateCurrentThreadHandle(ErrorCode& error) {
    HANDLE duplicate = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        error = LastError();
        return {};
    }
    return UniqueHandle(duplicate);
}

std::wstring Utf8ToWide(std::string_view text, bool* ok) {
    if (ok != nullptr) *ok = true;
    // The API rejects a zero length, so empty text is answered here as a success.
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        if (ok != nullptr) *ok = false;
        return {};
    }
    const int size = static_cast<int>(text.size());
    // With an explicit size no terminating zero is counted: the two bytes of "é" give length 1.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) {
        if (ok != nullptr) *ok = false;
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

std::string WideToUtf8(std::wstring_view text, bool* ok) {
    if (ok != nullptr) *ok = true;
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        if (ok != nullptr) *ok = false;
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        if (ok != nullptr) *ok = false;
        return {};
    }
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

}  // namespace quorix::vpn::os::win32
