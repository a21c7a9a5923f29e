"""DER lengths, read strictly, so that an encoding is known to end where it says it ends."""
from .errors import Malformed


def der_element(data, offset, end=None):
    """(tag byte, start of contents, end of element) of the DER element at OFFSET."""
    end = len(data) if end is None else end
    if offset + 2 > end:
        raise Malformed("a DER element is cut short")
    tag = data[offset]
    if tag & 0x1F == 0x1F:
        raise Malformed("a DER element has a multi-byte tag")
    first = data[offset + 1]
    at = offset + 2
    if first < 0x80:
        length = first
    else:
        count = first & 0x7F
        if count == 0 or count > 4 or at + count > end:
            raise Malformed("a DER element has an indefinite or impossible length")
        length = int.from_bytes(data[at:at + count], "big")
        if length < 0x80 or data[at] == 0:
            raise Malformed("a DER length is not in its shortest form")
        at += count
    if at + length > end:
        raise Malformed("a DER element is longer than what holds it")
    return tag, at, at + length
