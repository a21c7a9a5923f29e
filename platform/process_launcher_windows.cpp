// Windows only: may use Windows headers, and is built only for Windows.
#include "platform/process_launcher.h"

#include <windows.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/environment_block.h"
#include "platform/program_search.h"

namespace ProcessLauncher {
namespace {

// The system's UTF-16 text is held as char16_t; wchar_t has the same size and encoding here.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

const wchar_t* Wide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Owns what CreateFileW returned; empty when it failed.
UniqueHandle OwnFile(HANDLE handle)
{
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct EnvironmentStringsFreer {
    void operator()(wchar_t* block) const noexcept { FreeEnvironmentStringsW(block); }
};
using EnvironmentStrings = std::unique_ptr<wchar_t, EnvironmentStringsFreer>;

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept
    {
        DeleteProcThreadAttributeList(list);
        ::operator delete(list);
    }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

std::optional<std::u16string> Utf8ToUtf16(std::string_view text)
{
    if (text.empty())
        return std::u16string();
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::u16string wide(static_cast<std::size_t>(size), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        reinterpret_cast<wchar_t*>(wide.data()), size);
    return wide;
}

// Keeps Windows from asking the user anything while it lives: probing a PATH entry on a
// drive with no medium (an empty card reader or DVD drive) would otherwise raise Windows' "There
// is no disk in the drive" box. The mode is the calling thread's alone, so the process's
// error mode, which the child inherits, is never changed; the thread's is restored before
// the child is created.
struct NoSystemDialogs {
    NoSystemDialogs()
    {
        set = SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    }
    ~NoSystemDialogs()
    {
        if (set)
            SetThreadErrorMode(previous, nullptr);
    }
    NoSystemDialogs(const NoSystemDialogs&) = delete;
    NoSystemDialogs& operator=(const NoSystemDialogs&) = delete;

    DWORD previous = 0;
    bool set = false;
};

// The Windows directory, what SYSTEMROOT names, or nothing when it cannot be read.
std::optional<std::u16string> WindowsDirectory()
{
    std::u16string directory(MAX_PATH, u'\0');
    for (;;) {
        const UINT size = static_cast<UINT>(directory.size());
        const UINT length = GetSystemWindowsDirectoryW(reinterpret_cast<wchar_t*>(directory.data()), size);
        if (length == 0)
            return std::nullopt;
        if (length < size) {
            directory.resize(length);
            return directory;
        }
        directory.resize(length);  // the size asked for, with room for the zero
    }
}

// The length of an environment block up to, not including, the empty entry that ends it.
std::size_t BlockLength(const wchar_t* block)
{
    std::size_t length = 0;
    while (block[length] != L'\0')
        length += wcslen(block + length) + 1;
    return length;
}

// What the file that `path` leads to (links followed) says of itself, or nothing when it
// cannot be opened to read its attributes. Opening asks for no access to the contents and
// shares everything, so a file that others hold open can still be examined.
std::optional<BY_HANDLE_FILE_INFORMATION> TargetInformation(const std::u16string& path)
{
    const UniqueHandle file = OwnFile(CreateFileW(Wide(path), FILE_READ_ATTRIBUTES,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (!file || !GetFileInformationByHandle(file.get(), &information))
        return std::nullopt;
    return information;
}

// What is at `path`, a symbolic link counted by what it leads to: GetFileAttributesW
// describes the link itself, so a link is opened to ask about its target, and a dangling one
// leads to nothing. A link made as a directory link is a directory, whatever it leads to.
PathKind PathKindOf(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(Wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::Nothing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return PathKind::Directory;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return PathKind::File;
    const std::optional<BY_HANDLE_FILE_INFORMATION> target = TargetInformation(path);
    if (!target)
        return PathKind::Nothing;
    return (target->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::File;
}

// The volume and file index of what `path` leads to, or nothing when it cannot be examined.
std::optional<FileIdentity> FileIdentityOf(const std::u16string& path)
{
    const std::optional<BY_HANDLE_FILE_INFORMATION> file = TargetInformation(path);
    if (!file)
        return std::nullopt;
    return FileIdentity{file->dwVolumeSerialNumber, std::uint64_t{file->nFileIndexHigh} << 32 | file->nFileIndexLow};
}

UniqueHandle OpenNullDevice(DWORD access)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    return OwnFile(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                               nullptr));
}

// An attribute list that limits inheritance to `handles`, which must outlive it.
AttributeList MakeHandleListAttribute(std::span<HANDLE> handles)
{
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(size));
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        ::operator delete(list);
        return nullptr;
    }
    AttributeList owned(list);
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(), handles.size_bytes(),
                                   nullptr, nullptr))
        return nullptr;
    return owned;
}

LaunchResult StartChecked(std::string_view program, std::span<const std::string_view> arguments)
{
    const EnvironmentStrings parentBlock(GetEnvironmentStringsW());
    if (!parentBlock)
        return LaunchResult::EnvironmentUnusable;
    const std::u16string_view block(reinterpret_cast<const char16_t*>(parentBlock.get()), BlockLength(parentBlock.get()));
    const std::optional<std::u16string> upcased = UpcaseNames(block);
    if (!upcased)
        return LaunchResult::EnvironmentUnusable;
    const std::vector<EnvironmentVariable> environment = MergeEnvironment(block, *upcased);
    std::u16string windowsDirectory;
    if (!FindVariable(environment, u"SYSTEMROOT")) {
        std::optional<std::u16string> directory = WindowsDirectory();
        if (!directory)
            return LaunchResult::EnvironmentUnusable;
        windowsDirectory = std::move(*directory);
    }

    const std::optional<std::u16string> name = Utf8ToUtf16(program);
    if (!name)
        return LaunchResult::ProgramNotFound;
    const SearchEnvironment search{FindVariable(environment, u"PATH").value_or(u""),
                                   FindVariable(environment, u"PATHEXT").value_or(u""),
                                   FindVariable(environment, u"NODEFAULTCURRENTDIRECTORYINEXEPATH").has_value()};
    std::optional<std::u16string> image;
    {
        const NoSystemDialogs quiet;
        if (!quiet.set)
            return LaunchResult::DialogsNotSuppressed;
        image = FindProgram(
            *name, search, [](const std::u16string& path) { return PathKindOf(path); },
            [](const std::u16string& path) { return FileIdentityOf(path); });
    }
    if (!image)
        return LaunchResult::ProgramNotFound;

    std::vector<std::string_view> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::optional<std::u16string> commandLine = Utf8ToUtf16(WriteCommandLine(argv));
    if (!commandLine)
        return LaunchResult::CreateProcessFailed;
    std::u16string childBlock = MakeEnvironmentBlock(environment, windowsDirectory);

    const UniqueHandle input = OpenNullDevice(GENERIC_READ);
    const UniqueHandle output = OpenNullDevice(GENERIC_WRITE);
    const UniqueHandle error = OpenNullDevice(GENERIC_WRITE);
    if (!input || !output || !error)
        return LaunchResult::NullDeviceUnavailable;
    HANDLE inherited[] = {input.get(), output.get(), error.get()};
    const AttributeList attributes = MakeHandleListAttribute(inherited);
    if (!attributes)
        return LaunchResult::CreateProcessFailed;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = error.get();
    startup.lpAttributeList = attributes.get();

    PROCESS_INFORMATION child{};
    if (!CreateProcessW(Wide(*image), reinterpret_cast<wchar_t*>(commandLine->data()), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, childBlock.data(), nullptr,
                        &startup.StartupInfo, &child))
        return LaunchResult::CreateProcessFailed;
    // Not waited for: the handles are closed at once, and the child runs on by itself.
    const UniqueHandle process(child.hProcess);
    const UniqueHandle thread(child.hThread);
    return LaunchResult::Started;
}

}  // namespace

std::optional<std::u16string> UpcaseNames(std::u16string_view text)
{
    // A run between surrogates holds none, so the system's table maps it unit for unit.
    return UpcaseUnitByUnit(text, [](std::u16string_view run, char16_t* out) {
        if (run.size() > static_cast<std::size_t>(INT_MAX))
            return false;
        const int size = static_cast<int>(run.size());
        return LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<const wchar_t*>(run.data()),
                             size, reinterpret_cast<wchar_t*>(out), size, nullptr, nullptr, 0) == size;
    });
}

LaunchResult Start(std::string_view program, std::span<const std::string_view> arguments) noexcept
{
    try {
        return StartChecked(program, arguments);
    } catch (...) {
        // The standard library throws only when memory runs out or a size exceeds what it
        // can hold; either way nothing was started.
        return LaunchResult::OutOfMemory;
    }
}

}  // namespace ProcessLauncher
