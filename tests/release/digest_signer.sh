#!/bin/sh
# A digest-signing command for the release tests, as an organisation writes one around its key
# service's sign call: posts the digest to the stand-in key service (key_service.py) at
# $KEY_SERVICE and writes the raw signature it answers. With KEY_SERVICE_GARBAGE=yes it writes
# bytes that are no signature instead.
#   digest_signer.sh ALGORITHM DIGEST SIGNATURE
set -eu
[ $# -eq 3 ] || { echo "usage: digest_signer.sh ALGORITHM DIGEST SIGNATURE" >&2; exit 2; }
if [ "${KEY_SERVICE_GARBAGE-}" = yes ]; then
    printf 'not a signature at all\n' >"$3"
    exit 0
fi
exec python3 -c '
import base64, json, sys, urllib.request
algorithm, digest, signature, service = sys.argv[1:]
request = urllib.request.Request(service + "/sign", headers={"Content-Type": "application/json"}, data=json.dumps(
    {"alg": algorithm, "digest": base64.b64encode(open(digest, "rb").read()).decode()}).encode())
with urllib.request.urlopen(request, timeout=30) as answer:
    open(signature, "wb").write(base64.b64decode(json.load(answer)["signature"]))
' "$1" "$2" "$3" "$KEY_SERVICE"
