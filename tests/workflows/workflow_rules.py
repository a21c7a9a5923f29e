#!/usr/bin/python3
"""The rules the workflows keep so that no branch can forge provenance or reach the release's
keys, checked on the workflow files themselves (actionlint checks their syntax, not these):

    workflow_rules.py SOURCE_DIR             the tree's .github: prints each finding, exit 1 if any
    workflow_rules.py --doctored SOURCE_DIR  each doctored copy of it must fail, naming its rule;
                                             the publish job's digest check, run on a copy of a
                                             release, must refuse a file that is not the one
                                             attested; the default-branch job must answer no
                                             for a tag on a branch's commit; and the signing job's
                                             release-from-secrets must keep each secret out of the
                                             log and out of make's command line and environment

The rules, each finding named by one:
  permissions         the workflow grants nothing; every job names its own permissions; a job
                      that writes anything but attestations is in the protected environment
                      release (any other name is one GitHub makes unprotected on first use)
  id-token            id-token and attestations write only in a job that runs none of the
                      project's code: no checkout, no artifact, no local action, no container,
                      no script that reads the workspace or could fetch the code (git, gh,
                      curl, the repository's name), no action but GitHub's attest actions
                      (an action's owner and name in any case, as GitHub resolves them); a job
                      calling a workflow with them, only a local workflow whose every job is
                      such a job; and one that attests what a job running the project's code
                      output runs only on the default-branch job's answer (that job's script is
                      run here too, on a repository with a branch and tags)
  pinned              every action by a full commit SHA, with its version in a comment (# vN),
                      read as GitHub reads the workflow (a flow mapping, a value on the next line)
  checkout-credentials  every checkout with persist-credentials: false
  container-digest    every container image by a dated tag and its digest, one that
                      .github/container-images/Dockerfile (which Dependabot watches) names
  protected           a job that reads secrets (secrets.NAME, secrets['NAME'], toJSON(secrets))
                      is in a protected environment and runs only for a pushed tag v*, its if:
                      exactly that, never a pull request or a branch; no secrets: inherit
  fail-closed         in a job that signs, attests or publishes (one in an environment, or with
                      id-token or attestations write), a failed step stops the rest: no
                      continue-on-error, no step if: (if: always() would publish after a
                      failed digest check)
  hosted              a job that signs, attests or publishes runs on a runner GitHub makes
                      afresh for it (ubuntu-*, windows-*, macos-*), never a self-hosted one
  github-env          no script writes GITHUB_ENV or GITHUB_PATH itself: values reach later
                      steps through Add-JobEnvironment (tests/windows/job-environment.ps1),
                      which checks each one
  expressions-in-run  no ${{ }} expression inside a script: values reach scripts through env:
  triggers            no pull_request_target or workflow_run, which run with the base
                      repository's token and secrets on code a fork wrote
  dependabot          Dependabot watches the actions and the container images"""
import argparse
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile

import yaml

SHA = re.compile(r"^[A-Za-z0-9_.-]+/[A-Za-z0-9_./-]+@[0-9a-f]{40}$")
IMAGE = re.compile(r"^[a-z0-9./-]+:[A-Za-z0-9._-]+@sha256:[0-9a-f]{64}$")
# A reference on its line, with its version in a comment: the comment is only in the text.
VERSIONED_USES = r"^\s*(?:-\s+)?uses:\s*(['\"]?){}\1\s+#\s+v\d+(\.\d+)*\s*$"
# What a job that may attest must not run: the project's files come onto a runner only through
# these.
PROJECT_CODE = ("actions/checkout@", "actions/download-artifact@", "./")
# The only actions a job that may attest runs: GitHub's attest actions, which take digests.
# Owners and repositories are named in any case (GitHub resolves them so), so the names are
# compared in lower case.
ATTEST_ACTIONS = ("actions/attest-build-provenance@", "actions/attest@", "actions/attest-sbom@")
TAG_ONLY = ("github.event_name == 'push'", "startsWith(github.ref, 'refs/tags/v')")
# The one condition under which a job may attest what a job running the project's code output:
# the answer of the job default-branch, which runs git alone.
ON_DEFAULT_BRANCH = "github.event_name == 'push' && needs.default-branch.outputs.on-default-branch == 'yes'"


# GitHub's own runners, a fresh machine for each job: on a self-hosted one, what an earlier job
# (a branch's tests) left running would share the machine with the job that signs or attests.
HOSTED = re.compile(r"^(ubuntu|windows|macos)-[0-9a-z.-]+$")
# The secrets context in an expression, in any form (secrets.NAME, secrets['NAME'],
# toJSON(secrets), any case), but the job's own token.
EXPRESSION = re.compile(r"\$\{\{(.*?)\}\}", re.S)
SECRETS = re.compile(r"(?<![\w.-])secrets(?![\w-])(?!\s*\.\s*GITHUB_TOKEN\b)", re.I)


def strings_of(value):
    """Every string in a parsed VALUE, keys included."""
    if isinstance(value, dict):
        for key, inner in value.items():
            yield from strings_of(key)
            yield from strings_of(inner)
    elif isinstance(value, list):
        for inner in value:
            yield from strings_of(inner)
    elif isinstance(value, str):
        yield value


def reads_secrets(job):
    return any(SECRETS.search(expression) for text in strings_of(job) for expression in EXPRESSION.findall(text))


# The environment whose protection rules the administrators set (docs/from-windows.md): a job
# naming any other gets one GitHub makes on the spot, with no rules at all.
PROTECTED_ENVIRONMENT = "release"


def protected_environment(job):
    environment = job.get("environment")
    if isinstance(environment, dict):
        environment = environment.get("name")
    return environment == PROTECTED_ENVIRONMENT


def condition(job):
    """JOB's if:, without a ${{ }} around it, its spaces made single."""
    text = " ".join(str(job.get("if", "")).split())
    if text.startswith("${{") and text.endswith("}}"):
        text = text[3:-2].strip()
    return text


def needed(job):
    value = job.get("needs") or []
    return [value] if isinstance(value, str) else list(value)


def load(github):
    """The texts of the workflows, dependabot.yml and the images' Dockerfile under GITHUB, by their
    path relative to it."""
    files = {}
    for folder, _, names in os.walk(github):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as file:
                files[os.path.relpath(path, github)] = file.read()
    return files


def workflows(files):
    return {path: text for path, text in sorted(files.items())
            if path.startswith("workflows/") and path.endswith((".yml", ".yaml"))}


def steps_of(job):
    return job.get("steps") or []


def runs_project_code(job):
    """Why JOB brings the project's code onto its runner, or None."""
    if "container" in job or "services" in job:
        return "it runs in a container"
    for step in steps_of(job):
        uses = str(step.get("uses", "")).lower()
        if uses.startswith(PROJECT_CODE):
            return f"it runs {uses.split('@')[0]}"
        run = step.get("run", "")
        if "GITHUB_WORKSPACE" in run or "github.workspace" in run:
            return "a script of it reads the workspace"
    return None


# What a script would fetch the project's code with, without a checkout: git, gh, a download,
# the repository's own name or address.
FETCHES = re.compile(r"(?<![\w-])(git|gh|curl|wget|Invoke-WebRequest|Invoke-RestMethod|iwr|irm)(?![\w-])|"
                     r"GITHUB_REPOSITORY|github\.repository|GITHUB_SERVER_URL|github\.server_url", re.I)


def attest_fault(job):
    """Why JOB may not hold id-token or attestations write, or None: it runs the project's code,
    an action that is not an attest action (one that downloads, restores a cache, ...), or a
    script that could fetch the project's code."""
    reason = runs_project_code(job)
    if reason:
        return reason
    for step in steps_of(job):
        uses = str(step.get("uses", ""))
        if uses and not uses.lower().startswith(ATTEST_ACTIONS):
            return f"it runs {uses.split('@')[0]}, which is not one of {', '.join(a[:-1] for a in ATTEST_ACTIONS)}"
        fetch = FETCHES.search(str(step.get("run", "")))
        if fetch:
            return f"a script of it could fetch the project's code ({fetch.group(0)})"
    return None


def action_references(workflow):
    """Each action or workflow WORKFLOW's jobs and steps use, as (where, reference)."""
    for name, job in (workflow.get("jobs") or {}).items():
        if job.get("uses") is not None:
            yield name, str(job["uses"])
        for step in steps_of(job):
            if step.get("uses") is not None:
                yield f"{name}: {step.get('name', 'a step')}", str(step["uses"])


def job_runs_project_code(job, parsed):
    """Why JOB, or a job of the local workflow it calls, runs the project's code, or None."""
    called = job.get("uses")
    if called is None:
        return runs_project_code(job)
    target = parsed.get(called[len("./.github/"):]) if called.startswith("./.github/workflows/") else None
    if target is None:
        return f"it calls {called}"
    for inner, inner_job in (target.get("jobs") or {}).items():
        reason = runs_project_code(inner_job)
        if reason:
            return f"its job {inner}: {reason}"
    return None


def check(files):
    """Every finding in FILES, as (rule, where, message)."""
    findings = []
    parsed = {path: yaml.safe_load(text) for path, text in workflows(files).items()}
    images = set(re.findall(r"^FROM\s+(\S+)", files.get("container-images/Dockerfile", ""), re.M))

    for path, text in workflows(files).items():
        workflow = parsed[path]
        # PyYAML reads the key on as the boolean true.
        triggers = workflow.get("on", workflow.get(True)) or {}
        for trigger in ("pull_request_target", "workflow_run"):
            if trigger in (triggers if not isinstance(triggers, str) else [triggers]):
                findings.append(("triggers", path, f"runs on {trigger}, with the base repository's token and "
                                                   "secrets on code a fork wrote"))
        if workflow.get("permissions", None) != {}:
            findings.append(("permissions", path, f"the workflow grants {workflow.get('permissions')!r}: it must "
                                                  "grant nothing (permissions: {}), each job naming its own"))
        # From the parsed workflow, as GitHub reads it (a flow mapping, a value on the next line),
        # then, for the version's comment, as many uses: lines with one as it has references.
        references = list(action_references(workflow))
        for where, action in references:
            if action.startswith("./"):
                continue
            if action.startswith("docker://"):
                if not IMAGE.match(action[len("docker://"):]):
                    findings.append(("pinned", f"{path}: {where}", f"{action} is not pinned by its digest"))
            elif not SHA.match(action) or \
                    len(re.findall(VERSIONED_USES.format(re.escape(action)), text, re.M)) < \
                    sum(1 for _, other in references if other == action):
                findings.append(("pinned", f"{path}: {where}", f"{action} is not pinned by a full commit SHA on a "
                                                               "uses: line with its version in a comment (# vN)"))

        for name, job in (workflow.get("jobs") or {}).items():
            where = f"{path}: {name}"
            permissions = job.get("permissions")
            if not isinstance(permissions, dict):
                findings.append(("permissions", where, f"names no permissions of its own ({permissions!r})"))
                permissions = {}
            writes = {scope for scope, value in permissions.items() if value == "write"}
            attests = writes & {"id-token", "attestations"}
            if writes - attests and not protected_environment(job):
                findings.append(("permissions", where, f"writes {', '.join(sorted(writes - attests))} "
                                                       "outside the protected environment release"))
            if attests:
                called = job.get("uses")
                if called is not None:
                    target = parsed.get(called[len("./.github/"):]) if called.startswith("./.github/workflows/") else None
                    if target is None:
                        findings.append(("id-token", where, f"gives {', '.join(sorted(attests))} to {called}, "
                                                            "which is not a workflow of this repository"))
                    else:
                        for inner, inner_job in (target.get("jobs") or {}).items():
                            reason = attest_fault(inner_job)
                            if reason:
                                findings.append(("id-token", where, f"gives {', '.join(sorted(attests))} to "
                                                                    f"{called}, whose job {inner} runs the project's "
                                                                    f"code: {reason}"))
                else:
                    reason = attest_fault(job)
                    if reason:
                        findings.append(("id-token", where, f"has {', '.join(sorted(attests))} write and runs "
                                                            f"the project's code: {reason}"))
                # What a job running the project's code outputs is that code's to choose: attested
                # only where the commit is the default branch's, or after a protected job.
                jobs = workflow.get("jobs") or {}
                for before in needed(job):
                    other = jobs.get(before) or {}
                    reason = job_runs_project_code(other, parsed)
                    protected = protected_environment(other) and condition(other) == " && ".join(TAG_ONLY)
                    if reason and not protected and not (condition(job) == ON_DEFAULT_BRANCH and
                                                         "default-branch" in needed(job)):
                        findings.append(("id-token", where, f"attests after {before}, which runs the project's "
                                                            f"code ({reason}), without if: {ON_DEFAULT_BRANCH} "
                                                            f"(its if: {condition(job)!r})"))

            if job.get("secrets") == "inherit":
                findings.append(("protected", where, "passes every secret on (secrets: inherit)"))
            # The if: as a whole: 'A && B || true' holds both parts and runs always.
            if reads_secrets(job) and (not protected_environment(job) or condition(job) != " && ".join(TAG_ONLY)):
                findings.append(("protected", where, "reads secrets, so it must be in a protected environment and "
                                                     "run only for a pushed tag v*: "
                                                     f"environment {job.get('environment')!r}, if {job.get('if')!r}"))

            container = job.get("container")
            containers = [container] + list((job.get("services") or {}).values()) if container else \
                list((job.get("services") or {}).values())
            for image in containers:
                image = image.get("image") if isinstance(image, dict) else image
                if not IMAGE.match(str(image)):
                    findings.append(("container-digest", where, f"runs in {image}, not an image by a dated tag "
                                                                "and its digest"))
                elif image not in images:
                    findings.append(("container-digest", where, f"runs in {image}, which "
                                                                ".github/container-images/Dockerfile does not name "
                                                                f"({', '.join(sorted(images)) or 'none'}), so "
                                                                "Dependabot does not watch it"))

            guarded = "environment" in job or attests
            if guarded and "continue-on-error" in job:
                findings.append(("fail-closed", where, "has continue-on-error: a failed check would not stop it"))
            # A reusable workflow's caller has no runs-on: its jobs are checked in their own file.
            if guarded and "uses" not in job and not HOSTED.match(str(job.get("runs-on"))):
                findings.append(("hosted", where, f"runs on {job.get('runs-on')!r}, not a runner GitHub makes afresh "
                                                  "for the job (ubuntu-*, windows-*, macos-*)"))
            for step in steps_of(job):
                label = f"{where}: {step.get('name', step.get('uses', 'a step'))}"
                for key in ("continue-on-error", "if"):
                    if guarded and key in step:
                        findings.append(("fail-closed", label, f"has {key}: {step[key]!r}, so it runs, or the job "
                                                               "goes on, after a check that failed"))
                if str(step.get("uses", "")).lower().startswith("actions/checkout@") and \
                        str((step.get("with") or {}).get("persist-credentials")).lower() != "false":
                    findings.append(("checkout-credentials", label, "checks out without persist-credentials: false, "
                                                                    "leaving the job's token in .git/config"))
                run = step.get("run", "")
                for variable in ("GITHUB_ENV", "GITHUB_PATH"):
                    # In any case: Windows' environment, and so $env:github_env, has none.
                    if variable in run.upper():
                        findings.append(("github-env", label, f"writes {variable} itself: hand values on with "
                                                              "Add-JobEnvironment (tests/windows/job-environment.ps1), "
                                                              "which checks each"))
                if "${{" in run:
                    findings.append(("expressions-in-run", label, "puts a ${{ }} expression into its script: give "
                                                                  "the value through env:"))

    dependabot = yaml.safe_load(files.get("dependabot.yml", "")) or {}
    watched = {(update.get("package-ecosystem"), update.get("directory")) for update in dependabot.get("updates", [])}
    for wanted in (("github-actions", "/"), ("docker", "/.github/container-images")):
        if wanted not in watched:
            findings.append(("dependabot", "dependabot.yml", f"does not watch {wanted[0]} in {wanted[1]}"))
    return findings


# Each doctored copy undoes one rule: in FILE, the first OLD becomes NEW, and the rules must then
# name RULE. OLD must be in the file, so that a case cannot quietly stop testing anything.
CHECKOUT = "actions/checkout@11bd71901bbe5b1630ceea73d27597364c9af683"
DOCTORED = [
    ("permissions", "windows.yml", "permissions: {}\n\n# A newer push", "permissions:\n  contents: write\n\n# A newer push"),
    ("permissions", "windows-checks.yml", "    permissions: {}\n", ""),
    ("permissions", "build.yml", "      contents: read\n    env:", "      contents: write\n    env:"),
    ("permissions", "build.yml", "      contents: read\n    env:", "      contents: write\n    environment: ci\n    env:"),
    ("id-token", "build.yml", "      contents: read\n    env:", "      contents: read\n      id-token: write\n    env:"),
    ("id-token", "attest.yml", "    steps:\n", f"    steps:\n      - uses: {CHECKOUT} # v4.2.2\n"
                                              "        with:\n          persist-credentials: false\n"),
    ("id-token", "windows.yml", "    uses: ./.github/workflows/attest.yml\n", "    uses: ./.github/workflows/build.yml\n"),
    ("id-token", "windows.yml", "    if: github.event_name == 'push' && needs.default-branch.outputs.on-default-branch == 'yes'\n",
     "    if: github.event_name == 'push' && (github.ref == format('refs/heads/{0}', "
     "github.event.repository.default_branch) || startsWith(github.ref, 'refs/tags/'))\n"),
    ("pinned", "windows-checks.yml", "actions/download-artifact@d3f86a106a0bac45b974a628896c90dbdf5c8093 # v4.3.0",
     "actions/download-artifact@v4"),
    ("pinned", "build.yml", f"{CHECKOUT} # v4.2.2", CHECKOUT),
    ("pinned", "build.yml", f"      - uses: {CHECKOUT} # v4.2.2\n        with:\n          persist-credentials: false\n",
     "      - {uses: actions/checkout@v4, with: {persist-credentials: false}}\n"),
    ("id-token", "attest.yml", "    steps:\n", "    steps:\n      - uses: dawidd6/action-download-artifact@"
                                              "bf251b5aa9c2f7eeb574a96ee720e24f801b7c11 # v6\n"
                                              "        with:\n          name: attested-files\n"),
    ("id-token", "attest.yml", "          cat \"$RUNNER_TEMP/subjects\"\n",
     "          cat \"$RUNNER_TEMP/subjects\"\n          curl -sL \"https://github.com/$GITHUB_REPOSITORY/archive/$GITHUB_SHA.tar.gz\""
     " | tar -xz && make -C \"${GITHUB_REPOSITORY#*/}-$GITHUB_SHA\"\n"),
    ("checkout-credentials", "build.yml", f"      - uses: {CHECKOUT} # v4.2.2\n        with:\n"
                                          "          persist-credentials: false\n",
     f"      - uses: Actions/Checkout@{CHECKOUT.split('@')[1]} # v4.2.2\n"),
    ("checkout-credentials", "windows-checks.yml", "          persist-credentials: false\n", ""),
    ("container-digest", "build.yml",
     "debian:trixie-20250908@sha256:833c135acfe9521d7a0035a296076f98c182c542a2b6b5a0fd7063d355d696be", "debian:13"),
    ("container-digest", "windows.yml", "debian:bookworm-20250520@sha256:bd7",
     "debian:bookworm-20250520@sha256:0d7"),
    ("protected", "windows.yml", "    environment: release\n    # The same image", "    # The same image"),
    ("protected", "windows.yml", "    needs: [build, checks]\n    if: github.event_name == 'push' && "
                                 "startsWith(github.ref, 'refs/tags/v')\n", "    needs: [build, checks]\n"),
    ("protected", "windows.yml", "    with:\n      subjects: ${{ needs.build.outputs.subjects }}\n",
     "    secrets: inherit\n    with:\n      subjects: ${{ needs.build.outputs.subjects }}\n"),
    ("protected", "windows.yml", "    needs: [build, checks]\n    if: github.event_name == 'push' && "
                                 "startsWith(github.ref, 'refs/tags/v')\n", "    needs: [build, checks]\n    if: "
                                 "github.event_name == 'push' && startsWith(github.ref, 'refs/tags/v') || true\n"),
    ("protected", "build.yml", "      ORGANISATION_ICON: ${{ vars.ORGANISATION_ICON }}\n    outputs:",
     "      ORGANISATION_ICON: ${{ vars.ORGANISATION_ICON }}\n      ALL: ${{ toJSON(secrets) }}\n    outputs:"),
    ("fail-closed", "windows.yml", "      - name: Check each file against the attested digests\n",
     "      - name: Check each file against the attested digests\n        continue-on-error: true\n"),
    ("fail-closed", "windows.yml", "      - name: Publish the release\n", "      - name: Publish the release\n"
                                                                          "        if: always()\n"),
    ("hosted", "attest.yml", "    runs-on: ubuntu-24.04\n", "    runs-on: [self-hosted, linux]\n"),
    ("github-env", "windows-checks.yml", "          Add-JobEnvironment PRODUCT_CODE $productCode $GuidPattern\n",
     "          \"PRODUCT_CODE=$productCode\" | Out-File -FilePath $env:GITHUB_ENV -Append\n"),
    ("github-env", "windows-checks.yml", "          Add-JobEnvironment PRODUCT_CODE $productCode $GuidPattern\n",
     "          \"PRODUCT_CODE=$productCode\" | Out-File -FilePath $env:github_env -Append\n"),
    ("expressions-in-run", "windows.yml", "run: .github/scripts/release-from-secrets",
     "run: SIGN_PFX_PASSWORD='${{ secrets.SIGN_PFX_PASSWORD }}' .github/scripts/release-from-secrets"),
    ("triggers", "windows.yml", "  pull_request:\n", "  pull_request_target:\n"),
    ("dependabot", "dependabot.yml", "package-ecosystem: docker", "package-ecosystem: npm"),
]


def doctored(files):
    """Each doctored copy against the rules; the number of cases that did not fail as they must."""
    wrong = 0
    for rule, name, old, new in DOCTORED:
        path = name if name == "dependabot.yml" else f"workflows/{name}"
        if old not in files.get(path, ""):
            print(f"FAIL: {rule}: {path} no longer holds the text this case changes: {old!r}")
            wrong += 1
            continue
        copy = dict(files, **{path: files[path].replace(old, new, 1)})
        found = [finding for finding in check(copy) if finding[0] == rule]
        if found:
            print(f"ok: {rule}: {path} doctored: {found[0][1]}: {found[0][2]}")
        else:
            print(f"FAIL: {rule}: {path} doctored ({old!r} -> {new!r}) passes the rules")
            wrong += 1
    return wrong


def publish_check(files):
    """The publish job's check, run on a copy of a release: it must pass the release as attested and
    refuse each doctored copy, naming the fault. The number of cases that did not."""
    publish = yaml.safe_load(files["workflows/windows.yml"])["jobs"]["publish"]
    script = next(step["run"] for step in publish["steps"] if step.get("name") == "Check each file against the attested digests")
    wrong = 0
    with tempfile.TemporaryDirectory() as work:
        original = os.path.join(work, "original")
        os.mkdir(original)
        for name, content in (("support-page-launcher.exe", b"MZ launcher"), ("SHA256SUMS", b"sums\n"),
                              ("deployment-facts.txt", b"facts\n")):
            with open(os.path.join(original, name), "wb") as file:
                file.write(content)
        subjects = subprocess.run(["sha256sum", "--", *sorted(os.listdir(original))], cwd=original, check=True,
                                  capture_output=True, text=True).stdout

        def changed_byte(folder):
            with open(os.path.join(folder, "support-page-launcher.exe"), "r+b") as file:
                file.write(b"N")

        def extra_file(folder):
            with open(os.path.join(folder, "planted.dll"), "wb") as file:
                file.write(b"MZ")

        cases = [
            ("the release as attested", None, subjects, 0, "Each of the 3 files is the one attested"),
            ("one byte of a file changed", changed_byte, subjects, 1, "is not the one attested"),
            ("a file not attested", extra_file, subjects, 1, "planted.dll"),
            ("an attested file missing", lambda folder: os.remove(os.path.join(folder, "SHA256SUMS")), subjects, 1,
             "SHA256SUMS"),
            ("digests that are not sha256sum lines", None, subjects + "not a digest\n", 1, "are not lines of a SHA-256"),
            ("no digests at all", None, "", 1, "are not lines of a SHA-256"),
        ]
        for what, change, given, status, wanted in cases:
            case = os.path.join(work, "case")
            shutil.rmtree(case, ignore_errors=True)
            os.makedirs(os.path.join(case, "temp"))
            shutil.copytree(original, os.path.join(case, "release"))
            if change:
                change(os.path.join(case, "release"))
            result = subprocess.run(["bash", "-e", "-c", script], cwd=case, capture_output=True, text=True,
                                    env={"PATH": os.environ["PATH"], "SUBJECTS": given,
                                         "RUNNER_TEMP": os.path.join(case, "temp")})
            output = result.stdout + result.stderr
            lines = output.strip().splitlines() or [""]
            if result.returncode == status and wanted in output:
                print(f"ok: publish check: {what}: exit {result.returncode}: "
                      f"{next((line for line in lines if '::error::' in line), lines[-1])}")
            else:
                print(f"FAIL: publish check: {what}: exit {result.returncode} (not {status}), without '{wanted}':\n{output}")
                wrong += 1
    return wrong


def default_branch_check(files):
    """The default-branch job's script, run in a repository whose main holds one commit and a
    branch another: it must answer yes for main and a tag on main's commit, and no for the
    branch, a tag on the branch's commit, a commit it does not have and a pull request. The
    number of cases that did not."""
    job = yaml.safe_load(files["workflows/windows.yml"])["jobs"]["default-branch"]
    script = next(step["run"] for step in job["steps"] if step.get("id") == "ancestry")
    wrong = 0
    with tempfile.TemporaryDirectory() as work:
        def git(*arguments):
            return subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@localhost", *arguments], cwd=work,
                                  check=True, capture_output=True, text=True).stdout.strip()
        git("init", "-q", "-b", "main")
        git("commit", "-q", "--allow-empty", "-m", "on main")
        on_main = git("rev-parse", "HEAD")
        git("update-ref", "refs/remotes/origin/main", on_main)
        git("checkout", "-q", "-b", "feature")
        git("commit", "-q", "--allow-empty", "-m", "on a branch")
        on_branch = git("rev-parse", "HEAD")
        cases = [("a push to main", "refs/heads/main", on_main, "yes"),
                 ("a push to a branch", "refs/heads/feature", on_branch, "no"),
                 ("a tag on main's commit", "refs/tags/v1.0.0", on_main, "yes"),
                 ("a tag on the branch's commit", "refs/tags/v1.0.1", on_branch, "no"),
                 ("a tag on a commit not fetched", "refs/tags/v1.0.2", "0" * 40, "no"),
                 ("a pull request", "refs/pull/1/merge", on_main, "no")]
        for what, ref, commit, answer in cases:
            output = os.path.join(work, ".git", "output")
            open(output, "w").close()
            result = subprocess.run(["bash", "-e", "-c", script], cwd=work, capture_output=True, text=True,
                                    env={"PATH": os.environ["PATH"], "GITHUB_REF": ref, "GITHUB_SHA": commit,
                                         "DEFAULT_BRANCH": "main", "GITHUB_OUTPUT": output})
            with open(output, encoding="utf-8") as file:
                given = file.read()
            if result.returncode == 0 and given == f"on-default-branch={answer}\n":
                print(f"ok: default-branch: {what}: {answer}")
            else:
                print(f"FAIL: default-branch: {what}: exit {result.returncode}, output {given!r}, not {answer}:\n"
                      f"{result.stdout}{result.stderr}")
                wrong += 1
    return wrong


FAKE_MAKE = """#!/bin/sh
# What make release is given: its arguments, its environment, and each file a setting names.
printf '%s\\n' "$@" >"$FAKE_MAKE_OUT/arguments"
env >"$FAKE_MAKE_OUT/environment"
for setting in SIGN_PFX SIGN_PASS_FILE SIGN_TOKEN_FILE SIGN_DIGEST_COMMAND; do
    eval "path=\\${$setting-}"
    [ -n "$path" ] || continue
    cp "$path" "$FAKE_MAKE_OUT/$setting"
    stat -c '%a %u' "$path" >"$FAKE_MAKE_OUT/$setting.mode"
    dirname "$path" >"$FAKE_MAKE_OUT/folder"
done
"""


def secrets_check(files):
    """The signing job's script, release-from-secrets, run with each way's secrets and make
    replaced by a script that records what it is given: no secret may be in its output, on make's
    command line or in make's environment (but the credentials' variables, which make hands the
    command, each one's value masked in the log), each key file must hold its secret with its
    mode, and the folder must be gone afterwards. The number of cases that did not."""
    wrong = 0
    with tempfile.TemporaryDirectory() as work:
        checkout, fake, out = (os.path.join(work, name) for name in ("checkout", "bin", "out"))
        for folder in (os.path.join(checkout, ".github", "scripts"), os.path.join(checkout, "signing"), fake, out,
                       os.path.join(work, "temp")):
            os.makedirs(folder)
        for name in ("release-from-secrets", "check-settings"):
            with open(os.path.join(checkout, ".github", "scripts", name), "w", encoding="utf-8") as file:
                file.write(files[f"scripts/{name}"])
            os.chmod(os.path.join(checkout, ".github", "scripts", name), 0o755)
        with open(os.path.join(checkout, "signing", "sign-digest"), "w", encoding="utf-8") as file:
            file.write("#!/bin/sh\n")
        with open(os.path.join(fake, "make"), "w", encoding="utf-8") as file:
            file.write(FAKE_MAKE)
        os.chmod(os.path.join(fake, "make"), 0o755)
        subprocess.run(["git", "init", "-q"], cwd=checkout, check=True)
        subprocess.run(["git", "add", "."], cwd=checkout, check=True)
        pfx = b"\x30\x82PKCS12-secret-bytes"
        token_mode = f"400 {65534 if os.geteuid() == 0 else os.geteuid()}"
        cases = [
            ("a PKCS#12 file and its password",
             {"SIGN_PFX_BASE64": base64.b64encode(pfx).decode(), "SIGN_PFX_PASSWORD": "pfx-password-secret"},
             0, {"SIGN_PFX": (pfx, "600"), "SIGN_PASS_FILE": (b"pfx-password-secret", "600")}, {}),
            ("a digest-signing command's credentials and token",
             {"SIGN_DIGEST_COMMAND": "signing/sign-digest", "SIGN_COMMAND_ENV": "SERVICE_KEY SERVICE_REGION",
              "SIGN_COMMAND_CREDENTIALS": "SERVICE_KEY=key%0Asecret\r\nSERVICE_REGION=region-secret\n",
              "SIGN_COMMAND_TOKEN": "token-secret"},
             0, {"SIGN_TOKEN_FILE": (b"token-secret", token_mode), "SIGN_DIGEST_COMMAND": (b"#!/bin/sh\n", "755")},
             {"SERVICE_KEY": "key%0Asecret", "SERVICE_REGION": "region-secret"}),
            ("credentials naming a variable SIGN_COMMAND_ENV does not",
             {"SIGN_DIGEST_COMMAND": "signing/sign-digest", "SIGN_COMMAND_ENV": "SERVICE_KEY",
              "SIGN_COMMAND_CREDENTIALS": "SERVICE_KEY=key-secret\nLD_PRELOAD=preload-secret"}, 1, {}, {}),
        ]
        for what, secrets, status, key_files, credentials in cases:
            for name in os.listdir(out):
                os.remove(os.path.join(out, name))
            if os.geteuid() != 0:
                # Only root can give the token to the command's user: the script's chown is tried alone.
                secrets = dict(secrets, SIGN_COMMAND_UID=str(os.geteuid()))
            result = subprocess.run([os.path.join(".github", "scripts", "release-from-secrets")], cwd=checkout,
                                    capture_output=True, text=True,
                                    env=dict(secrets, PATH=f"{fake}:{os.environ['PATH']}", FAKE_MAKE_OUT=out,
                                             RUNNER_TEMP=os.path.join(work, "temp")))
            output = result.stdout + result.stderr
            faults = [] if result.returncode == status else [f"exit {result.returncode}, not {status}"]
            values = [value.strip() for name, value in secrets.items() if name.startswith(("SIGN_PFX", "SIGN_COMMAND_C",
                                                                                              "SIGN_COMMAND_T"))]
            values += [value.split("=", 1)[1].strip() for value in secrets.get("SIGN_COMMAND_CREDENTIALS", "").splitlines()
                       if "=" in value]
            masks = {line[len("::add-mask::"):] for line in result.stdout.splitlines() if line.startswith("::add-mask::")}
            shown = "\n".join(line for line in output.splitlines() if not line.startswith("::add-mask::"))
            faults += [f"prints {value!r}" for value in values if value in shown]
            if status == 0:
                with open(os.path.join(out, "environment"), encoding="utf-8") as file:
                    environment = file.read()
                with open(os.path.join(out, "arguments"), encoding="utf-8") as file:
                    if file.read() != "release\n":
                        faults.append("make is not run as make release")
                given = {line.split("=", 1)[0] for line in environment.splitlines() if "=" in line}
                faults += [f"make's environment holds {value!r}" for value in values
                           if value in environment and value not in credentials.values()]
                faults += [f"make's environment lacks {name}={value}" for name, value in credentials.items()
                           if f"{name}={value}\n" not in environment]
                faults += [f"{value!r} is not masked" for value in credentials.values()
                           if value.replace("%", "%25") not in masks]
                faults += [f"make's environment holds {name}" for name in secrets if name.startswith(
                    ("SIGN_PFX_", "SIGN_COMMAND_C", "SIGN_COMMAND_T")) and name in given]
                for setting, (content, mode) in key_files.items():
                    if not os.path.exists(os.path.join(out, setting)):
                        faults.append(f"make is given no {setting}")
                        continue
                    with open(os.path.join(out, setting), "rb") as file, \
                            open(os.path.join(out, f"{setting}.mode"), encoding="utf-8") as modes:
                        found, found_mode = file.read(), modes.read().strip()
                    if found != content or not found_mode.startswith(mode):
                        faults.append(f"{setting} holds {found!r} (mode {found_mode}), not {content!r} (mode {mode})")
                if os.path.exists(os.path.join(out, "folder")):
                    with open(os.path.join(out, "folder"), encoding="utf-8") as file:
                        folder = file.read().strip()
                    if os.path.exists(folder):
                        faults.append(f"{folder} is left after the script")
            elif os.path.exists(os.path.join(out, "arguments")):
                faults.append("make runs all the same")
            if faults:
                print(f"FAIL: secrets: {what}: {'; '.join(faults)}:\n{output}")
                wrong += 1
            else:
                print(f"ok: secrets: {what}: exit {result.returncode}, {len(masks)} values masked")
    return wrong


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--doctored", action="store_true")
    parser.add_argument("source_dir")
    arguments = parser.parse_args()
    files = load(os.path.join(arguments.source_dir, ".github"))
    if not workflows(files):
        print(f"no workflows in {arguments.source_dir}/.github/workflows")
        return 1
    if arguments.doctored:
        wrong = doctored(files) + publish_check(files) + default_branch_check(files) + secrets_check(files)
        print(f"{len(DOCTORED)} doctored copies, the publish check, the default-branch answer and the secrets' "
              f"path: {wrong} did not do as they must")
        return 1 if wrong else 0
    findings = check(files)
    for rule, where, message in findings:
        print(f"FAIL: {where}: {rule}: {message}")
    print(f"{len(workflows(files))} workflows, {len(findings)} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
