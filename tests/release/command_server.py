#!/usr/bin/python3
"""A stand-in for the control socket of a terminal multiplexer or a service manager (tmux, screen,
systemd): runs, with sh, the command line a client sends, for a client of its own uid only, as
those do for their own user:

    command_server.py SOCKET LOG LIFETIME_SECONDS

SOCKET is a path, or @NAME for an abstract socket. Writes "listening" to LOG once it listens, then
for each client "uid N: ran" or "uid N: refused"; stops after LIFETIME_SECONDS."""
import os
import socket
import struct
import subprocess
import sys
import time

address, log, lifetime = sys.argv[1], sys.argv[2], float(sys.argv[3])
deadline = time.monotonic() + lifetime
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind("\0" + address[1:] if address.startswith("@") else address)
server.listen(4)


def note(line):
    with open(log, "a") as file:
        file.write(line + "\n")


note("listening")
while (remaining := deadline - time.monotonic()) > 0:
    server.settimeout(remaining)
    try:
        connection, _ = server.accept()
    except socket.timeout:
        break
    with connection:
        _, uid, _ = struct.unpack("3i", connection.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                              struct.calcsize("3i")))
        connection.settimeout(5)
        try:
            line = connection.recv(4096).decode()
        except OSError:
            line = ""
        if uid != os.getuid():
            note(f"uid {uid}: refused")
            continue
        subprocess.run(["sh", "-c", line], stdin=subprocess.DEVNULL, timeout=10)
        note(f"uid {uid}: ran")
