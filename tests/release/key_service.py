#!/usr/bin/python3
"""A stand-in for a cloud key service's sign call, on 127.0.0.1, for the release tests:

    key_service.py DIR KEY.pem SECONDS

holds the private key KEY.pem and answers POST /sign with JSON {"alg": "RS256"|"ES256"|"ES384",
"digest": BASE64} by {"signature": BASE64}, the raw signature of that digest (PKCS#1 v1.5 for
RSA, DER for ECDSA), as the services' sign-digest calls do. Writes its port to DIR/port and stops
by itself after SECONDS."""
import base64
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, utils

HASHES = {"RS256": hashes.SHA256, "ES256": hashes.SHA256, "ES384": hashes.SHA384}


def main():
    folder, key_file, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    with open(key_file, "rb") as file:
        key = serialization.load_pem_private_key(file.read(), None)

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            digest = base64.b64decode(request["digest"])
            algorithm = HASHES[request["alg"]]()
            if isinstance(key, ec.EllipticCurvePrivateKey):
                signature = key.sign(digest, ec.ECDSA(utils.Prehashed(algorithm)))
            else:
                signature = key.sign(digest, padding.PKCS1v15(), utils.Prehashed(algorithm))
            answer = json.dumps({"signature": base64.b64encode(signature).decode()}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *arguments):
            pass

    server = HTTPServer(("127.0.0.1", 0), Handler)
    with open(os.path.join(folder, "port.partial"), "w") as file:
        file.write(str(server.server_address[1]))
    os.rename(os.path.join(folder, "port.partial"), os.path.join(folder, "port"))
    threading.Timer(seconds, server.shutdown).start()
    server.serve_forever()


main()
