// Whether Windows has a program for links of a scheme, read from the
// registry. Qt-free, so the Windows suite tests it under Wine.
#pragma once

#include <string_view>

namespace quorix::host {

// True when the user's classes (HKCU\Software\Classes\<scheme>) or the
// machine's (HKLM\Software\Classes\<scheme>) mark the scheme as a URL
// protocol (a "URL Protocol" value) and hold a shell\open\command key,
// which is what the shell needs to start the handler. Those are the two
// halves of HKEY_CLASSES_ROOT's merged view; they are read one by one
// because Wine's HKEY_CLASSES_ROOT shows the machine's half only, and the
// answer on Windows is the same. A text that is not a URI scheme (letters,
// digits, "+", "-", "." after a leading letter) is never looked up: a
// backslash in it would reach another key.
bool isUrlSchemeRegistered(std::string_view scheme);

}  // namespace quorix::host
