# The targets; README.md has them in a table, and docs/ says the rest:
# make        installs the Debian packages the build needs, then builds dist/support-page-launcher.exe
# make test   installs what the tests need too, then runs every test (docs/testing.md);
#             make test-trees builds the two test trees without running a test
# make msi    builds the MSI packages, per machine and per user (docs/building.md, docs/operations.md)
# make kit    writes dist/support-page-launcher-checks.zip, the checks to run on Windows
#             (docs/windows-checks.md)
# make sign   signs the launcher; make release fills dist/release/ with the signed files, the
#             licences, the SBOM, the deployment facts and SHA256SUMS (docs/signing.md: the three
#             ways to sign);
#             one release or signing at a time, a second one waits
# make releases CLIENTS=clients.tsv [JOBS=N]
#             one release for each organisation the tab-separated list names, into
#             dist/releases/ID/release/, N at a time (default: the cores), with a closing table
#             (docs/signing.md: many organisations from one list)
# make facts  prints the deployment facts of the current build, as make release writes them into
#             dist/release/deployment-facts.txt, without the signer lines (docs/operations.md)
# make verify FILE=path [SIGNER=cert.pem] [CA_FILE=roots.pem] [BUILDINFO=path]
#             says whether FILE is exactly what this checkout builds: docs/verifying.md has the rules
# make check-signature FILE=path [SIGNER=cert.pem] [CA_FILE=roots.pem]
#             the verifier's signature rules alone, for any signed Windows image or MSI package;
#             builds nothing (docs/verifying.md)
# make sbom   writes dist/support-page-launcher.cdx.json (docs/sbom.md)
# make run    runs the launcher under Wine; make fuzz and make bench (docs/testing.md,
#             docs/performance.md)
# make clean  removes build/ and dist/, but not the release in dist/release/
# make settings  lists the settings (cmake/settings.table): those of kind kept are kept for later
#             builds, and given empty each goes back to its default (docs/building.md)

# A checkout with CRLF line endings (a clone made with core.autocrlf=true before .gitattributes
# kept LF, or sources copied through a Windows tool) cannot run its own scripts: say so at once.
ifneq ($(shell grep -q "$$(printf '\r')" tools/install-packages 2>/dev/null && echo crlf),)
$(error this checkout has Windows (CRLF) line endings, so its scripts cannot run: clone it again with "git clone -c core.autocrlf=false ...", or in this checkout run "git config core.autocrlf false && git rm -q -r --cached . && git reset -q --hard")
endif

BUILD_PACKAGES := make cmake ninja-build g++-mingw-w64-x86-64
PACKAGE_PACKAGES := wixl msitools faketime librsvg2-bin icoutils python3
SBOM_PACKAGES := python3
VERIFY_PACKAGES := $(PACKAGE_PACKAGES) openssl python3 python3-asn1crypto python3-cryptography python3-olefile
SIGN_PACKAGES := osslsigncode openssl ca-certificates libengine-pkcs11-openssl python3 python3-asn1crypto bubblewrap
FACTS_PACKAGES := $(PACKAGE_PACKAGES) python3 python3-asn1crypto
RELEASE_PACKAGES := $(VERIFY_PACKAGES) $(SBOM_PACKAGES) $(SIGN_PACKAGES) $(FACTS_PACKAGES)
KIT_PACKAGES := $(BUILD_PACKAGES) libgtest-dev googletest zip
# npm stands for any npm on PATH (tools/install-packages): it installs the pinned Node.js 20 that
# actionlint and the SBOM's validator run on where the machine's own node is older
# (tools/find-node20).
TEST_PACKAGES := $(BUILD_PACKAGES) $(RELEASE_PACKAGES) $(KIT_PACKAGES) unzip g++ wine wine64 python3-pefile python3-yaml \
    softhsm2 opensc npm shellcheck pyflakes3 file mmdebstrap
BENCH_PACKAGES := $(BUILD_PACKAGES) g++ libbenchmark-dev wine wine64 python3-pefile
BENCH_ROUNDS ?= 30
BENCH_BUILD := build/bench
# glibc would hand blocks of a few hundred KiB back to the system after each repetition and
# fault them in again on the next, which makes the figures jump with the size: keep them.
BENCH_MALLOC := glibc.malloc.mmap_threshold=4294967295:glibc.malloc.trim_threshold=4294967295
FUZZ_PACKAGES := make cmake ninja-build clang-14 libclang-rt-14-dev
FUZZ_TARGETS := command_line path_list environment_merge program_search
FUZZ_SECONDS ?= 60
FUZZ_BUILD := build/fuzz

BUILD_TYPE ?= MinSizeRel
WINDOWS_BUILD := build/windows
RELEASES_BUILD := build/releases
NATIVE_BUILD := build/native
LAUNCHER := dist/support-page-launcher.exe
SIGNED_LAUNCHER := dist/support-page-launcher.signed.exe
# The settings are the rows of cmake/settings.table (NAME|KIND|TYPE|DEFAULT|RULE|USED BY|HELP).
# Those of kind kept reach CMake only when given, on make's command line (even empty: an empty
# value brings back the default) or from the environment; CMake keeps each for later builds once
# its check accepts it. A FILEPATH reaches it as an absolute path.
SETTINGS_TABLE := cmake/settings.table
given = $(if $(filter command line,$(origin $(1))),yes,$(if $(value $(1)),yes))
table_rows = $(shell sed -n 's/^\([A-Z0-9_]*\)|$(1)|\([A-Z]*\)|[^|]*|[^|]*|\([a-z ]*\)|.*/\1:\2:\3/p' $(SETTINGS_TABLE) | tr ' ' :)
KEPT_ROWS := $(call table_rows,kept)
RUN_ROWS := $(call table_rows,run)
row_name = $(word 1,$(subst :, ,$(1)))
dollar := $$
setting_flag = $(if $(call given,$(1)),"-D$(1):$(2)=$(if $(filter FILEPATH,$(2)),$(dollar)(if [ -n "$(dollar)$(1)" ]; then realpath -m -- "$(dollar)$(1)"; fi),$(dollar)$(1))")
# The flags of the kept settings set where $(1) is (image or packages: the first of USED BY).
kept_flags = $(foreach row,$(KEPT_ROWS),$(if $(filter $(1),$(word 3,$(subst :, ,$(row)))),\
    $(call setting_flag,$(call row_name,$(row)),$(word 2,$(subst :, ,$(row))))))
# The image's settings (for every tree that builds the launcher's code), and the packages'.
URL_SETTINGS := $(strip $(call kept_flags,image))
PACKAGE_SETTING_FLAGS := $(strip $(call kept_flags,packages))
KEPT_SETTINGS := $(foreach row,$(KEPT_ROWS),$(call row_name,$(row)))
# The kept settings given now, for the settings line (tools/show-settings): every other one is
# kept from an earlier build, or its default. Read before the overrides below, which change
# the settings' origin.
export GIVEN_SETTINGS := $(strip $(foreach setting,$(KEPT_SETTINGS),$(if $(call given,$(setting)),$(setting))))
# Every setting given to make is data: kept exactly as typed (make would expand a $(...) in a
# value when it exports it), exported, and read by the shell, the scripts and CMake from the
# environment only, never written into a recipe.
DATA_SETTINGS := $(KEPT_SETTINGS) $(foreach row,$(RUN_ROWS),$(call row_name,$(row)))
$(foreach setting,$(DATA_SETTINGS),$(if $(call given,$(setting)),\
    $(eval override $(setting) := $$(value $(setting)))$(eval export $(setting))))
MSI := dist/support-page-launcher.msi
PER_USER_MSI := dist/support-page-launcher-per-user.msi
PACKAGE_SETTINGS := $(WINDOWS_BUILD)/bin/package-settings.sh
KIT := dist/support-page-launcher-checks.zip
SBOM := dist/support-page-launcher.cdx.json

# Installs only what is missing; apt-get update runs only when something is. osslsigncode means
# 2.9 or later (from bookworm-backports on Debian 12), npm any npm on PATH: see the script. The
# lock that make sign and make release hold on fd 9 (release/one-at-a-time) stays out of apt-get
# and of any service a package starts.
define install_missing
	@tools/install-packages $(1) 9<&-
endef

.PHONY: all settings packages test-packages print-test-packages launcher built-launcher test-trees test sign signed-launcher msi \
    facts sbom release releases release-folder verify check-signature kit run fuzz bench clean \
    release-here releases-here verify-here

all: launcher

packages:
	$(call install_missing,$(BUILD_PACKAGES))

settings:
	@tools/show-settings --list $(SETTINGS_TABLE)

test-packages:
	$(call install_missing,$(TEST_PACKAGES))

print-test-packages:
	@echo $(TEST_PACKAGES)

CONFIGURE_WINDOWS := cmake -S . -B $(WINDOWS_BUILD) -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
    --no-warn-unused-cli -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(URL_SETTINGS) $(PACKAGE_SETTING_FLAGS)

# The build tree is what a release is made from and compared with: a build waits while a release
# or signing holds the lock on dist/ (release/one-at-a-time), and within one it holds it already.
launcher: packages
	@release/one-at-a-time make dist $(MAKE) --no-print-directory built-launcher

built-launcher:
	$(CONFIGURE_WINDOWS)
	cmake --build $(WINDOWS_BUILD) --target support-page-launcher
	install -D -m 755 $(WINDOWS_BUILD)/bin/support-page-launcher.exe $(LAUNCHER)
	@. ./$(PACKAGE_SETTINGS); if tr '\000' '\n' <$(LAUNCHER) | grep -q -x -F -- "$$SUPPORT_PAGE_URL"; then \
	    echo "Built $(LAUNCHER); it opens $$SUPPORT_PAGE_URL"; \
	else \
	    echo "$(LAUNCHER) opens another page than $$SUPPORT_PAGE_URL, which the settings name: its sources and the settings disagree" >&2; \
	    exit 2; \
	fi
	@echo "SHA-256: $$(sha256sum $(LAUNCHER) | cut -d ' ' -f 1)"
	@tools/show-environment $(PACKAGE_SETTINGS)
	@tools/show-settings $(PACKAGE_SETTINGS)

# Both test trees, built and not run: then one test runs by its name (README.md, "One test").
test-trees: test-packages launcher
	cmake --build $(WINDOWS_BUILD)
	cmake -S . -B $(NATIVE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON $(URL_SETTINGS)
	cmake --build $(NATIVE_BUILD)

# The tests run side by side, two for each core make may run on (nproc): most of them wait on
# Wine, servers and time limits more than they compute (docs/testing.md has the times);
# TEST_JOBS=1 runs them one at a time. Tests that share a Wine prefix or a tree's own files hold
# a lock on it (RESOURCE_LOCK) and wait for each other.
TEST_JOBS ?= $(shell echo $$(($$(nproc) * 2)))
test: test-trees
	ctest --test-dir $(NATIVE_BUILD) --output-on-failure --parallel $(TEST_JOBS)
	@tools/skipped-tests $(NATIVE_BUILD)
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure --parallel $(TEST_JOBS)
	@tools/skipped-tests $(WINDOWS_BUILD)

# The packaging tools are installed before the Windows tree is configured, so that the package
# target exists. The launcher step prints the settings, for this and every target built on it.
msi:
	$(call install_missing,$(PACKAGE_PACKAGES))
	$(MAKE) launcher
	cmake --build $(WINDOWS_BUILD) --target msi
	install -D -m 644 $(WINDOWS_BUILD)/bin/support-page-launcher.msi $(MSI)
	install -D -m 644 $(WINDOWS_BUILD)/bin/support-page-launcher-per-user.msi $(PER_USER_MSI)
	@echo "Built $(MSI); SHA-256: $$(sha256sum $(MSI) | cut -d ' ' -f 1)"
	@echo "Built $(PER_USER_MSI); SHA-256: $$(sha256sum $(PER_USER_MSI) | cut -d ' ' -f 1)"

# The Windows checks need GoogleTest's sources, installed before the tree is configured.
kit:
	$(call install_missing,$(KIT_PACKAGES))
	$(MAKE) launcher
	cmake --build $(WINDOWS_BUILD) --target kit
	install -D -m 644 $(WINDOWS_BUILD)/bin/support-page-launcher-checks.zip $(KIT)
	@echo "Built $(KIT): unzip it on Windows and run run-checks.cmd"

# The packages are built quietly first, so that the output is the facts alone, one "name: value"
# a line, as dist/release/deployment-facts.txt holds them: the same lines but the signer's, and
# with the unsigned launcher's file hash and the hashes and codes of packages built around it.
facts:
	$(call install_missing,$(FACTS_PACKAGES))
	@mkdir -p build && $(MAKE) --no-print-directory msi >build/facts-build.log 2>&1 || { cat build/facts-build.log; exit 2; }
	@release/deployment-facts --settings $(PACKAGE_SETTINGS) $(WINDOWS_BUILD)/bin/support-page-launcher.exe $(MSI) $(PER_USER_MSI)

# The SBOM describes the launcher as built, and the packages too once `make msi` has built them:
# they are rebuilt first, so that they hold the current launcher.
sbom: launcher
	$(call install_missing,$(SBOM_PACKAGES))
	@set -- $(LAUNCHER) $(WINDOWS_BUILD)/bin/support-page-launcher.exe; \
	if [ -f $(MSI) ] && [ -f $(PER_USER_MSI) ]; then \
	    $(MAKE) --no-print-directory msi || exit 1; \
	    set -- "$$@" $(MSI) $(PER_USER_MSI); \
	fi; \
	release/make-sbom $(PACKAGE_SETTINGS) $(WINDOWS_BUILD)/bin/support-page-launcher.map $(SBOM) "$$@"
	@echo "Built $(SBOM); SHA-256: $$(sha256sum $(SBOM) | cut -d ' ' -f 1)"

# Wine hands the URL to xdg-open, which opens it in the desktop's browser; tools/run-launcher
# says whether it did, and fails when nothing answered.
run: launcher
	$(call install_missing,wine wine64)
	tools/run-launcher "$$(pwd)/$(WINDOWS_BUILD)/wineprefix" $(LAUNCHER)

# Both check the way to sign before building anything (see release/signing.sh); the password and
# the PIN stay in their files, or the PIN is asked once on the terminal. From the build on, each
# holds the lock on dist/ (release/one-at-a-time): one release or signing at a time in a checkout,
# and a second one waits, saying so.
sign:
	@release/sign-image --check-settings "make sign"
	$(call install_missing,$(SIGN_PACKAGES) $(VERIFY_PACKAGES))
	@release/one-at-a-time "make sign" dist $(MAKE) --no-print-directory signed-launcher

# make release, make releases and make verify run in the pinned root where PINNED_ROOT says so
# (release/pinned-root): the root is made, or checked, and the TARGET-here below runs in it, in
# build trees of its own (build/pinned/); otherwise here. The root holds these packages besides
# the pinned ones. make release checks the way to sign first, before a root is made; VERIFY_FROM
# (below) is this make's PWD, which the shells between here and make verify-here would reset.
ROOT_PACKAGES := $(sort $(BUILD_PACKAGES) $(RELEASE_PACKAGES) $(KIT_PACKAGES) git)
verify: export VERIFY_FROM = $(PWD)
release releases verify:
	@[ $@ != release ] || release/sign-image --check-settings "make release"
	@release/pinned-root "$(ROOT_PACKAGES)" $(MAKE) --no-print-directory $@-here

# make-release leaves dist/release/ as it was unless the whole release succeeded.
release-here:
	$(call install_missing,$(RELEASE_PACKAGES) $(KIT_PACKAGES))
	@release/one-at-a-time "make release" dist $(MAKE) --no-print-directory release-folder

# Each organisation builds in a tree of its own (build/releases/ID) and releases into a folder of
# its own, so they run side by side and hold no lock on dist/; CLIENTS and JOBS reach the command
# through the environment, as typed.
releases-here:
	@if [ -z "$${CLIENTS-}" ]; then echo "make releases needs CLIENTS=path/to/clients.tsv [JOBS=N] (docs/signing.md)" >&2; exit 2; fi
	$(call install_missing,$(BUILD_PACKAGES) $(RELEASE_PACKAGES) $(KIT_PACKAGES))
	@set -- "$$CLIENTS"; if [ -n "$${JOBS-}" ]; then set -- --jobs "$$JOBS" "$$@"; fi; release/make-releases --trees $(RELEASES_BUILD) "$$@"

# The parts of sign and release that run holding the lock. make sign ends with the final check of
# a release: the verifier's, and the build tree's inputs unchanged.
signed-launcher: launcher
	@release/make-release --launcher $(PACKAGE_SETTINGS) $(SIGNED_LAUNCHER)

# The release holds the check kit: its programs are built here (release-inputs), and signed and
# zipped there.
release-folder: msi
	cmake --build $(WINDOWS_BUILD) --target release-inputs
	@release/make-release $(PACKAGE_SETTINGS) dist/release

# Builds quietly first, so that the answer is the last line: only the image and the packages'
# inputs, in the build tree, never into dist/ and never a package, so that FILE, wherever it is,
# is checked as it was; the packages to compare with are built in verify-release's own folder.
# FILE, SIGNER and CA_FILE reach verify-release as typed, through the environment; its answers
# and statuses are in docs/verifying.md (make reports any failure as 2).
# A relative FILE, SIGNER or CA_FILE is taken from the folder make was started in, which is known
# for sure only when PWD names the folder make runs in: make -C, or a program that starts make
# in another folder without updating PWD, leaves PWD naming some other folder, and then a
# relative name is refused rather than looked up in the wrong place.
verify-here: export VERIFY_FROM ?= $(PWD)
verify-here:
	@if [ -z "$$FILE" ]; then \
	    echo "make verify needs FILE=path/to/the/launcher-or-package [SIGNER=cert.pem] [CA_FILE=roots.pem]" >&2; exit 2; \
	fi
	@absolute() { case $$2 in ''|/*) ;; *) echo "make verify: $$1 is a relative name, and the folder make was started in is not known for sure (make -C, or PWD not naming the folder make runs in): give $$1 as an absolute path" >&2; exit 2 ;; esac; }; \
	if [ -z "$$VERIFY_FROM" ] || ! [ "$$VERIFY_FROM" -ef . ]; then \
	    absolute FILE "$$FILE"; absolute SIGNER "$${SIGNER-}"; absolute CA_FILE "$${CA_FILE-}"; absolute BUILDINFO "$${BUILDINFO-}"; \
	fi
	$(call install_missing,$(BUILD_PACKAGES) $(VERIFY_PACKAGES))
	@case $$FILE in /*) ;; *) FILE=$$VERIFY_FROM/$$FILE ;; esac; \
	if [ "$$FILE" -ef $(WINDOWS_BUILD)/bin/support-page-launcher.exe ]; then \
	    echo "make verify: FILE is this build tree's own image, which the build may rewrite: copy it elsewhere and check the copy" >&2; \
	    exit 2; \
	fi
	@mkdir -p build && { $(CONFIGURE_WINDOWS) && cmake --build $(WINDOWS_BUILD) --target support-page-launcher package-inputs; } \
	    >build/verify-build.log 2>&1 || { cat build/verify-build.log; exit 2; }
	@tools/show-settings $(PACKAGE_SETTINGS) >&2
	@set --; \
	from() { case $$1 in ''|/*) printf '%sx' "$$1" ;; *) printf '%s/%sx' "$$VERIFY_FROM" "$$1" ;; esac; }; \
	FILE=$$(from "$$FILE"); FILE=$${FILE%x}; SIGNER=$$(from "$$SIGNER"); SIGNER=$${SIGNER%x}; \
	CA_FILE=$$(from "$$CA_FILE"); CA_FILE=$${CA_FILE%x}; BUILDINFO=$$(from "$$BUILDINFO"); BUILDINFO=$${BUILDINFO%x}; \
	if [ -n "$$SIGNER" ]; then set -- "$$@" --signer "$$SIGNER"; fi; \
	if [ -n "$$CA_FILE" ]; then set -- "$$@" --ca-file "$$CA_FILE"; fi; \
	if [ -n "$$BUILDINFO" ]; then set -- "$$@" --buildinfo "$$BUILDINFO"; fi; \
	release/verify-release "$$@" -- $(PACKAGE_SETTINGS) "$$FILE"

# The signature rules alone, on any signed file: nothing is built or compared with this checkout.
# FILE, SIGNER and CA_FILE reach check-signature as typed, through the environment, and a relative
# one is taken from the folder make was started in only where that is known for sure (as for
# verify): there make runs check-signature, so that the names need no rewriting.
CHECK_SIGNATURE_PACKAGES := openssl python3 python3-asn1crypto python3-cryptography python3-olefile
check-signature: export SIGNATURE_FROM = $(PWD)
check-signature:
	@if [ -z "$$FILE" ]; then \
	    echo "make check-signature needs FILE=path/to/the/signed/file [SIGNER=cert.pem] [CA_FILE=roots.pem]" >&2; exit 2; \
	fi; \
	if [ -z "$$SIGNATURE_FROM" ] || ! [ "$$SIGNATURE_FROM" -ef . ]; then \
	    for name in FILE SIGNER CA_FILE; do \
	        eval "value=\$${$$name-}"; \
	        case $$value in ''|/*) ;; *) echo "make check-signature: $$name is a relative name, and the folder make was started in is not known for sure (make -C, or PWD not naming the folder make runs in): give $$name as an absolute path" >&2; exit 2 ;; esac; \
	    done; \
	fi
	$(call install_missing,$(CHECK_SIGNATURE_PACKAGES))
	@set --; \
	if [ -n "$${SIGNER-}" ]; then set -- "$$@" --signer "$$SIGNER"; fi; \
	if [ -n "$${CA_FILE-}" ]; then set -- "$$@" --ca-file "$$CA_FILE"; fi; \
	release/check-signature "$$@" -- "$$FILE"

# Figures only, no pass or fail: launch times under Wine, the time to the page beside what an
# administrator could deploy instead, growth of the pure parts, image size.
bench: launcher
	$(call install_missing,$(BENCH_PACKAGES))
	cmake --build $(WINDOWS_BUILD) --target launch_timing page_timing
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBENCH=ON $(URL_SETTINGS)
	cmake --build $(BENCH_BUILD)
	@echo "== Growth of the environment merge and PATH parsing ($(BENCH_BUILD)/bench/core_benchmark)"
	@GLIBC_TUNABLES=$(BENCH_MALLOC) $(BENCH_BUILD)/bench/core_benchmark --benchmark_repetitions=5 \
	    --benchmark_out=$(BENCH_BUILD)/core_benchmark.json --benchmark_out_format=json >/dev/null
	@bench/growth.py $(BENCH_BUILD)/core_benchmark.json
	@echo "== Launch time (tools/wine-run ... launch_timing.exe $(BENCH_ROUNDS))"
	@tools/wine-run "$$(pwd)/$(WINDOWS_BUILD)/wineprefix" $(WINDOWS_BUILD)/bin/launch_timing.exe $(BENCH_ROUNDS)
	@echo "== Time to the page (bench/time-to-page ... page_timing.exe $(BENCH_ROUNDS))"
	@bench/time-to-page "$$(pwd)/$(WINDOWS_BUILD)/wineprefix" $(WINDOWS_BUILD)/bin/page_timing.exe $(BENCH_ROUNDS)
	@echo "== Image (bench/image_report.py)"
	@bench/image_report.py $(WINDOWS_BUILD)/bin/support-page-launcher.exe $(WINDOWS_BUILD)/bin/empty_program.exe \
	    $(WINDOWS_BUILD)/bin/least_launcher.exe

# New inputs go to build/fuzz/corpus; the seeds in tests/fuzz/corpus stay as they are.
fuzz:
	$(call install_missing,$(FUZZ_PACKAGES))
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DFUZZ=ON -DBUILD_TESTING=OFF $(URL_SETTINGS)
	cmake --build $(FUZZ_BUILD)
	@for target in $(FUZZ_TARGETS); do \
	    mkdir -p $(FUZZ_BUILD)/corpus/$$target; \
	    echo "== $$target: $(FUZZ_SECONDS) s"; \
	    status=0; \
	    $(FUZZ_BUILD)/tests/fuzz/$${target}_fuzz $(FUZZ_BUILD)/corpus/$$target tests/fuzz/corpus/$$target \
	        -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/$$target- \
	        >$(FUZZ_BUILD)/$$target.log 2>&1 || status=$$?; \
	    grep -E 'DONE|stat::number_of_executed_units' $(FUZZ_BUILD)/$$target.log; \
	    if [ $$status -ne 0 ]; then \
	        tail -n 30 $(FUZZ_BUILD)/$$target.log; \
	        echo "$$target failed; the failing input is $(FUZZ_BUILD)/$$target-*"; \
	        exit 1; \
	    fi; \
	done

# A release may be signed and hard to make again: dist/release/ stays (rm -rf dist/release removes it).
# Waits while a release or signing holds the lock on dist/, whose build tree it would remove.
clean:
	@release/one-at-a-time "make clean" dist sh -c 'rm -rf --one-file-system build && find dist -mindepth 1 -maxdepth 1 ! -name release -exec rm -rf {} +'
