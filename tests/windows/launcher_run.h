// Starts the launcher under test the way a parent would, with an exact environment block and
// current directory, and watches it and everything it starts through a job object.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace launcher_test {

std::wstring ProgramDirectory();  // where this program and the stand-in are

// True under Wine, which ntdll tells by exporting wine_get_version; false on Windows.
bool RunningUnderWine();

// What the stand-in child recorded; see standin_child.cpp.
struct ChildReport {
    std::vector<std::pair<std::wstring, std::wstring>> items;

    std::wstring Get(const std::wstring& key) const;
    std::vector<std::wstring> Environment() const;
};

// `entries` without what Wine adds to every process: its WINE* variables, SystemRoot and
// SystemDrive, which it appends after the block it was given, and, from Wine 10 (Debian 13) on,
// PROCESSOR_ARCHITECTURE. That one is left out under Wine only: on Windows a launcher that
// added it to the child's block would show.
std::vector<std::wstring> WithoutWineAdditions(const std::vector<std::wstring>& entries);

struct LaunchRun {
    DWORD exitCode = 0xFFFFFFFF;
    bool exited = false;           // within the time allowed
    double seconds = 0;            // from resuming the launcher to its exit
    DWORD activeAtExit = 0;        // processes of the job still running when the launcher exited
    DWORD totalProcesses = 0;      // processes the job ever held: the launcher and what it started
    std::optional<ChildReport> report;
};

struct LaunchSettings {
    std::wstring currentDirectory;
    std::vector<std::wstring> environment;  // the launcher's exact block, in order
    std::wstring arguments;                 // appended to the launcher's command line
    HANDLE inheritable = nullptr;           // if set, the launcher inherits all inheritable handles
};

// Runs `program` (the launcher, or for comparison the stand-in itself) and waits until the job
// is empty. The stand-in writes its report to `reportPath`, which the settings' environment
// must name as STANDIN_REPORT.
LaunchRun StartAndWatch(const std::wstring& program, const LaunchSettings& settings, const std::wstring& reportPath);

// A fresh directory, removed with everything in it at the end: by default under the
// temporary directory, otherwise `path` itself.
struct ScratchDirectory {
    ScratchDirectory();
    explicit ScratchDirectory(std::wstring path);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    std::wstring path;
};

// The launcher under test: the one given to SetLauncher, or else the one beside this program.
std::wstring Launcher();
void SetLauncher(std::wstring path);
std::wstring StandIn();
// What the launcher's child must be given: the three elements joined by single spaces.
std::wstring ExpectedCommandLine();

// Launcher: a copy of the launcher under test, as a user would save a download beside others.
enum class Plant { StandIn, HardLinkToSystemCopy, Directory, TextFile, EmptyFile, Launcher };

struct PlantedFile {
    const wchar_t* path;  // relative to the fixture root
    Plant kind;
};

inline constexpr const wchar_t* kSystemCopy = L"sys\\rundll32.exe";

// Makes `path` (and the directories above it) as `kind` says; a hard link points at `systemCopy`.
bool PlantFile(const std::wstring& path, Plant kind, const std::wstring& systemCopy);

// A fixture root with the directories "work" (the default current directory) and "empty",
// and the planted files. A hard link always points at the system copy, planted before it.
struct Fixture {
    explicit Fixture(const std::vector<PlantedFile>& files);

    const std::wstring& root() const { return scratch.path; }
    std::wstring reportPath() const { return root() + L"\\report.bin"; }

    ScratchDirectory scratch;
};

// `text` with each "{root}" replaced by `root`.
std::wstring ReplaceRoot(std::wstring text, const std::wstring& root);

// `path` in the \\?\ form when it is a full path with a drive letter, so that file calls
// take it beyond MAX_PATH on Windows too.
std::wstring ExtendedPath(const std::wstring& path);
void MakeDirectories(const std::wstring& path);
void RemoveTree(const std::wstring& path);
void WriteTextFile(const std::wstring& path, const std::string& text);
bool SameText(const std::wstring& a, const std::wstring& b);  // equal ignoring case, as paths compare
bool SameFile(const std::wstring& a, const std::wstring& b);  // two names of one existing file

}  // namespace launcher_test
