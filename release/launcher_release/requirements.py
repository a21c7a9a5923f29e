"""The one check, made before any other module is imported, that the Python modules the tools
need are installed: when one is missing, the answer names the Debian packages to install, not a
traceback."""
import importlib
import sys

# Python module: the Debian package that installs it.
DEBIAN_PACKAGES = {
    "asn1crypto": "python3-asn1crypto",
    "cryptography": "python3-cryptography",
    "olefile": "python3-olefile",
}
VERIFY_RELEASE = ("asn1crypto", "cryptography", "olefile")
SIGNATURE_INFO = ("asn1crypto",)
DIGEST_SIGNATURE = ("asn1crypto", "cryptography")
MAKE_SBOM = ()
DEPLOYMENT_FACTS = ("asn1crypto",)


def missing(modules):
    """The Debian packages that install those of MODULES that do not import."""
    packages = []
    for module in modules:
        try:
            importlib.import_module(module)
        except ImportError:
            packages.append(DEBIAN_PACKAGES[module])
    return packages


def check(program, modules, status=2):
    """Exits with STATUS, naming the Debian packages to install, unless MODULES all import."""
    packages = missing(modules)
    if packages:
        print("%s: Python modules it needs are missing: install Debian's %s (apt-get install %s; the make "
              "targets that run it install them)" % (program, " and ".join(packages), " ".join(packages)),
              file=sys.stderr)
        sys.exit(status)
