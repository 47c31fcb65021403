// The Windows window library's export: the Qt side of the UI, with the test
// inspector in the end-to-end twin's build.
#include "qt_program.h"
#ifdef QUORIX_TEST_INSPECTOR
#include "test_inspector_win32.h"
#endif

extern "C" __declspec(dllexport) bool quorix_complete_window_parts(quorix::host::win32::ProgramParts* parts) {
    if (parts == nullptr) return false;
#ifdef QUORIX_TEST_INSPECTOR
    quorix::host::win32::CompleteQtProgramParts(*parts, &quorix::host::win32::StartTestInspector);
#else
    quorix::host::win32::CompleteQtProgramParts(*parts);
#endif
    return true;
}
