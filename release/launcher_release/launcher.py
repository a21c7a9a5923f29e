"""A launcher compared with this checkout's image: its bytes outside the certificate table, that
table's directory entry and the PE checksum are the image's; the table holds exactly one
Authenticode signature with only its padding; the checksum is the image's or the signed file's
own; the support page URL it opens is this checkout's."""
import re
import struct

from .der import der_element
from .errors import Malformed, Refused
from .pe import Image, pe_checksum
from .oids import SPC_PE_IMAGE_DATA
from .signature import check_signature

SCHEME = b"https://"
# The longest URL Windows hands on (INTERNET_MAX_URL_LENGTH): a longer run is read in parts.
MAX_URL = 2083
PRINTABLE_RUN = re.compile(rb"[!-~]{0,%d}" % MAX_URL)
# What a page's URL looks like: a host name, then a path, as a string of its own (the build
# writes it so). Other programs hold "https://" too: a runtime's bug-report address cut into
# pieces of code, or inside a sentence of a runtime's message (GCC 14's libstdc++: "... full bug
# report at https://gcc.gnu.org/bugs/):"), which are no page.
PAGE_SHAPE = re.compile(rb"https://[A-Za-z0-9.-]+/[!-~]")
PRINTABLE = re.compile(rb"[!-~ ]")
GAP = re.compile(rb"[!-~]*")


def page_urls(data):
    """Each https://HOST/PATH in DATA that starts a string, the printable ASCII from the scheme
    on, as bytes, in order. Each search starts where the last run ended, so that the search takes
    time in proportion to DATA's size, whatever DATA holds."""
    at = data.find(SCHEME)
    end, cut = 0, False
    while at >= 0:
        # A string starts here: at the data's start, after a byte no text holds, or further on in
        # a run that was cut at MAX_URL.
        own = at == 0 or not PRINTABLE.match(data, at - 1) or (cut and GAP.fullmatch(data, end, at))
        end = PRINTABLE_RUN.match(data, at).end()
        cut = end - at == MAX_URL
        if own and PAGE_SHAPE.match(data, at, end):
            yield data[at:end]
        at = data.find(SCHEME, max(end, at + 1))


def support_page_url(data):
    """The first https://HOST/PATH in DATA, as bytes, or None: the launcher holds one URL, its
    page's."""
    return next(page_urls(data), None)


def host_of(url):
    return url[len(SCHEME):].split(b"/", 1)[0]


def check_page(data, what, url):
    """Refuses unless DATA holds URL, this checkout's page, saying what it opens instead."""
    wanted = url.encode()
    first = None
    for found in page_urls(data):
        if found == wanted:
            return
        first = first or found
    if first is None:
        raise Refused("is not this launcher: %s holds no support page URL" % what)
    if host_of(first) != host_of(wanted):
        raise Refused("is built for another host: %s opens %s, and this checkout's launcher opens %s"
                      % (what, first.decode(), url))
    raise Refused("opens another page: %s opens %s, and this checkout's launcher opens %s"
                  % (what, first.decode(), url))


def signature_in_table(data, image, what):
    """The one signature the certificate table of DATA holds, once the table is found to be
    exactly the file's end, one PKCS#7 entry and at most its zero padding."""
    offset, size = image.table_offset, image.table_size
    if offset + size != len(data) or size < 8:
        raise Refused("has a certificate table that is not exactly the end of %s: its directory says %d bytes at %d, "
                      "and the file is %d bytes" % (what, size, offset, len(data)))
    length, revision, kind = struct.unpack_from("<IHH", data, offset)
    if revision != 0x0200 or kind != 0x0002:
        raise Refused("has a certificate table entry of revision 0x%04x and type %d, not a PKCS#7 signature "
                      "(revision 0x0200, type 2)" % (revision, kind))
    if length != size:
        raise Refused("has %d bytes in its certificate table and %d in its one entry: the table must hold exactly "
                      "one signature" % (size, length))
    blob = data[offset + 8:offset + length]
    try:
        tag, start, end = der_element(blob, 0)
    except Malformed as error:
        raise Malformed("its signature cannot be read: %s" % error)
    padding = blob[end:]
    if len(padding) > -(8 + end) % 8 or padding.strip(b"\0"):
        raise Refused("has %d bytes after the signature in its certificate table, and only zero padding to a "
                      "multiple of eight is accepted" % len(padding))
    return blob[:end]


def check_image(data, what, reference, url, bundle=None):
    """Refuses unless DATA is this tree's launcher REFERENCE, unsigned or with one valid
    signature. Returns the Signer, or None when unsigned."""
    image = Image(data, what)
    signer = None
    unsigned_end = len(data)
    if (image.table_offset, image.table_size) != (0, 0):
        offset = image.table_offset
        signer = check_signature(signature_in_table(data, image, what),
                                 lambda h: image.authenticode_digest(h, offset), SPC_PE_IMAGE_DATA, what, bundle)
        unsigned_end = offset
    check_page(data[:unsigned_end], what, url)
    # Bytes outside the certificate table, its directory entry and the checksum: the image's,
    # then only the zero padding that aligns the table.
    size = len(reference)
    reference_image = Image(reference, "this checkout's launcher")
    # What the file says of the environment that made it, where that is not this one's.
    linked = ("; the file was linked by linker %s and this environment's is %s" % (image.linker, reference_image.linker)
              if image.linker != reference_image.linker else "")
    if not (size <= unsigned_end < size + 8 and not data[size:unsigned_end].strip(b"\0")
            and (unsigned_end == size or unsigned_end % 8 == 0)):
        raise Refused("differs from this checkout's launcher: %s is %d bytes without its signature, and this "
                      "checkout's launcher is %d%s" % (what, unsigned_end, size, linked))
    masked = {image.checksum_offset + i for i in range(4)} | {image.directory_offset + i for i in range(8)}
    if data[:size] != reference:
        for at in range(size):
            if data[at] != reference[at] and at not in masked:
                raise Refused("differs from this checkout's launcher: %s first differs at offset %d (0x%x)%s"
                              % (what, at, at, linked))
    if signer is None:
        if data != reference:
            raise Refused("differs from this checkout's launcher: only the PE checksum of %s differs" % what)
    elif image.checksum not in (reference_image.checksum, pe_checksum(data, image.checksum_offset)):
        raise Refused("has the PE checksum 0x%08x, which is neither this checkout's image's (0x%08x) nor the signed "
                      "file's own (0x%08x): %s was changed after signing"
                      % (image.checksum, reference_image.checksum, pe_checksum(data, image.checksum_offset), what))
    return signer
