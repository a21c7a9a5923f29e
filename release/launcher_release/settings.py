"""The build tree's settings, read as data from its package-settings.sh: one NAME='value' a line
(a value may span lines inside its quotes, and a quote in it is written '\\''), as CMake and
make-release write it and the shell scripts source it. Nothing is run to read it, so every tool
sees the values the scripts see, and a file in any other form is refused."""
import os
import re

from .display import shown
from .errors import BadSettings

# A setting: NAME= then quoted runs and escaped quotes, to the end of its line.
SETTING = re.compile(r"([A-Z_][A-Z0-9_]*)=((?:'[^']*'|\\')*)\n")
COMMENT = re.compile(r"#[^\n]*\n")
PIECE = re.compile(r"'([^']*)'|\\(')")


def parse(text):
    """{name: value} of TEXT; ValueError at the first line in another form."""
    settings = {}
    at = 0
    while at < len(text):
        comment = COMMENT.match(text, at)
        if comment:
            at = comment.end()
            continue
        setting = SETTING.match(text, at)
        if not setting:
            line = text.count("\n", 0, at) + 1
            raise ValueError("line %d is not NAME='value'" % line)
        settings[setting.group(1)] = "".join(quoted + escaped for quoted, escaped in PIECE.findall(setting.group(2)))
        at = setting.end()
    return settings


def parse_file(path):
    """{name: value} of the settings file PATH; BadSettings when it cannot be read."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape", newline="") as file:
            return parse(file.read())
    except (OSError, ValueError) as error:
        raise BadSettings("cannot read the settings %s: %s" % (shown(path), error))


def read_settings(path, names):
    """{name: value} of NAMES in the settings file PATH; BadSettings when it cannot be read or
    a setting is unset or empty."""
    settings = parse_file(path)
    missing = [name for name in names if not settings.get(name)]
    if missing:
        raise BadSettings("%s sets no %s: reconfigure the build tree" % (shown(path), ", ".join(missing)))
    return {name: settings[name] for name in names}


def table(source_dir):
    """The rows of SOURCE_DIR's cmake/settings.table, each a dict of name, kind, type, default,
    rule, used_by (a list) and help, in the table's order."""
    path = os.path.join(source_dir, "cmake", "settings.table")
    rows = []
    try:
        with open(path, encoding="utf-8") as file:
            lines = [line.rstrip("\n") for line in file if line[:1].isupper()]
    except OSError as error:
        raise BadSettings("cannot read the table of settings %s: %s" % (shown(path), error))
    for line in lines:
        fields = line.split("|", 6)
        if len(fields) != 7:
            raise BadSettings("%s: a row is not NAME|KIND|TYPE|DEFAULT|RULE|USED BY|HELP: %s" % (shown(path), line))
        name, kind, kind_type, default, rule, used_by, help_text = fields
        rows.append({"name": name, "kind": kind, "type": kind_type, "default": default, "rule": rule,
                     "used_by": used_by.split(), "help": help_text})
    return rows


def origins(path, given):
    """[(name, value, origin)] of every kept setting of the build tree whose settings file is
    PATH: origin is "given now" when GIVEN (the names make was given, or None when not run by
    make) holds the name, "the default" for the table's default, and else "kept from an earlier
    build" (or "not the default", when GIVEN is None)."""
    values = parse_file(path)
    if not values.get("SOURCE_DIR"):
        raise BadSettings("%s sets no SOURCE_DIR: reconfigure the build tree" % shown(path))
    rows = [row for row in table(values["SOURCE_DIR"]) if row["kind"] == "kept"]
    result = []
    for row in rows:
        value = values.get(row["name"], "")
        if given is not None and row["name"] in given:
            origin = "given now"
        elif value == row["default"]:
            origin = "the default"
        else:
            origin = "kept from an earlier build" if given is not None else "not the default"
        result.append((row["name"], value, origin))
    return result
