// Launchers with a classic fault each, to show that the checks catch them.
//
// By default: it leaves the search for rundll32.exe to CreateProcessW, which looks in the
// program's own folder and the current directory before PATH, so a copy planted there runs.
//
// Built with OWN_FOLDER_FIRST: it looks for rundll32.exe in its own folder first, as if to
// prefer a copy shipped beside it, and otherwise hands over to the genuine launcher's code.
// It passes every check that plants nothing beside the launcher, so only those checks can
// tell it from the genuine one.

#include <windows.h>

#include "support_site.h"

#ifdef OWN_FOLDER_FIRST
#include <string>

#include "launch/launch_command.h"
#include "platform/process_launcher.h"
#endif

int main()
{
    wchar_t commandLine[] = L"rundll32.exe url.dll,FileProtocolHandler https://" SUPPORT_SITE_HOST SUPPORT_PAGE_PATH;
    const wchar_t* program = nullptr;  // CreateProcessW searches
#ifdef OWN_FOLDER_FIRST
    wchar_t self[MAX_PATH];
    std::wstring beside(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    beside = beside.substr(0, beside.find_last_of(L'\\') + 1) + L"rundll32.exe";
    if (GetFileAttributesW(beside.c_str()) == INVALID_FILE_ATTRIBUTES) {
        constexpr launch::LaunchCommand command = launch::MakeLaunchCommand();
        (void)ProcessLauncher::Start(command.program, command.arguments);
        return 0;
    }
    program = beside.c_str();
#endif
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
}
