#!/usr/bin/python3
"""Parses the PowerShell of workflows, documents and scripts with the tree-sitter PowerShell
grammar (parse-powershell.cjs beside this script), where no PowerShell runs:

    powershell_syntax.py NODE NODE_MODULES FILE...

A workflow's (.yml, .yaml) PowerShell is every step's `run` whose shell is pwsh or powershell:
the step's own shell, else its job's default, else pwsh on a Windows runner. A document's (.md)
is every ```powershell block; a script's (.ps1) is all of it. A workflow of Linux jobs alone
holds none and is passed over; any other file named that holds none fails the check. Prints
FILE:LINE:COLUMN and what the grammar could not read for each source that does not parse, then
how many parsed; exit status 1 when any did not."""
import argparse
import json
import re
import subprocess
import sys

import yaml

POWERSHELL_SHELLS = ("pwsh", "powershell")


def value(mapping, key):
    """The node under KEY in a composed YAML mapping, or None."""
    if not isinstance(mapping, yaml.MappingNode):
        return None
    for name, node in mapping.value:
        if name.value == key:
            return node
    return None


def windows_job(job):
    """Whether the job runs on Windows: its runs-on, or the matrix values it names, say so."""
    runs_on = yaml.serialize(value(job, "runs-on")) if value(job, "runs-on") else ""
    matrix = value(value(job, "strategy"), "matrix")
    return "windows" in runs_on or ("matrix." in runs_on and matrix is not None and "windows" in yaml.serialize(matrix))


def workflow_sources(path, text):
    """(line, source) of every PowerShell step, the line the script's first line is on (from 1)."""
    sources = []
    jobs = value(yaml.compose(text), "jobs")
    for _, job in (jobs.value if jobs else []):
        default = value(value(value(job, "defaults"), "run"), "shell")
        default = default.value if default else ("pwsh" if windows_job(job) else "bash")
        steps = value(job, "steps")
        for step in (steps.value if steps else []):
            run = value(step, "run")
            shell = value(step, "shell")
            if run is None or (shell.value if shell else default) not in POWERSHELL_SHELLS:
                continue
            # A block scalar's text starts on the line after its indicator.
            first = run.start_mark.line + (2 if run.style in ("|", ">") else 1)
            sources.append((first, run.value))
    return sources


def document_sources(text):
    sources = []
    for match in re.finditer(r"^```powershell\n(.*?)^```", text, re.M | re.S):
        sources.append((text.count("\n", 0, match.start(1)) + 1, match.group(1)))
    return sources


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("node")
    parser.add_argument("modules")
    parser.add_argument("files", nargs="+")
    arguments = parser.parse_args()
    where, sources = [], []
    for path in arguments.files:
        with open(path, encoding="utf-8") as file:
            text = file.read()
        if path.endswith((".yml", ".yaml")):
            found = workflow_sources(path, text)
            jobs = value(yaml.compose(text), "jobs")
            if not found and not any(windows_job(job) for _, job in (jobs.value if jobs else [])):
                continue  # Linux jobs alone (a called workflow of them): their scripts are bash
        elif path.endswith(".md"):
            found = document_sources(text)
        else:
            found = [(1, text)]
        if not found:
            print(f"{path}: holds no PowerShell, and it was named to be checked")
            return 1
        where += [(path, line) for line, _ in found]
        sources += [source for _, source in found]
    checker = __file__.rsplit("/", 1)[0] + "/parse-powershell.cjs"
    result = subprocess.run([arguments.node, "--liftoff-only", checker, arguments.modules], input=json.dumps(sources),
                            capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stderr.strip())
        return 1
    errors = 0
    for (path, line), answer in zip(where, json.loads(result.stdout)):
        if answer is not None:
            errors += 1
            print(f"{path}:{line + answer['row']}:{answer['column'] + 1}: PowerShell syntax error at "
                  f"{answer['text']!r}")
    print(f"{len(sources) - errors} PowerShell sources parsed, {errors} did not")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
