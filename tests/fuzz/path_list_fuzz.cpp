// PATH and PATHEXT parsing and path joining, on any UTF-16 text.
//
// Input: UTF-16 units, two bytes each, little-endian.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/program_search.h"

namespace {

std::size_t Count(std::u16string_view text, char16_t c)
{
    std::size_t count = 0;
    for (char16_t unit : text)
        count += unit == c;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string text = Utf16Units(data, size);

    // Entries are never empty and hold no quotes. Every unit of the value is either in an
    // entry, a quote, or a semicolon that separated two entries: none is lost or invented.
    const std::vector<std::u16string> entries = ProcessLauncher::SplitPathList(text);
    std::size_t kept = 0;
    for (const std::u16string& entry : entries) {
        Require(!entry.empty() && Count(entry, u'"') == 0);
        kept += entry.size();
    }
    std::size_t separators = 0;
    bool quoted = false;
    for (char16_t c : text) {
        quoted ^= c == u'"';
        separators += c == u';' && !quoted;
    }
    Require(kept + Count(text, u'"') + separators == text.size());
    Require(entries.size() <= separators + 1);

    // Extensions start with a dot and hold no semicolon and no upper-case ASCII letter.
    for (const std::u16string& extension : ProcessLauncher::ExtensionList(text)) {
        Require(extension.size() >= 1 && extension[0] == u'.' && Count(extension, u';') == 0);
        for (char16_t c : extension)
            Require(!(c >= u'A' && c <= u'Z'));
    }

    // Appending a name never turns a relative directory into an absolute path, nor the
    // reverse: "C:" joined with "x" stays the drive-relative "C:x".
    const std::u16string joined = ProcessLauncher::JoinPath(text, u"rundll32.exe");
    Require(joined.starts_with(text) && joined.ends_with(u"rundll32.exe"));
    Require(ProcessLauncher::IsAbsolutePath(joined) == ProcessLauncher::IsAbsolutePath(text));
    return 0;
}
