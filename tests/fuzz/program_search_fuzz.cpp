// The program search on small random file systems and environments. On every input:
//  - a file is started only by a path that an absolute PATH entry leads to, and only when
//    every match met before it is that very file and could be examined: a different file
//    met first in the current directory or behind a relative entry means nothing starts;
//  - the search agrees with the plain statement of its rule in Expected() below, worked out
//    on the model the file system was made from rather than on the probes' answers.
//
// Input, byte by byte (bytes past the end read as 0):
//   flags      bit 0: NoDefaultCurrentDirectoryInExePath is present; bit 1: the program's
//              name; bits 2-4: which folder is the current directory
//   PATHEXT    a count (low 3 bits), then that many items, one byte each
//   PATH       a count (low 3 bits), then that many entries, one byte each: which spelling
//              of which folder, and how it is written (plain, quoted, half quoted, after an
//              empty entry, after an empty quoted entry)
//   relative   one byte for each relative spelling: the folder it leads to
//   files      the rest, three bytes each: where (folder and name), what (nothing, a folder,
//              a file, a file that cannot be examined, a link), and where a link leads

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "platform/program_search.h"
#include "tests/unit/memory_file_system.h"

namespace {

using ProcessLauncher::FileIdentity;
using ProcessLauncher::JoinPath;
using namespace memory_fs;

// Folders 0-4 have absolute spellings; 5 and 6 are reached only through relative ones.
constexpr std::size_t kFolders = 7;
// Where links lead: the folders' own paths, and for a folder beyond them one that does not exist.
constexpr std::array<std::u16string_view, kFolders + 1> kFolderPaths = {
    u"C:\\Windows\\System32", u"D:\\tools", u"\\\\server\\share", u"C:\\a;b", u"C:\\Users\\me",
    u"E:\\five", u"E:\\six", u"Z:\\nowhere"};

constexpr std::size_t kCurrentFolder = kFolders + 1;  // the spelling leads to the current directory
constexpr std::size_t kChosenFolder = kFolders + 2;   // the input says which folder the spelling leads to

struct Spelling {
    std::u16string_view text;
    std::size_t folder;
    bool absolute;  // by construction, not by asking the code under test
};
constexpr std::array<Spelling, 14> kSpellings = {{
    {u"C:\\Windows\\System32", 0, true},
    {u"C:\\Windows\\System32\\", 0, true},
    {u"c:/windows/system32", 0, true},
    {u"D:\\tools", 1, true},
    {u"\\\\server\\share", 2, true},
    {u"C:\\a;b", 3, true},
    {u"C:\\Users\\me", 4, true},
    {u".", kCurrentFolder, false},
    {u".\\", kCurrentFolder, false},
    {u"rel", kChosenFolder, false},
    {u"..\\up", kChosenFolder, false},
    {u"C:", kChosenFolder, false},
    {u"C:rel", kChosenFolder, false},
    {u"\\Windows\\System32", kChosenFolder, false},
}};

constexpr std::array<std::u16string_view, 2> kNames = {u"rundll32.exe", u"run"};
// What may follow the name in a folder; every extension a PATHEXT below can give is here.
constexpr std::array<std::u16string_view, 6> kSuffixes = {u"", u".com", u".exe", u".bat", u".cmd", u".x"};
constexpr std::size_t kFolderItself = kSuffixes.size();  // a link to the folder, not a file in it

constexpr std::size_t kNoSuffix = kSuffixes.size() + 1;

struct PathextItem {
    std::u16string_view text;
    std::size_t suffix;  // what it reads as; kNoSuffix: nothing (an empty item)
};
constexpr std::array<PathextItem, 8> kPathextItems = {{
    {u".EXE", 2}, {u"exe", 2}, {u".com", 1}, {u"COM", 1}, {u".Bat", 3}, {u"cmd", 4}, {u".x", 5}, {u"", kNoSuffix}}};
constexpr std::array<std::size_t, 4> kDefaultSuffixes = {1, 2, 3, 4};  // .com, .exe, .bat, .cmd

// Files 0 and 1 share a file index on two volumes.
constexpr std::array<FileIdentity, 4> kIdentities = {{{1, 7}, {2, 7}, {1, 8}, {1, 9}}};

struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    unsigned next() { return at < size ? data[at++] : 0u; }
};

// What the input put at one name in one folder.
struct Entry {
    enum class Kind { Nothing, Folder, File, Link } kind = Kind::Nothing;
    std::size_t file = 0;     // File: which file (kIdentities)
    bool examinable = true;   // File
    std::size_t linkFolder = 0; // Link: kFolders for one that does not exist
    std::size_t linkSuffix = 0; // Link: kFolderItself for the folder itself
};

struct World {
    bool noDefaultCurrentDirectory;
    std::u16string_view name;
    std::size_t currentFolder;
    std::vector<std::size_t> pathextSuffixes;
    std::u16string pathext;
    std::vector<std::size_t> pathEntries;  // spellings, in PATH's order
    std::u16string path;
    std::array<std::size_t, kSpellings.size()> spellingFolder;
    std::array<std::array<Entry, kSuffixes.size()>, kFolders> entries;
};

World Decode(Bytes& in)
{
    World world{};
    const unsigned flags = in.next();
    world.noDefaultCurrentDirectory = (flags & 1) != 0;
    world.name = kNames[(flags >> 1) & 1];
    world.currentFolder = ((flags >> 2) & 7) % kFolders;

    const unsigned items = in.next() & 7;
    for (unsigned i = 0; i < items; ++i) {
        const PathextItem& item = kPathextItems[in.next() % kPathextItems.size()];
        if (i > 0)
            world.pathext += u';';
        world.pathext += item.text;
        if (item.suffix != kNoSuffix)
            world.pathextSuffixes.push_back(item.suffix);
    }
    if (world.pathext.empty())
        world.pathextSuffixes.assign(kDefaultSuffixes.begin(), kDefaultSuffixes.end());

    const unsigned count = in.next() & 7;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned byte = in.next();
        const std::size_t spelling = byte % kSpellings.size();
        const std::u16string_view text = kSpellings[spelling].text;
        const unsigned form = byte / kSpellings.size() % 5;
        if (i > 0)
            world.path += u';';
        if (form == 3)
            world.path += u';';
        if (form == 4)
            world.path += u"\"\";";
        if (form == 1 || (form != 2 && text.find(u';') != std::u16string_view::npos)) {
            world.path += u'"';
            world.path += text;
            world.path += u'"';
        } else if (form == 2) {
            world.path += text.front();
            world.path += u'"';
            world.path += text.substr(1);
            world.path += u'"';
        } else {
            world.path += text;
        }
        world.pathEntries.push_back(spelling);
    }

    for (std::size_t s = 0; s < kSpellings.size(); ++s) {
        const std::size_t folder = kSpellings[s].folder;
        if (folder == kCurrentFolder)
            world.spellingFolder[s] = world.currentFolder;
        else if (folder == kChosenFolder)
            world.spellingFolder[s] = in.next() % kFolders;
        else
            world.spellingFolder[s] = folder;
    }

    while (in.more()) {
        const unsigned where = in.next();
        const unsigned what = in.next();
        const unsigned link = in.next();
        Entry& entry = world.entries[where % kFolders][where / kFolders % kSuffixes.size()];
        entry = Entry{};
        switch (what % 6) {
        case 0:
            break;
        case 1:
            entry.kind = Entry::Kind::Folder;
            break;
        case 2:
        case 3:
        case 4:
            entry.kind = Entry::Kind::File;
            entry.file = what / 6 % kIdentities.size();
            entry.examinable = what % 6 != 4;
            break;
        default:
            entry.kind = Entry::Kind::Link;
            entry.linkFolder = link % (kFolders + 1);
            entry.linkSuffix = link / (kFolders + 1) % (kSuffixes.size() + 1);
            break;
        }
    }
    return world;
}

std::u16string FileName(const World& world, std::size_t suffix)
{
    return std::u16string(world.name) + std::u16string(kSuffixes[suffix]);
}

// The file system the search sees: every entry under every spelling of its folder, and
// under the folder's own path, where links lead.
MemoryFileSystem Build(const World& world)
{
    MemoryFileSystem files;
    for (std::size_t folder = 0; folder < kFolders; ++folder) {
        std::vector<std::u16string_view> spellings{kFolderPaths[folder]};
        for (std::size_t s = 0; s < kSpellings.size(); ++s) {
            if (world.spellingFolder[s] == folder)
                spellings.push_back(kSpellings[s].text);
        }
        files.nodes.emplace(kFolderPaths[folder], Directory());
        for (std::size_t suffix = 0; suffix < kFolderItself; ++suffix) {
            const Entry& entry = world.entries[folder][suffix];
            Node node = Directory();
            switch (entry.kind) {
            case Entry::Kind::Nothing:
                continue;
            case Entry::Kind::Folder:
                break;
            case Entry::Kind::File:
                node = entry.examinable ? File(kIdentities[entry.file].volume, kIdentities[entry.file].index)
                                        : Unexaminable();
                break;
            case Entry::Kind::Link:
                node = Link(entry.linkSuffix == kFolderItself
                                ? std::u16string(kFolderPaths[entry.linkFolder])
                                : JoinPath(kFolderPaths[entry.linkFolder], FileName(world, entry.linkSuffix)));
                break;
            }
            for (std::u16string_view spelling : spellings)
                files.nodes.insert_or_assign(JoinPath(spelling, FileName(world, suffix)), node);
        }
    }
    return files;
}

// What is at one name in one folder, links followed as far as Windows follows them: a file
// (which, and whether it can be examined), or nothing that counts.
struct Truth {
    bool file = false;
    std::size_t which = 0;
    bool examinable = false;
};

Truth Follow(const World& world, std::size_t folder, std::size_t suffix)
{
    for (int hops = 0; hops <= kLinkHops; ++hops) {
        if (folder == kFolders || suffix == kFolderItself)
            return {};
        const Entry& entry = world.entries[folder][suffix];
        if (entry.kind == Entry::Kind::File)
            return {true, entry.file, entry.examinable};
        if (entry.kind != Entry::Kind::Link)
            return {};
        folder = entry.linkFolder;
        suffix = entry.linkSuffix;
    }
    return {};
}

struct Match {
    std::u16string path;
    bool trusted;  // reached through an absolute PATH entry
    Truth truth;
};

// Every folder's match, in the order the folders are searched.
std::vector<Match> Matches(const World& world)
{
    struct Folder {
        std::u16string_view spelling;
        std::size_t folder;
        bool trusted;
    };
    std::vector<Folder> folders;
    if (!world.noDefaultCurrentDirectory)
        folders.push_back({u".", world.currentFolder, false});
    for (std::size_t spelling : world.pathEntries)
        folders.push_back({kSpellings[spelling].text, world.spellingFolder[spelling], kSpellings[spelling].absolute});

    std::vector<std::size_t> tries{0};
    tries.insert(tries.end(), world.pathextSuffixes.begin(), world.pathextSuffixes.end());
    std::vector<Match> matches;
    for (const Folder& folder : folders) {
        for (std::size_t suffix : tries) {
            const Truth truth = Follow(world, folder.folder, suffix);
            if (truth.file) {
                matches.push_back({JoinPath(folder.spelling, FileName(world, suffix)), folder.trusted, truth});
                break;
            }
        }
    }
    return matches;
}

bool SameFile(const Truth& a, const Truth& b)
{
    return a.examinable && b.examinable && a.which == b.which;
}

// The rule, stated plainly: the first match reached through an absolute entry is started,
// provided every match before it is that very file; otherwise nothing is.
std::optional<std::u16string> Expected(const std::vector<Match>& matches)
{
    for (std::size_t k = 0; k < matches.size(); ++k) {
        if (!matches[k].trusted)
            continue;
        for (std::size_t before = 0; before < k; ++before) {
            if (!SameFile(matches[before].truth, matches[k].truth))
                return std::nullopt;
        }
        return matches[k].path;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes in{data, size};
    const World world = Decode(in);
    const MemoryFileSystem files = Build(world);
    const std::optional<std::u16string> started =
        Find(files, world.name, {world.path, world.pathext, world.noDefaultCurrentDirectory});

    const std::vector<Match> matches = Matches(world);
    if (started) {
        // Reached through an absolute entry, never by a path the current directory or a
        // relative entry leads to, and nothing different met before it.
        std::size_t k = 0;
        while (k < matches.size() && !(matches[k].trusted && matches[k].path == *started))
            ++k;
        Require(k < matches.size());
        for (std::size_t before = 0; before < k; ++before)
            Require(SameFile(matches[before].truth, matches[k].truth));
    }
    Require(started == Expected(matches));
    return 0;
}
