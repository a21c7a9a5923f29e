#include "launcher_run.h"

#include "launch/launch_command.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

namespace launcher_test {
namespace {

std::optional<std::wstring> ReadReportFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    std::wstring text(static_cast<std::size_t>(size.QuadPart) / sizeof(wchar_t), L'\0');
    DWORD read = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, nullptr);
    CloseHandle(file);
    return text;
}

ChildReport ParseReport(const std::wstring& text)
{
    std::vector<std::wstring> strings;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(L'\0', start);
        if (end == std::wstring::npos)
            end = text.size();
        strings.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    ChildReport report;
    for (std::size_t i = 0; i + 1 < strings.size(); i += 2)
        report.items.emplace_back(strings[i], strings[i + 1]);
    return report;
}

JOBOBJECT_BASIC_ACCOUNTING_INFORMATION Accounting(HANDLE job)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION information{};
    QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &information, sizeof(information), nullptr);
    return information;
}

}  // namespace

void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(ExtendedPath(path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (directory && !link) {
                RemoveTree(child);
            } else if (directory) {
                RemoveDirectoryW(ExtendedPath(child).c_str());  // a link is removed itself, never followed
            } else {
                SetFileAttributesW(ExtendedPath(child).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(ExtendedPath(child).c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(ExtendedPath(path).c_str());
}

bool RunningUnderWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::wstring ExtendedPath(const std::wstring& path)
{
    const bool driveAbsolute = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
    return driveAbsolute ? L"\\\\?\\" + path : path;
}

std::wstring ProgramDirectory()
{
    wchar_t path[MAX_PATH];
    std::wstring self(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return self.substr(0, self.find_last_of(L'\\'));
}

std::wstring ChildReport::Get(const std::wstring& key) const
{
    for (const auto& [name, value] : items) {
        if (name == key)
            return value;
    }
    return L"(missing)";
}

std::vector<std::wstring> ChildReport::Environment() const
{
    std::vector<std::wstring> entries;
    for (const auto& [name, value] : items) {
        if (name == L"env")
            entries.push_back(value);
    }
    return entries;
}

std::vector<std::wstring> WithoutWineAdditions(const std::vector<std::wstring>& entries)
{
    std::vector<std::wstring> ours;
    for (const std::wstring& entry : entries) {
        const std::wstring name = entry.substr(0, entry.find(L'=', 1));
        if (name.rfind(L"WINE", 0) == 0 || SameText(name, L"SystemRoot") || SameText(name, L"SystemDrive"))
            continue;
        if (RunningUnderWine() && SameText(name, L"PROCESSOR_ARCHITECTURE"))
            continue;
        ours.push_back(entry);
    }
    return ours;
}

LaunchRun StartAndWatch(const std::wstring& program, const LaunchSettings& settings, const std::wstring& reportPath)
{
    std::wstring block;
    for (const std::wstring& entry : settings.environment)
        block.append(entry).push_back(L'\0');
    block.push_back(L'\0');
    std::wstring commandLine = L"\"" + program + L"\"" + settings.arguments;

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, settings.inheritable != nullptr,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | NORMAL_PRIORITY_CLASS, block.data(),
                        settings.currentDirectory.c_str(), &startup, &process)) {
        CloseHandle(job);
        throw std::runtime_error("cannot start the program under test: error " + std::to_string(GetLastError()));
    }
    AssignProcessToJobObject(job, process.hProcess);

    LaunchRun run;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    ResumeThread(process.hThread);
    run.exited = WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0;
    QueryPerformanceCounter(&end);
    run.activeAtExit = Accounting(job).ActiveProcesses;
    run.seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    GetExitCodeProcess(process.hProcess, &run.exitCode);

    // Whatever the launcher started has 20 s to finish before the job is closed and kills it.
    for (int i = 0; i < 1000 && Accounting(job).ActiveProcesses > 0; ++i)
        Sleep(20);
    run.totalProcesses = Accounting(job).TotalProcesses;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);

    if (const std::optional<std::wstring> text = ReadReportFile(reportPath))
        run.report = ParseReport(*text);
    return run;
}

ScratchDirectory::ScratchDirectory()
{
    static unsigned counter = 0;
    // The temporary folder's long name: Windows may give it in 8.3 form (RUNNER~1), and the
    // checks compare the paths that programs report with the paths made here.
    wchar_t temp[MAX_PATH], full[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const DWORD length = GetLongPathNameW(temp, full, MAX_PATH);
    path = std::wstring(length > 0 && length < MAX_PATH ? full : temp) + L"launcher-test-" +
           std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    RemoveTree(path);
    MakeDirectories(path);
}

ScratchDirectory::ScratchDirectory(std::wstring where) : path(std::move(where))
{
    RemoveTree(path);
    MakeDirectories(path);
}

ScratchDirectory::~ScratchDirectory()
{
    RemoveTree(path);
}

void MakeDirectories(const std::wstring& path)
{
    for (std::size_t separator = path.find(L'\\', 3); separator != std::wstring::npos;
         separator = path.find(L'\\', separator + 1))
        CreateDirectoryW(ExtendedPath(path.substr(0, separator)).c_str(), nullptr);
    CreateDirectoryW(ExtendedPath(path).c_str(), nullptr);
}

void WriteTextFile(const std::wstring& path, const std::string& text)
{
    HANDLE file = CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

namespace {
std::wstring& LauncherSetting()
{
    static std::wstring launcher;
    return launcher;
}
}  // namespace

std::wstring Launcher()
{
    return LauncherSetting().empty() ? ProgramDirectory() + L"\\support-page-launcher.exe" : LauncherSetting();
}

void SetLauncher(std::wstring path)
{
    LauncherSetting() = std::move(path);
}

std::wstring StandIn()
{
    return ProgramDirectory() + L"\\standin_child.exe";
}

std::wstring ExpectedCommandLine()
{
    const std::string_view url = launch::SupportPageUrl;  // ASCII
    return L"rundll32.exe url.dll,FileProtocolHandler " + std::wstring(url.begin(), url.end());
}

bool PlantFile(const std::wstring& path, Plant kind, const std::wstring& systemCopy)
{
    MakeDirectories(path.substr(0, path.find_last_of(L'\\')));
    switch (kind) {
    case Plant::StandIn: return CopyFileW(StandIn().c_str(), ExtendedPath(path).c_str(), FALSE);
    case Plant::Launcher: return CopyFileW(Launcher().c_str(), ExtendedPath(path).c_str(), FALSE);
    case Plant::HardLinkToSystemCopy:
        return CreateHardLinkW(ExtendedPath(path).c_str(), ExtendedPath(systemCopy).c_str(), nullptr);
    case Plant::Directory: return CreateDirectoryW(ExtendedPath(path).c_str(), nullptr);
    case Plant::TextFile: WriteTextFile(path, "this is not a program\r\n"); return true;
    case Plant::EmptyFile: WriteTextFile(path, ""); return true;
    }
    return false;
}

Fixture::Fixture(const std::vector<PlantedFile>& files)
{
    MakeDirectories(root() + L"\\work");
    MakeDirectories(root() + L"\\empty");
    for (const PlantedFile& file : files) {
        const std::wstring path = root() + L"\\" + file.path;
        EXPECT_TRUE(PlantFile(path, file.kind, root() + L"\\" + kSystemCopy)) << "cannot plant " << path;
    }
}

std::wstring ReplaceRoot(std::wstring text, const std::wstring& root)
{
    for (std::size_t at = text.find(L"{root}"); at != std::wstring::npos; at = text.find(L"{root}", at + root.size()))
        text.replace(at, 6, root);
    return text;
}

bool SameFile(const std::wstring& a, const std::wstring& b)
{
    auto identify = [](const std::wstring& path) -> std::optional<std::tuple<DWORD, DWORD, DWORD>> {
        HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return std::nullopt;
        BY_HANDLE_FILE_INFORMATION information{};
        const bool known = GetFileInformationByHandle(file, &information);
        CloseHandle(file);
        if (!known)
            return std::nullopt;
        return std::tuple{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    };
    const auto first = identify(a);
    return first && first == identify(b);
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace launcher_test
