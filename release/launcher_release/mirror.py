"""The versions a Debian mirror serves now, read with apt from a state of its own (never the
machine's sources, lists or dpkg database), from the same suites the pinned root is made from
(release/pinned-root): the release, its updates, backports and security suites.

A package installed from backports (its version says ~bpo) is pinned to what backports serves;
every other one to what apt would install from the release's own suites, the candidate of a
machine with no package installed."""
import os
import shutil
import tempfile

from .errors import Failure

DEBIAN = "http://deb.debian.org/debian"
DEBIAN_SECURITY = "http://deb.debian.org/debian-security"
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
# apt-get update reads a few tens of MB of indices; the time allows a slow mirror.
UPDATE_TIME_LIMIT = 600


def debian_sources(codename, mirror=DEBIAN, security=DEBIAN_SECURITY, options="signed-by=" + KEYRING):
    """The sources.list lines of the pinned root's four suites."""
    prefix = "deb [%s] " % options if options else "deb "
    return [prefix + "%s %s main" % (mirror, codename),
            prefix + "%s %s-updates main" % (mirror, codename),
            prefix + "%s %s-backports main" % (mirror, codename),
            prefix + "%s %s-security main" % (security, codename)]


def apt_options(state):
    """apt's options for a state of its own in the folder STATE."""
    options = {
        "Dir::State": os.path.join(state, "state"),
        "Dir::State::status": os.path.join(state, "status"),
        "Dir::Cache": os.path.join(state, "cache"),
        "Dir::Etc::SourceList": os.path.join(state, "sources.list"),
        "Dir::Etc::SourceParts": os.path.join(state, "none"),
        "Dir::Etc::Preferences": os.path.join(state, "none", "preferences"),
        "Dir::Etc::PreferencesParts": os.path.join(state, "none"),
        "Debug::NoLocking": "true",
        # The folder is this process's own: apt's download user could not write into it.
        "APT::Sandbox::User": "root" if os.geteuid() == 0 else "",
    }
    return [argument for name, value in options.items() if value for argument in ("-o", "%s=%s" % (name, value))]


def candidates(policy_output):
    """{package: candidate version} from apt-cache policy's output; (none) left out."""
    found, name = {}, None
    for line in policy_output.splitlines():
        if line and not line.startswith(" ") and line.endswith(":"):
            name = line[:-1]
        elif name and line.strip().startswith("Candidate:"):
            version = line.split(":", 1)[1].strip()
            if version != "(none)":
                found[name] = version
    return found


def served_versions(runner, codename, installed, sources=None):
    """{package: the version the mirror serves} for each package of INSTALLED ({name: version
    installed here}); Failure naming the packages it serves none of, or when apt cannot read it."""
    if not shutil.which("apt-get"):
        raise Failure("reading the versions Debian's mirror serves needs apt")
    state = tempfile.mkdtemp(prefix="mirror-versions.")
    try:
        for folder in ("state/lists/partial", "cache/archives/partial", "none"):
            os.makedirs(os.path.join(state, folder))
        open(os.path.join(state, "status"), "w").close()
        with open(os.path.join(state, "sources.list"), "w", encoding="utf-8") as file:
            file.write("\n".join(sources or debian_sources(codename)) + "\n")
        options = apt_options(state)
        update = runner.run(["apt-get", "-q"] + options + ["update"], time_limit=UPDATE_TIME_LIMIT)
        errors = [line for line in update.stderr.decode(errors="replace").splitlines() if line.startswith(("E:", "W:"))]
        if update.returncode != 0 or any(line.startswith("E:") for line in errors):
            raise Failure("cannot read the mirror's package lists (apt-get update): %s"
                          % ("; ".join(errors) or "status %d" % update.returncode))
        backports = sorted(name for name, version in installed.items() if "~bpo" in version)
        others = sorted(set(installed) - set(backports))
        served = {}
        for names, target in ((others, []), (backports, ["-t", codename + "-backports"])):
            if names:
                policy = runner.run(["apt-cache"] + options + target + ["policy"] + names, time_limit=120)
                served.update(candidates(policy.stdout.decode(errors="replace")))
        missing = sorted(set(installed) - set(served))
        if missing:
            raise Failure("the mirror serves no version of %s (from %s)" % (", ".join(missing), "; ".join(
                sources or debian_sources(codename))))
        return {name: served[name] for name in sorted(installed)}
    finally:
        shutil.rmtree(state, ignore_errors=True)
