"""What a GNU ld link map says the link pulled in from outside the build tree."""
import os
import re

from .errors import CannotDescribe

ARCHIVE_SECTION = "Archive member included to satisfy reference by file (symbol)"


def linked_files(map_path):
    """What the link pulled in from outside the tree: {file: sorted archive members}.

    Archive members come from the map's "Archive member included" section; object files given
    to the linker directly (the start-up code) from its LOAD lines. Relative paths are the
    build tree's own objects (the launcher itself), and so are left out."""
    with open(map_path, encoding="utf-8", errors="surrogateescape") as file:
        lines = file.read().split("\n")
    files = {}
    if ARCHIVE_SECTION not in lines:
        raise CannotDescribe(f"{map_path} is not a GNU ld link map with an archive member section")
    section = lines.index(ARCHIVE_SECTION) + 1
    for line in lines[section:]:
        if line and not line[0].isspace():
            member = re.match(r"(\S.*?\.a)\((.+?)\)(\s|$)", line)
            if not member:
                break  # the next section of the map
            files.setdefault(member.group(1), set()).add(member.group(2))
    for line in lines:
        load = re.fullmatch(r"LOAD (.+\.(o|obj))", line)
        if load:
            files.setdefault(load.group(1), set())
    return {os.path.normpath(path): sorted(members) for path, members in files.items()
            if os.path.isabs(path)}
