// Portable: no Windows headers here, so that it builds on any host.
#include "platform/environment_block.h"

#include <algorithm>
#include <unordered_set>

namespace ProcessLauncher {

std::u16string_view VariableName(std::u16string_view entry)
{
    const std::size_t equals = entry.find(u'=', 1);
    return entry.substr(0, equals);
}

std::vector<EnvironmentVariable> MergeEnvironment(std::u16string_view block, std::u16string_view upcased)
{
    std::vector<EnvironmentVariable> all;
    for (std::size_t start = 0; start < block.size();) {
        std::size_t end = block.find(u'\0', start);
        if (end == std::u16string_view::npos)
            end = block.size();
        if (end == start)
            break;
        const std::u16string_view entry = block.substr(start, end - start);
        const std::size_t nameLength = VariableName(entry).size();
        const bool isVariable = nameLength < entry.size();
        all.push_back({entry, isVariable ? upcased.substr(start, nameLength) : std::u16string_view()});
        start = end + 1;
    }

    // Walking back from the end, a name met for the first time is at its last occurrence,
    // which is the one kept: a single pass with one hash lookup per entry.
    std::unordered_set<std::u16string_view> later;
    later.reserve(all.size());
    std::vector<EnvironmentVariable> merged;
    merged.reserve(all.size());
    for (auto variable = all.rbegin(); variable != all.rend(); ++variable) {
        if (variable->key.empty() || later.insert(variable->key).second)
            merged.push_back(*variable);
    }
    std::reverse(merged.begin(), merged.end());
    return merged;
}

std::optional<std::u16string_view> FindVariable(std::span<const EnvironmentVariable> variables,
                                                std::u16string_view key)
{
    for (const EnvironmentVariable& variable : variables) {
        if (variable.key == key)
            return variable.entry.substr(key.size() + 1);
    }
    return std::nullopt;
}

std::u16string MakeEnvironmentBlock(std::span<const EnvironmentVariable> variables,
                                    std::u16string_view windowsDirectory)
{
    // Sized once: a block of megabytes grown step by step would be copied again at each step.
    constexpr std::u16string_view systemRoot = u"SYSTEMROOT=";
    std::size_t size = systemRoot.size() + windowsDirectory.size() + 2;
    for (const EnvironmentVariable& variable : variables)
        size += variable.entry.size() + 1;
    std::u16string block;
    block.reserve(size);
    for (const EnvironmentVariable& variable : variables) {
        block += variable.entry;
        block += u'\0';
    }
    if (!FindVariable(variables, u"SYSTEMROOT")) {
        block += systemRoot;
        block += windowsDirectory;
        block += u'\0';
    }
    block += u'\0';
    return block;
}

}  // namespace ProcessLauncher
