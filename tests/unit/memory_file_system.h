// An in-memory file system that answers the program search's two questions, for the shapes
// that a real disk under Wine cannot make: symbolic links judged by their targets, dangling
// links, links to directories, files that cannot be examined, hard links, the same file
// index on two volumes.
//
// Paths are looked up exactly as the search spells them, so every name under which a file
// is reached (".\rundll32.exe", "..\sys\rundll32.exe", "C:\sys\rundll32.exe") is written
// out, and names of one file share its identity.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/program_search.h"

namespace memory_fs {

using ProcessLauncher::FileIdentity;
using ProcessLauncher::PathKind;

struct Node {
    enum class Kind { File, Directory, Link };
    Kind kind;
    std::optional<FileIdentity> identity;  // a file's; nothing when it cannot be examined
    std::u16string target;                 // where a link leads
};

inline Node File(std::uint32_t volume, std::uint64_t index)
{
    return {Node::Kind::File, FileIdentity{volume, index}, {}};
}

// A file that exists but whose identity cannot be read (no right to open it, say).
inline Node Unexaminable()
{
    return {Node::Kind::File, std::nullopt, {}};
}

inline Node Directory()
{
    return {Node::Kind::Directory, std::nullopt, {}};
}

inline Node Link(std::u16string target)
{
    return {Node::Kind::Link, std::nullopt, std::move(target)};
}

// How many links are followed in a row before a path counts as leading nowhere: Windows
// follows at most 63 reparse points, so links in a circle lead nowhere.
constexpr int kLinkHops = 63;

struct MemoryFileSystem {
    std::map<std::u16string, Node> nodes;

    // What `path` leads to, links followed; nothing for a missing path, a dangling link, or
    // more than kLinkHops links in a row.
    const Node* Resolve(const std::u16string& path) const
    {
        std::u16string current = path;
        for (int hops = 0; hops <= kLinkHops; ++hops) {
            const auto found = nodes.find(current);
            if (found == nodes.end())
                return nullptr;
            if (found->second.kind != Node::Kind::Link)
                return &found->second;
            current = found->second.target;
        }
        return nullptr;
    }

    PathKind KindOf(const std::u16string& path) const
    {
        const Node* node = Resolve(path);
        if (!node)
            return PathKind::Nothing;
        return node->kind == Node::Kind::Directory ? PathKind::Directory : PathKind::File;
    }

    // The identity of the file `path` leads to. Only files are asked about; anything else
    // reads as one that cannot be examined.
    std::optional<FileIdentity> IdentityOf(const std::u16string& path) const
    {
        const Node* node = Resolve(path);
        if (!node || node->kind != Node::Kind::File)
            return std::nullopt;
        return node->identity;
    }
};

// The search run against `files`.
inline std::optional<std::u16string> Find(const MemoryFileSystem& files, std::u16string_view name,
                                          const ProcessLauncher::SearchEnvironment& environment)
{
    return ProcessLauncher::FindProgram(
        name, environment, [&](const std::u16string& path) { return files.KindOf(path); },
        [&](const std::u16string& path) { return files.IdentityOf(path); });
}

}  // namespace memory_fs
