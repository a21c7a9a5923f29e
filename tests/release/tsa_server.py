#!/usr/bin/python3
"""A throwaway RFC 3161 time-stamping authority on 127.0.0.1, for the release tests.

    tsa_server.py DIRECTORY LIFETIME_SECONDS

DIRECTORY holds the authority's OpenSSL configuration, tsa.cnf, with its key, certificate and
serial file. Each POST is answered by `openssl ts -reply`. The server writes the port it
listens on to DIRECTORY/port, counts the requests it answered in DIRECTORY/requests, and
stops by itself after LIFETIME_SECONDS.

Two files shape the tokens as other authorities do. With DIRECTORY/carried.pem, the token's
certificates are put in that file's order (the set must be the same; a token's certificates are
a SET that no signature covers, so any order is a valid token). With DIRECTORY/no-nonce, the
query's nonce is left out before the reply is made, so the token holds none."""
import base64
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading

directory, lifetime = sys.argv[1], float(sys.argv[2])
answered = 0


def element(data, at):
    """The DER element at offset AT: (start of its content, end of the element)."""
    length, content = data[at + 1], at + 2
    if length & 0x80:
        count = length & 0x7F
        length, content = int.from_bytes(data[content:content + count], "big"), content + count
    return content, content + length


def children(data, at):
    """The offsets of the elements inside the constructed element at AT."""
    start, end = element(data, at)
    offsets = []
    while start < end:
        offsets.append(start)
        start = element(data, start)[1]
    return offsets


def header(tag, length):
    if length < 0x80:
        return bytes([tag, length])
    size = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size


def without_nonce(query):
    """TimeStampReq without its nonce: the INTEGER after version and messageImprint."""
    parts = [query[at:element(query, at)[1]] for at in children(query, 0)]
    kept = parts[:2] + [part for part in parts[2:] if part[0] != 0x02]
    body = b"".join(kept)
    return header(0x30, len(body)) + body


def reordered(reply, wanted):
    """TimeStampResp whose token's certificates come in the order of the DER certificates WANTED.
    The content keeps its length, so only the bytes of the certificates field change."""
    token = children(reply, 0)[1]
    signed_data = children(reply, children(reply, token)[1])[0]
    field = next(at for at in children(reply, signed_data) if reply[at] == 0xA0)
    start, end = element(reply, field)
    carried = [reply[at:element(reply, at)[1]] for at in children(reply, field)]
    if sorted(carried) != sorted(wanted):
        raise ValueError(f"the token carries {len(carried)} certificates, not those of carried.pem")
    return reply[:start] + b"".join(wanted) + reply[end:]


def carried_order():
    try:
        with open(os.path.join(directory, "carried.pem")) as file:
            text = file.read()
    except FileNotFoundError:
        return None
    return [base64.b64decode(block) for block in
            re.findall(r"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", text, re.S)]


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global answered
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as work:
            if os.path.exists(os.path.join(directory, "no-nonce")):
                query = without_nonce(query)
            with open(os.path.join(work, "query.tsq"), "wb") as file:
                file.write(query)
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf",
                                    "-queryfile", os.path.join(work, "query.tsq"),
                                    "-out", os.path.join(work, "reply.tsr")],
                                   cwd=directory, capture_output=True)
            if reply.returncode != 0:
                self.send_error(500, reply.stderr.decode(errors="replace")[:200])
                return
            with open(os.path.join(work, "reply.tsr"), "rb") as file:
                body = file.read()
            wanted = carried_order()
            if wanted is not None:
                try:
                    body = reordered(body, wanted)
                except (ValueError, IndexError, StopIteration) as error:
                    self.send_error(500, f"cannot put the token's certificates in order: {error}")
                    return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        answered += 1
        with open(os.path.join(directory, "requests"), "w") as file:
            file.write(f"{answered}\n")

    def log_message(self, *arguments):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
threading.Timer(lifetime, server.shutdown).start()
with open(os.path.join(directory, "port.tmp"), "w") as file:
    file.write(f"{server.server_address[1]}\n")
os.rename(os.path.join(directory, "port.tmp"), os.path.join(directory, "port"))
server.serve_forever()
