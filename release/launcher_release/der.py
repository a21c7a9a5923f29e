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


def der_length(length):
    """LENGTH in DER: the short form below 128, else the fewest bytes."""
    if length < 0x80:
        return bytes([length])
    encoded = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(encoded)]) + encoded


def tlv(tag, contents):
    return bytes([tag]) + der_length(len(contents)) + contents


def sequence(*parts):
    return tlv(0x30, b"".join(parts))


def set_of(parts):
    """A SET OF in DER: its elements in the order of their encodings."""
    return tlv(0x31, b"".join(sorted(parts)))


def integer(value):
    return tlv(0x02, value.to_bytes(value.bit_length() // 8 + 1, "big", signed=True))


def object_identifier(dotted):
    arcs = [int(arc) for arc in dotted.split(".")]
    out = bytearray()
    for arc in [arcs[0] * 40 + arcs[1]] + arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def octet_string(value):
    return tlv(0x04, value)


NULL = b"\x05\x00"
