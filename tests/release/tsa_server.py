#!/usr/bin/python3
"""A throwaway RFC 3161 time-stamping authority on 127.0.0.1, for the release tests.

    tsa_server.py DIRECTORY LIFETIME_SECONDS

DIRECTORY holds the authority's OpenSSL configuration, tsa.cnf, with its key, certificate and
serial file. Each POST is answered by `openssl ts -reply`. The server writes the port it
listens on to DIRECTORY/port, counts the requests it answered in DIRECTORY/requests, and
stops by itself after LIFETIME_SECONDS."""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

directory, lifetime = sys.argv[1], float(sys.argv[2])
answered = 0


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global answered
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as work:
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
