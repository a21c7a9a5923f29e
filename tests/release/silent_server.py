#!/usr/bin/python3
"""Accepts connections on 127.0.0.1 as a time-stamping authority that never gives an answer:

    silent_server.py DIRECTORY LIFETIME_SECONDS [endless]

Writes the port it listens on to DIRECTORY/port and the number of connections it has accepted
to DIRECTORY/connections; stops after LIFETIME_SECONDS. It holds each connection open, unread;
or, with "endless", reads the request and answers it with an HTTP response whose body never
ends, as fast as the client takes it."""
import os
import socket
import sys
import threading
import time

directory, lifetime = sys.argv[1], float(sys.argv[2])
endless = sys.argv[3:] == ["endless"]
deadline = time.monotonic() + lifetime
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
with open(os.path.join(directory, "port.tmp"), "w") as file:
    file.write(f"{server.getsockname()[1]}\n")
os.rename(os.path.join(directory, "port.tmp"), os.path.join(directory, "port"))


def answer_without_end(connection):
    try:
        connection.recv(65536)
        connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\n\r\n")
        block = b"\x30\x82" * 32768
        while time.monotonic() < deadline:
            connection.sendall(block)
    except OSError:  # the client has gone
        pass
    finally:
        connection.close()


held = []
accepted = 0
while (remaining := deadline - time.monotonic()) > 0:
    server.settimeout(remaining)
    try:
        connection, _ = server.accept()
    except socket.timeout:
        break
    if endless:
        threading.Thread(target=answer_without_end, args=(connection,), daemon=True).start()
    else:
        held.append(connection)
    accepted += 1
    with open(os.path.join(directory, "connections"), "w") as file:
        file.write(f"{accepted}\n")
