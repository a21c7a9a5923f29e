// The environment merge and the child's block, on any block of UTF-16 units.
//
// Input: UTF-16 units, two bytes each, little-endian; a zero unit ends an entry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/environment_block.h"

namespace {

// Stands for the system's casing table: ASCII, Latin-1 and Greek small letters.
char16_t Upcase(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2))
        return static_cast<char16_t>(c - 0x20);
    return c;
}

// The table as UpcaseUnitByUnit hands it runs: none may hold a surrogate.
bool CaseRun(std::u16string_view run, char16_t* out)
{
    for (std::size_t i = 0; i < run.size(); ++i) {
        Require(!ProcessLauncher::IsSurrogate(run[i]));
        out[i] = Upcase(run[i]);
    }
    return true;
}

// What names are compared by: unit by unit, surrogates as they are.
std::u16string Upcase(std::u16string_view text)
{
    std::u16string upcased(text);
    for (char16_t& c : upcased)
        c = Upcase(c);
    return upcased;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string block = Utf16Units(data, size);
    const std::optional<std::u16string> cased = ProcessLauncher::UpcaseUnitByUnit(block, CaseRun);
    Require(cased.has_value() && *cased == Upcase(block));
    const std::u16string& upcased = *cased;

    // The input's entries, up to the empty one that ends the block.
    std::vector<std::u16string_view> inputs;
    for (std::size_t start = 0; start < block.size();) {
        std::size_t end = block.find(u'\0', start);
        if (end == std::u16string::npos)
            end = block.size();
        if (end == start)
            break;
        inputs.push_back(std::u16string_view(block).substr(start, end - start));
        start = end + 1;
    }

    const std::vector<ProcessLauncher::EnvironmentVariable> merged = ProcessLauncher::MergeEnvironment(block, upcased);

    // Survivors are input entries themselves, in their input order; each variable's key is
    // its upper-cased name, and no two variables share a key.
    std::size_t next = 0;
    std::set<std::u16string_view> keys;
    for (const ProcessLauncher::EnvironmentVariable& variable : merged) {
        while (next < inputs.size() && inputs[next].data() != variable.entry.data())
            ++next;
        Require(next < inputs.size() && inputs[next].size() == variable.entry.size());
        const std::u16string_view name = ProcessLauncher::VariableName(variable.entry);
        if (name.size() == variable.entry.size()) {
            Require(variable.key.empty());
        } else {
            Require(variable.key == Upcase(name));
            Require(keys.insert(variable.key).second);
        }
        ++next;
    }
    // An entry is dropped only when a later one is a variable of the same name.
    std::set<std::u16string> later;
    std::size_t survivor = merged.size();
    for (std::size_t i = inputs.size(); i-- > 0;) {
        const std::u16string_view name = ProcessLauncher::VariableName(inputs[i]);
        const bool isVariable = name.size() < inputs[i].size();
        const bool kept = survivor > 0 && merged[survivor - 1].entry.data() == inputs[i].data();
        if (kept)
            --survivor;
        else
            Require(isVariable && later.count(Upcase(name)) == 1);
        if (isVariable)
            later.insert(Upcase(name));
    }

    // The child's block: non-empty entries each ended by a zero, one more zero at the end,
    // and exactly one variable named SYSTEMROOT in any case, never empty unless the parent
    // passed it empty.
    const std::u16string child = ProcessLauncher::MakeEnvironmentBlock(merged, u"C:\\Windows");
    Require(child.size() >= 2 && child.ends_with(std::u16string_view(u"\0\0", 2)));
    std::size_t systemRoots = 0;
    for (std::size_t start = 0; start + 1 < child.size();) {
        const std::size_t end = child.find(u'\0', start);
        Require(end > start);
        const std::u16string_view entry = std::u16string_view(child).substr(start, end - start);
        const std::u16string_view name = ProcessLauncher::VariableName(entry);
        const bool systemRoot = name.size() < entry.size() && Upcase(name) == u"SYSTEMROOT";
        systemRoots += systemRoot;
        if (systemRoot && entry.size() == name.size() + 1)
            Require(ProcessLauncher::FindVariable(merged, u"SYSTEMROOT") == u"");
        start = end + 1;
    }
    Require(systemRoots == 1);
    return 0;
}
