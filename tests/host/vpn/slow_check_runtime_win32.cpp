// A runtime whose configuration check takes a while (so that a stop surely
// arrives during it): waits on "check", then runs "stand-in.exe" beside
// itself (the runtime stand-in) with the same arguments and standard
// handles, and exits with its exit code.
#include <windows.h>

#include <string>

int main() {
    const std::wstring commandLine = ::GetCommandLineW();
    if (commandLine.find(L" check ") != std::wstring::npos) ::Sleep(400);

    wchar_t self[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring program(self, length);
    program = program.substr(0, program.find_last_of(L'\\') + 1) + L"stand-in.exe";
    // The arguments after our own (always quoted) program path.
    std::wstring childLine = commandLine.substr(commandLine.find(L'"', 1) + 1);
    childLine = L"\"" + program + L"\"" + childLine;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(program.c_str(), childLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &child)) {
        return 126;
    }
    ::CloseHandle(child.hThread);
    ::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hProcess);
    return static_cast<int>(code);
}
