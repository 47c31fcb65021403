// The Windows program's window library: the Qt side of the UI, which the
// Qt-free executable loads in UI mode only, from its own folder (where
// Qt's libraries are too).
#pragma once

#include "ui_entry_win32.h"

#include <string>

namespace quorix::host::win32 {

inline constexpr wchar_t kWindowLibraryFileName[] = L"quorix_window.dll";

// What the library exports: fills in the UI parts; false when it cannot.
using WindowPartsEntryPoint = bool (*)(ProgramParts* parts);
inline constexpr const char* kWindowPartsEntryPointName = "quorix_complete_window_parts";

// ProgramParts::completeForUi of the program: loads the library beside the
// executable and lets it fill in `parts`. It stays loaded for the life of
// the process.
bool LoadWindowLibrary(ProgramParts& parts, std::string* error);

}  // namespace quorix::host::win32
