"""Text from files and arguments, shown on one line of an answer as data."""


def shown(text):
    """TEXT on one line: control characters, backslashes and undecodable bytes as escapes."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif code < 0x20 or code == 0x7F:
            out.append("\\%03o" % code)
        elif 0xDC80 <= code <= 0xDCFF:  # a byte that is not UTF-8, kept by surrogateescape
            out.append("\\x%02x" % (code - 0xDC00))
        elif not ch.isprintable() and ch != " ":
            out.append("\\u%04x" % code if code < 0x10000 else "\\U%08x" % code)
        else:
            out.append(ch)
    return "".join(out)
