// Portable: no Windows headers here, so that it builds on any host.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ProcessLauncher {

// Appends `argument` to `line` so that CommandLineToArgvW gives it back unchanged.
//
// Backslashes are literal unless they stand right before a double quote: there each one
// is doubled and the quote gets one more backslash. An argument is wrapped in quotes only
// when it holds a space or tab, and then a run of backslashes at its end is doubled so the
// closing quote stays a quote. An empty argument is written as "".
void AppendArgument(std::string& line, std::string_view argument);

// The arguments written by AppendArgument and joined by single spaces. The first element
// is parsed by Windows as a program name, which never holds a double quote or ends in a
// backslash, so the same rule gives every real program name back too.
std::string WriteCommandLine(std::span<const std::string_view> arguments);

}  // namespace ProcessLauncher
