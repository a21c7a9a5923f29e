// Portable: no Windows headers here, so that it builds on any host.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ProcessLauncher {

enum class LaunchResult {
    Started,
    ProgramNotFound,       // no file, or one that may not be started by the path it was found through
    EnvironmentUnusable,   // the environment could not be read or prepared, or the Windows
                           // directory that SYSTEMROOT must name could not be read
    DialogsNotSuppressed,  // the search could not be kept from raising a system dialog
    NullDeviceUnavailable,
    CreateProcessFailed,
    OutOfMemory,
};

// Finds `program` (a bare file name) by the search of FindProgram (program_search.h) and starts
// it with `arguments` and the launcher's prepared environment, current directory and three
// handles on the null device. Returns as soon as the child exists; never waits for it and
// never throws.
[[nodiscard]] LaunchResult Start(std::string_view program, std::span<const std::string_view> arguments) noexcept;

// Windows only: `text` in upper case as Start compares environment names (UpcaseUnitByUnit
// in environment_block.h, with the system's casing table), or nothing when Windows refuses.
// The check kit compares it, unit by unit, with Windows' own comparison of names.
std::optional<std::u16string> UpcaseNames(std::u16string_view text);

}  // namespace ProcessLauncher
