// Text inside the program is UTF-8; Windows calls take UTF-16. These
// convert at that boundary only.
#pragma once

#include <string>
#include <string_view>

namespace quorix::host::win32 {

// UTF-8 to UTF-16; empty for text that is not valid UTF-8.
std::wstring Utf8ToWide(std::string_view text);

}  // namespace quorix::host::win32
