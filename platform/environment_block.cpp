#include "platform/environment_block.h"

#include <unordered_map>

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

    // One pass records where each name occurs last, a second keeps exactly those entries.
    std::unordered_map<std::u16string_view, std::size_t> last;
    last.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!all[i].key.empty())
            last[all[i].key] = i;
    }

    std::vector<EnvironmentVariable> merged;
    merged.reserve(last.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].key.empty() || last.find(all[i].key)->second == i)
            merged.push_back(all[i]);
    }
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

std::u16string MakeEnvironmentBlock(std::span<const EnvironmentVariable> variables)
{
    std::u16string block;
    for (const EnvironmentVariable& variable : variables) {
        block += variable.entry;
        block += u'\0';
    }
    if (!FindVariable(variables, u"SYSTEMROOT"))
        block += std::u16string_view(u"SYSTEMROOT=\0", 12);
    block += u'\0';
    return block;
}

}  // namespace ProcessLauncher
