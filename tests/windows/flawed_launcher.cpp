// A launcher with the classic fault, to show that the check kit catches one: it leaves the
// search for rundll32.exe to CreateProcessW, which looks in the program's own folder and the
// current directory before PATH, so a copy planted there runs.

#include <windows.h>

int main()
{
    wchar_t commandLine[] = L"rundll32.exe url.dll,FileProtocolHandler https://www.example.com/support/remote";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
}
