"""A launcher or package compared with what this checkout builds with its current settings: the
launcher byte for byte but for its signature; a package by its storages and streams, by name,
size and content, against this checkout's package rebuilt around the launcher it holds, which is
checked as a launcher; besides them only the signature stream, and only when it is valid."""
import os
import sys

from .display import shown
from .errors import CannotCheck, Malformed, Refused
from .files import read_all
from .launcher import check_image
from .msi import (DIGITAL_SIGNATURE, DIGITAL_SIGNATURE_EX, SIGNATURE_STREAMS, cross_check_with_olefile,
                  describe_entry, entry_order, msi_digest, read_compound)
from .msitools import creating_application, extract_launcher, first_table_difference, properties
from .oids import SPC_SIPINFO
from .signature import check_signature

# release/launcher_release/ -> packaging/build-package, which builds the packages to compare with.
BUILD_PACKAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                             "packaging", "build-package")


class Checkout:
    def __init__(self, settings, settings_path, policy, runner, work):
        self.settings = settings
        self.settings_path = os.path.abspath(settings_path)
        self.policy = policy
        self.runner = runner
        self.work = work
        self.reference = read_all(settings["LAUNCHER_IMAGE"], "this checkout's launcher")
        self.url = settings["SUPPORT_PAGE_URL"]

    def launcher(self, data, what):
        """The signer's part of the answer for the launcher DATA, or Refused."""
        signer = check_image(data, what, self.reference, self.url, self.policy.bundle)
        return self.policy.accept_signer(signer, what)

    def scope(self, values):
        """The package's scope, by its upgrade code; its publisher and help link this checkout's."""
        upgrade_code = values.get("UpgradeCode", "")
        if upgrade_code == "{%s}" % self.settings["PER_MACHINE_UPGRADE_CODE"]:
            scope = "per-machine"
        elif upgrade_code == "{%s}" % self.settings["PER_USER_UPGRADE_CODE"]:
            scope = "per-user"
        else:
            raise Refused("is not a package of this launcher: its upgrade code is '%s'" % shown(upgrade_code))
        if values.get("Manufacturer") != self.settings["ORGANISATION_NAME"]:
            raise Refused("is built for another organisation: its publisher is '%s', and this checkout's is '%s'"
                          % (shown(values.get("Manufacturer", "")), shown(self.settings["ORGANISATION_NAME"])))
        if values.get("ARPHELPLINK") != self.url:
            raise Refused("is built for another host: its help link is '%s', and this checkout's is %s"
                          % (shown(values.get("ARPHELPLINK", "")), self.url))
        return scope

    def package(self, data, copy):
        """(scope, the package's signer's part of the answer, its launcher's) for the package
        DATA, whose private copy is COPY, or Refused."""
        compound = read_compound(data)
        cross_check_with_olefile(compound, copy, self.runner)
        streams, storages = compound.streams()
        if DIGITAL_SIGNATURE_EX in streams:
            raise Refused("holds an MsiDigitalSignatureEx stream, and only packages signed without one are accepted: "
                          "its content (a digest of the package's layout) is not checked here")
        scope = self.scope(properties(self.runner, self.work, copy))
        signer = None
        if DIGITAL_SIGNATURE in streams:
            try:
                signer = check_signature(streams[DIGITAL_SIGNATURE], lambda h: msi_digest(compound, h), SPC_SIPINFO,
                                         "the package", self.policy.bundle)
            except Malformed as error:
                raise Refused("is malformed: its \\005DigitalSignature stream holds no signature that can be read (%s)"
                              % str(error).replace("its signature cannot be read: ", ""))
        package_signer = self.policy.accept_signer(signer, "the file")

        launcher_path = extract_launcher(self.runner, self.work, copy, streams)
        launcher = read_all(launcher_path, "the launcher extracted from the package")
        launcher_signer = self.launcher(launcher, "the launcher it holds")

        rebuilt_path = os.path.join(self.work, "rebuilt.msi")
        build = self.runner.run([BUILD_PACKAGE, self.settings_path, scope, launcher_path, rebuilt_path])
        if build.returncode != 0:
            sys.stderr.write((build.stdout + build.stderr).decode(errors="replace"))
            raise CannotCheck("cannot rebuild the %s package to compare" % scope)
        rebuilt = read_compound(read_all(rebuilt_path, "the rebuilt package"))
        try:
            self.compare(streams, storages, rebuilt, scope, copy, rebuilt_path)
        except Refused as refused:
            # What the file says of the tool that made it, where that is not this environment's.
            made, here = (creating_application(self.runner, path) for path in (copy, rebuilt_path))
            if made != here:
                raise type(refused)("%s; the file was made by %s and this environment's package builder is %s"
                              % (refused, shown(made or "an unnamed application"), shown(here)))
            raise
        return scope, package_signer, launcher_signer

    def compare(self, streams, storages, rebuilt, scope, copy, rebuilt_path):
        theirs, their_storages = rebuilt.streams()
        ours = {path: content for path, content in streams.items() if path not in SIGNATURE_STREAMS}
        where = "differs from this checkout's %s package" % scope
        for path in sorted(set(storages) | set(their_storages)):
            if path not in their_storages:
                raise Refused("%s: it holds a storage %s that this checkout's package does not" % (where, shown(path)))
            if path not in storages:
                raise Refused("%s: it lacks the storage %s" % (where, shown(path)))
            if storages[path] != their_storages[path]:
                raise Refused("%s: the class ID of its storage %s differs" % (where, shown(path or "root")))
        for path in sorted(set(ours) | set(theirs), key=entry_order):
            if path not in theirs:
                raise Refused("%s: it holds %s, which this checkout's package does not" % (where, describe_entry(path)))
            if path not in ours:
                raise Refused("%s: it lacks %s, which this checkout's package holds" % (where, describe_entry(path)))
        for path in sorted(ours, key=entry_order):
            if ours[path] == theirs[path]:
                continue
            if len(ours[path]) != len(theirs[path]):
                raise Refused("%s, first in %s: it is %d bytes, and this checkout's is %d"
                              % (where, describe_entry(path), len(ours[path]), len(theirs[path])))
            if entry_order(path)[0] == 1:
                table = first_table_difference(self.runner, self.work, copy, rebuilt_path)
                if table:
                    raise Refused("%s, first in the %s table (its strings differ)" % (where, shown(table)))
            at = next(i for i, (a, b) in enumerate(zip(ours[path], theirs[path])) if a != b)
            raise Refused("%s, first in %s, at byte %d" % (where, describe_entry(path), at))
