// Times the way to the support page under Wine, for the launcher and for what an administrator
// could deploy instead, and prints the medians and the ratios to the launcher:
//
//   page_timing ROUNDS RECORD     ROUNDS (at least 10) timed rounds after 2 untimed ones
//
// (1) the launcher beside this program; (2) rundll32.exe url.dll,FileProtocolHandler URL,
// started directly; (3) cmd /c start "" URL; (4) an Internet Shortcut (.url file) holding URL,
// opened through the shell (ShellExecuteExW, as a double click does). Each is timed from just
// before CreateProcessW (ShellExecuteExW for the shortcut) until the browser opener receives
// the URL: the recording xdg-open that bench/time-to-page puts on the Unix PATH appends one
// line "SECONDS.NANOSECONDS URL" to RECORD (a Windows path) when Wine hands it the page. Both
// clocks are the system's real-time clock. The order of the four rotates from round to round,
// and the next start waits until everything the previous one started under Windows has exited.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "median.h"

#include "launch/launch_command.h"

namespace {

struct Way {
    const char* label;
    std::wstring commandLine;  // empty for the shortcut, which the shell opens
    std::vector<double> milliseconds;
};

std::wstring Wide(std::string_view text)
{
    return std::wstring(text.begin(), text.end());
}

std::wstring ProgramDirectory()
{
    wchar_t path[MAX_PATH];
    std::wstring self(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return self.substr(0, self.find_last_of(L'\\'));
}

// The real-time clock, in nanoseconds since 1970, as `date +%s%N` gives it.
long long NowNanoseconds()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const long long ticks = (static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (ticks - 116444736000000000LL) * 100;
}

std::string FileText(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

// Waits up to 20 s for RECORD to hold one more whole line than `lines`, and returns it.
bool NextRecord(const std::wstring& record, std::size_t lines, std::string& line)
{
    for (int waited = 0; waited < 20000; ++waited) {
        const std::string text = FileText(record);
        std::size_t found = 0, start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            if (found++ == lines) {
                line = text.substr(start, end - start);
                return true;
            }
        }
        Sleep(1);
    }
    return false;
}

std::size_t CountLines(const std::wstring& record)
{
    const std::string text = FileText(record);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Waits until this driver is the only process left in its job: what a way started under
// Windows (cmd, start, rundll32, winebrowser) has all exited.
bool JobSettled(HANDLE job)
{
    for (int waited = 0; waited < 20000; ++waited) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION information{};
        QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &information, sizeof(information), nullptr);
        if (information.ActiveProcesses <= 1)
            return true;
        Sleep(1);
    }
    return false;
}

// The programs still running in the job, for the message when it does not settle.
std::wstring StillRunning(HANDLE job)
{
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[63];
    } ids{};
    ids.list.NumberOfAssignedProcesses = 64;
    QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr);
    std::wstring names;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
        const DWORD id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
        if (id == GetCurrentProcessId())
            continue;
        wchar_t name[MAX_PATH] = L"?";
        DWORD size = MAX_PATH;
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) {
            QueryFullProcessImageNameW(process, 0, name, &size);
            CloseHandle(process);
        }
        names += (names.empty() ? L"" : L", ") + std::wstring(name);
    }
    return names;
}

// Starts one way; false when it could not be started.
bool Start(const Way& way, const std::wstring& shortcut, const std::wstring& directory)
{
    if (way.commandLine.empty()) {
        SHELLEXECUTEINFOW execute{};
        execute.cbSize = sizeof(execute);
        execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        execute.lpVerb = L"open";
        execute.lpFile = shortcut.c_str();
        execute.lpDirectory = directory.c_str();
        execute.nShow = SW_SHOWNORMAL;
        return ShellExecuteExW(&execute);
    }
    std::wstring commandLine = way.commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(), &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: page_timing ROUNDS RECORD\n");
        return 2;
    }
    const int rounds = std::max(10, _wtoi(argv[1]));
    const std::wstring record = argv[2];
    const std::wstring url = Wide(launch::SupportPageUrl);

    // The desktop runs before the first start, as it does in a Windows session: Wine starts it
    // (explorer.exe) for the first process that asks for it, and keeps it running.
    GetDesktopWindow();
    // Everything started from here stays in this job, so that a round can wait for all of it.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job || !AssignProcessToJobObject(job, GetCurrentProcess())) {
        std::fprintf(stderr, "cannot put the driver in a job object (error %lu)\n", GetLastError());
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring directory = L"C:\\page-bench";
    CreateDirectoryW(directory.c_str(), nullptr);
    const std::wstring shortcut = directory + L"\\support-page.url";
    const std::string shortcutText = "[InternetShortcut]\r\nURL=" + std::string(launch::SupportPageUrl) + "\r\n";
    HANDLE file = CreateFileW(shortcut.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE ||
        !WriteFile(file, shortcutText.data(), static_cast<DWORD>(shortcutText.size()), &written, nullptr)) {
        std::fprintf(stderr, "cannot write the shortcut %ls\n", shortcut.c_str());
        return 1;
    }
    CloseHandle(file);

    Way ways[] = {
        {"launcher", L"\"" + ProgramDirectory() + L"\\support-page-launcher.exe\"", {}},
        {"rundll32.exe url.dll,FileProtocolHandler URL", L"rundll32.exe url.dll,FileProtocolHandler " + url, {}},
        {"cmd /c start \"\" URL", L"cmd.exe /c start \"\" " + url, {}},
        {"Internet Shortcut (.url) through the shell", L"", {}},
    };
    constexpr int count = sizeof(ways) / sizeof(ways[0]);
    for (int round = -2; round < rounds; ++round) {
        for (int i = 0; i < count; ++i) {
            Way& way = ways[(i + round + 2) % count];
            const std::size_t lines = CountLines(record);
            const long long start = NowNanoseconds();
            if (!Start(way, shortcut, directory)) {
                std::fprintf(stderr, "%s: cannot start it (error %lu)\n", way.label, GetLastError());
                return 1;
            }
            std::string line;
            if (!NextRecord(record, lines, line)) {
                std::fprintf(stderr, "%s: the browser opener was not called within 20 s\n", way.label);
                return 1;
            }
            const std::size_t space = line.find(' ');
            const std::string opened = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (opened != launch::SupportPageUrl) {
                std::fprintf(stderr, "%s: the browser opener received '%s', not %s\n", way.label, opened.c_str(),
                             std::string(launch::SupportPageUrl).c_str());
                return 1;
            }
            const long long received = std::strtoll(line.c_str(), nullptr, 10);
            if (!JobSettled(job)) {
                std::fprintf(stderr, "%s: what it started was still running after 20 s: %ls\n", way.label,
                             StillRunning(job).c_str());
                return 1;
            }
            if (round >= 0)
                way.milliseconds.push_back(static_cast<double>(received - start) / 1e6);
        }
    }

    std::printf("Time to the page under Wine: from the start until the browser opener receives the URL,\n"
                "%d rounds, the order rotating from round to round:\n",
                rounds);
    const double launcher = Median(ways[0].milliseconds);
    for (const Way& way : ways) {
        const auto [low, high] = std::minmax_element(way.milliseconds.begin(), way.milliseconds.end());
        const double median = Median(way.milliseconds);
        std::printf("  %-44s median %7.1f ms  (min %7.1f, max %7.1f)  %.2f x the launcher's\n", way.label, median, *low,
                    *high, median / launcher);
    }
    return 0;
}
