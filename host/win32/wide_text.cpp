/*
 * Converts UTF-8 to UTF-16 with two identical calls, the first measuring and the second writing.
 */
#include "wide_text.h"

#include <windows.h>

#include <climits>

namespace quorix::host::win32 {

std::wstring Utf8ToWide(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int size = static_cast<int>(text.size());
    // The explicit size keeps a terminator out of the count: the two bytes of "é" give 1.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

}  // namespace quorix::host::win32
