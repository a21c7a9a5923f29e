// The least launcher that still starts its child as the real one must: the same three
// null-device handles, handle list, flags and command line, with the environment block
// passed on as it is, and one CreateProcessW on a fixed absolute path. No search, no merge.
// The launcher's time is measured against this one's.

#include <windows.h>

#include "support_site.h"

int main()
{
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE handles[3] = {
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr),
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr),
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr),
    };
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* attributes = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
    InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof(handles), nullptr,
                              nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles[0];
    startup.StartupInfo.hStdOutput = handles[1];
    startup.StartupInfo.hStdError = handles[2];
    startup.lpAttributeList = attributes;
    wchar_t commandLine[] = L"rundll32.exe url.dll,FileProtocolHandler https://" SUPPORT_SITE_HOST SUPPORT_PAGE_PATH;
    PROCESS_INFORMATION child{};
    if (CreateProcessW(L"C:\\launch-bench\\rundll32.exe", commandLine, nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, GetEnvironmentStringsW(), nullptr,
                       &startup.StartupInfo, &child)) {
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    return 0;
}
