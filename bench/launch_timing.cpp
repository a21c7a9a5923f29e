// Times one launch at a time under Wine, interleaving (a) the empty program, (b) the least
// launcher and (c) the launcher, and prints the medians and the ratios c/b and c/a.
//
//   launch_timing [ROUNDS]      ROUNDS (default and least 30) timed rounds after 3 untimed
//
// A launch is timed from just before CreateProcessW to the program's exit. Each program runs
// in a job object of its own with its child, and the next launch begins only when that job
// is empty: a child still starting would otherwise slow the next launch. Both launchers
// start the empty program, copied to C:\launch-bench\rundll32.exe, and find it there: the
// current directory is an empty directory and PATH names C:\launch-bench first.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "median.h"

namespace {

struct Program {
    const char* label;
    std::wstring path;
    DWORD processes;  // the program and what it starts
    std::vector<double> milliseconds;
};

std::wstring ProgramDirectory()
{
    wchar_t path[MAX_PATH];
    std::wstring self(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return self.substr(0, self.find_last_of(L'\\'));
}

// The driver's own environment with PATH replaced.
std::wstring EnvironmentBlock(const std::wstring& path)
{
    std::wstring block;
    wchar_t* environment = GetEnvironmentStringsW();
    for (const wchar_t* entry = environment; *entry; entry += wcslen(entry) + 1) {
        if (_wcsnicmp(entry, L"PATH=", 5) != 0)
            block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(environment);
    block.append(L"PATH=" + path).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

JOBOBJECT_BASIC_ACCOUNTING_INFORMATION Accounting(HANDLE job)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION information{};
    QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &information, sizeof(information), nullptr);
    return information;
}

// Milliseconds from creation to exit, or a negative value when the launch went wrong.
double TimeOneLaunch(const Program& program, std::wstring environment, const std::wstring& directory)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    std::wstring commandLine = L"\"" + program.path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(program.path.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(), directory.c_str(), &startup,
                        &process)) {
        CloseHandle(job);
        return -1;
    }
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    for (int i = 0; i < 10000 && Accounting(job).ActiveProcesses > 0; ++i)
        Sleep(1);
    const DWORD total = Accounting(job).TotalProcesses;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    if (total != program.processes)
        return -1;
    return 1000.0 * double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const int rounds = std::max(30, argc > 1 ? _wtoi(argv[1]) : 30);
    const std::wstring here = ProgramDirectory();
    CreateDirectoryW(L"C:\\launch-bench", nullptr);
    CreateDirectoryW(L"C:\\launch-bench\\work", nullptr);
    if (!CopyFileW((here + L"\\empty_program.exe").c_str(), L"C:\\launch-bench\\rundll32.exe", FALSE)) {
        std::fprintf(stderr, "cannot place the stand-in child in C:\\launch-bench\n");
        return 1;
    }
    const std::wstring environment = EnvironmentBlock(L"C:\\launch-bench;C:\\windows\\system32;C:\\windows");

    Program programs[] = {
        {"a  empty program", here + L"\\empty_program.exe", 1, {}},
        {"b  least launcher", here + L"\\least_launcher.exe", 2, {}},
        {"c  launcher", here + L"\\support-page-launcher.exe", 2, {}},
    };
    for (int round = -3; round < rounds; ++round) {
        for (Program& program : programs) {
            const double milliseconds = TimeOneLaunch(program, environment, L"C:\\launch-bench\\work");
            if (milliseconds < 0) {
                std::fprintf(stderr, "%s: the launch went wrong\n", program.label);
                return 1;
            }
            if (round >= 0)
                program.milliseconds.push_back(milliseconds);
        }
    }

    std::printf("Launch time under Wine, %d interleaved rounds, one launch at a time:\n", rounds);
    for (const Program& program : programs) {
        const auto [low, high] = std::minmax_element(program.milliseconds.begin(), program.milliseconds.end());
        std::printf("  %-18s median %7.2f ms   (min %7.2f, max %7.2f)\n", program.label, Median(program.milliseconds),
                    *low, *high);
    }
    const double a = Median(programs[0].milliseconds);
    const double b = Median(programs[1].milliseconds);
    const double c = Median(programs[2].milliseconds);
    std::printf("  c/b = %.3f (goal: at most 1.05)\n  c/a = %.3f\n", c / b, c / a);
    return 0;
}
