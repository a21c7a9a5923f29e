#!/usr/bin/python3
"""Random damage to a signed launcher and a signed package, checked by verify-release in
process: it must answer every one (no exception escapes as a crash), and say yes only when
what it vouches for is unchanged: never for a launcher with any byte changed, and for a
package only when every stream but the signature's is as it was (the certificates a
signature carries beside the signer's are covered by no signature, in any Authenticode file).

    mutations.py SETTINGS LAUNCHER PACKAGE COUNT [SEED]

Prints one line per kind of answer, and exits 1 on a crash or a wrong yes."""
import collections
import os
import random
import sys
import tempfile
import traceback

# The release tools' package, read from this checkout, without leaving byte-code in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release"))

from launcher_release.compound_file import CompoundFile
from launcher_release.errors import BadSettings, CannotCheck, Malformed, Refused
from launcher_release.pe import Image
from launcher_release.runner import Runner
from launcher_release.verify import verify
from launcher_release.verify_release import parse

settings, launcher_path, package_path, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
seed = int(sys.argv[5]) if len(sys.argv) > 5 else 1
random.seed(seed)
print("seed %d, %d cases" % (seed, count))
failures = 0
answers = collections.Counter()


def streams_but_signature(data):
    compound = CompoundFile(data)
    return {e.path: e.data for e in compound.entries if e.kind == 2 and e.path != "\x05DigitalSignature"}


def damage(data, regions):
    data = bytearray(data)
    for _ in range(random.choice((1, 1, 2, 3))):
        at = random.randrange(*random.choice(regions))
        choice = random.random()
        if choice < 0.3:
            data[at] ^= 1 << random.randrange(8)
        elif choice < 0.6:
            data[at] = random.choice((0, 1, 2, 5, 0xFC, 0xFD, 0xFE, 0xFF))
        else:
            data[at] = random.randrange(256)
    if random.random() < 0.03:
        del data[random.randrange(len(data)):]
    return bytes(data)


with open(launcher_path, "rb") as file:
    launcher = file.read()
with open(package_path, "rb") as file:
    package = file.read()
image = Image(launcher, "the launcher")
compound = CompoundFile(package)
package_streams = streams_but_signature(package)
# The package's structure (header, allocation tables, directory) and all of it.
structure = [(0, 512)] + [(512 * (s + 1), 512 * (s + 2)) for s, what in compound.owner.items()
                          if what in ("the allocation table", "the directory", "the mini allocation table")]
forms = [("launcher", launcher, [(0, 1024), (image.table_offset, len(launcher))]),
         ("package", package, structure), ("package", package, [(0, len(package))])]

with tempfile.TemporaryDirectory() as work:
    target = os.path.join(work, "damaged")
    for number in range(count):
        kind, original, regions = forms[number % len(forms)]
        damaged = damage(original, regions)
        with open(target, "wb") as file:
            file.write(damaged)
        try:
            verify(parse([settings, target]), Runner())
            answers["yes"] += 1
            if damaged != original:
                same = False
                if kind == "package":
                    try:
                        same = streams_but_signature(damaged) == package_streams
                    except Exception:
                        same = False
                if not same:
                    failures += 1
                    print("FAIL: yes to a damaged %s (case %d)" % (kind, number))
        except Refused as reason:
            answers["no: " + str(reason).split(":")[0][:60]] += 1
        except Malformed:
            answers["no: is malformed"] += 1
        except (CannotCheck, BadSettings) as trouble:
            answers["cannot check: " + str(trouble)[:60]] += 1
        except Exception:
            failures += 1
            print("FAIL: verify-release crashed on a damaged %s (case %d):" % (kind, number))
            traceback.print_exc(file=sys.stdout)

for answer, times in answers.most_common():
    print("  %5d  %s" % (times, answer))
sys.exit(1 if failures else 0)
