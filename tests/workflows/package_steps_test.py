#!/usr/bin/python3
"""The workflows' package jobs against the packages this tree builds, on Linux, where the jobs
themselves cannot run:

    package_steps_test.py WORKFLOWS_DIR PER_MACHINE.msi PER_USER.msi

The Windows jobs are windows-checks.yml's, the build job that uploads their packages build.yml's.
Each job reads the product code and InstallFolder from its package and looks for the names in its
environment; here those names are checked against the packages' own tables (read with msiinfo),
the folders the steps expect against the Directory tables, the package files against what the
build job uploads, each checking step for a message and a failing exit, and the jobs for no
organisation's name of their own (they read it from the packages, whatever the build's settings).
Prints one line per failure and a closing "N passed, N failed"."""
import argparse
import os
import re
import subprocess
import sys

import yaml

SCOPES = ("per-machine", "per-user")


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL: {what}")


def table(package, name):
    """The rows of one table, each a list of columns, as msiinfo exports them."""
    text = subprocess.run(["msiinfo", "export", package, name], check=True, capture_output=True,
                          text=True).stdout
    return [line.split("\t") for line in text.replace("\r", "").splitlines()[3:] if line]


def long_name(name):
    """Windows Installer's "short|long" file and folder names are installed under the long one."""
    return name.split("|")[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("workflows")
    parser.add_argument("per_machine")
    parser.add_argument("per_user")
    arguments = parser.parse_args()
    jobs = {}
    for name in ("build.yml", "windows-checks.yml"):
        with open(os.path.join(arguments.workflows, name), encoding="utf-8") as file:
            jobs.update(yaml.safe_load(file)["jobs"])
    packages = {"per-machine": arguments.per_machine, "per-user": arguments.per_user}
    checks = Checks()

    job = jobs["packages"]
    environment = job["env"]
    matrix = job["strategy"]["matrix"]
    checks.check(list(matrix["scope"]) == list(SCOPES), f"the jobs' scopes are {matrix['scope']}")
    named = {entry["scope"]: entry["package"] for entry in matrix["include"]}
    uploaded = next(step["with"]["path"].split() for step in jobs["build"]["steps"]
                    if step.get("with", {}).get("name") == "packages")
    for scope in SCOPES:
        checks.check(f"dist/{named.get(scope)}" in uploaded,
                     f"the {scope} job installs {named.get(scope)}, which the build job does not upload: {uploaded}")
        package = packages[scope]
        checks.check(named.get(scope) == package.rsplit("/", 1)[-1],
                     f"the {scope} job installs {named.get(scope)}, the build makes {package}")
        properties = {row[0]: row[1] for row in table(package, "Property")}
        checks.check(properties.get("ProductName") == environment["PRODUCT_NAME"],
                     f"{scope}: PRODUCT_NAME is {environment['PRODUCT_NAME']}, the package's ProductName "
                     f"{properties.get('ProductName')}")
        checks.check(properties.get("ProductCode", "").startswith("{"), f"{scope}: no ProductCode property")
        shortcuts = [long_name(row[2]) + ".lnk" for row in table(package, "Shortcut")]
        checks.check(shortcuts == [environment["SHORTCUT_NAME"]],
                     f"{scope}: SHORTCUT_NAME is {environment['SHORTCUT_NAME']}, the package's shortcuts {shortcuts}")
        files = {row[0]: long_name(row[2]) for row in table(package, "File")}
        checks.check(files.get("LauncherImage") == environment["LAUNCHER_NAME"],
                     f"{scope}: LAUNCHER_NAME is {environment['LAUNCHER_NAME']}, the package installs "
                     f"{files.get('LauncherImage')}")
        # Where the steps look for InstallFolder: Program Files (64-bit) per machine,
        # %LOCALAPPDATA%\Programs per user.
        directories = {row[0]: (row[1], long_name(row[2])) for row in table(package, "Directory")}
        parent = directories.get("InstallFolder", ("", ""))[0]
        if scope == "per-machine":
            expected = parent == "ProgramFiles64Folder"
        else:
            expected = directories.get(parent) == ("LocalAppDataFolder", "Programs")
        checks.check(expected, f"{scope}: InstallFolder lies under {parent} {directories.get(parent)}, "
                               "not where the job's steps look for it")

    steps = job["steps"]
    read = next(step["run"] for step in steps if step.get("name", "").startswith("Read what the package installs"))
    checks.check("Join-Path $env:ProgramFiles $folderName" in read and
                 "Join-Path (Join-Path $env:LOCALAPPDATA 'Programs') $folderName" in read,
                 "the reading step does not put InstallFolder under Program Files and %LOCALAPPDATA%\\Programs")
    names = [step.get("name", step.get("uses", "")) for step in steps]
    order = ["Install the package silently", "Check that the installed launcher is the kit's, byte for byte",
             "Check the Start-menu shortcut and the uninstall entry", "Run the checks against the installed launcher",
             "Uninstall silently", "Check that nothing is left"]
    checks.check([name for name in names if name in order] == order, f"the steps are not in the order {order}: {names}")
    # Every PowerShell step but the unzipping one finds something wrong with a message and a failing exit.
    for step in steps:
        if "run" in step and step.get("shell", "pwsh") == "pwsh" and not step["name"].startswith("Unzip"):
            checks.check("::error::" in step["run"] and "exit 1" in step["run"],
                         f"the step '{step['name']}' does not fail with a message")
    # The contexts job removes each scope by its upgrade code with the operations guide's command
    # as it stands, given that scope's upgrade code.
    source = os.path.join(os.path.abspath(arguments.workflows), "..", "..")
    guide = os.path.join(source, "docs", "operations.md")
    with open(guide, encoding="utf-8") as file:
        commands = [line.strip() for line in file if line.startswith("$installer = New-Object -ComObject")]
    checks.check(len(commands) == 1, f"the operations guide has {len(commands)} uninstall commands, not one")
    removing = {step["name"]: step["run"] for step in jobs["contexts"]["steps"]
                if step.get("name", "").startswith("Remove the")}
    for scope in SCOPES:
        run = next((run for name, run in removing.items() if f" {scope} " in name), "")
        code = next(iter(re.findall(r"^\$upgradeCode = '(\{[0-9A-F-]+\})'$", run, re.M)), None)
        wanted = {row[0]: row[1] for row in table(packages[scope], "Property")}.get("UpgradeCode")
        checks.check(code == wanted, f"the contexts job removes {scope} by upgrade code {code}, the package's is {wanted}")
        checks.check(commands[:1] and commands[0] in [line.strip() for line in run.splitlines()],
                     f"the contexts job does not remove {scope} with the guide's command")
    # The organisation's name is the packages' (their install folders): a job that named the
    # default one would check nothing for another organisation.
    with open(os.path.join(source, "cmake", "settings.table"), encoding="utf-8") as file:
        default = next(line.split("|")[3] for line in file if line.startswith("ORGANISATION_NAME|"))
    for name in ("packages", "contexts"):
        named = [step.get("name", "") for step in jobs[name]["steps"] if default in step.get("run", "")]
        checks.check(not named, f"the {name} job's steps name the default organisation '{default}': {named}")
    with open(os.path.join(source, "tests", "windows", "contexts.ps1"), encoding="utf-8") as file:
        named = [number for number, line in enumerate(file, 1) if default in line]
    checks.check(not named, f"tests/windows/contexts.ps1 names the default organisation '{default}' on lines {named}")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
