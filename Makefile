# make       installs the Debian packages the build needs, then builds dist/support-page-launcher.exe
# make test  installs what the tests need too, then runs every test: native unit tests (built
#            with AddressSanitizer and UndefinedBehaviorSanitizer), and the Windows tests under Wine
# make SUPPORT_SITE_HOST=support.example.org   builds for another host (kept for later builds)

BUILD_PACKAGES := make cmake ninja-build g++-mingw-w64-x86-64
TEST_PACKAGES := $(BUILD_PACKAGES) g++ libgtest-dev googletest wine wine64 python3-pefile

BUILD_TYPE ?= MinSizeRel
WINDOWS_BUILD := build/windows
NATIVE_BUILD := build/native
LAUNCHER := dist/support-page-launcher.exe
HOST_SETTING := $(if $(SUPPORT_SITE_HOST),-DSUPPORT_SITE_HOST="$(SUPPORT_SITE_HOST)")

# Installs only what is missing; apt-get update runs once, and only when something is.
define install_missing
	@missing=$$(for package in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$package 2>/dev/null | grep -q '^install ok installed$$' || echo $$package; \
	done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	fi
endef

.PHONY: all packages test-packages print-test-packages launcher test clean

all: launcher

packages:
	$(call install_missing,$(BUILD_PACKAGES))

test-packages:
	$(call install_missing,$(TEST_PACKAGES))

print-test-packages:
	@echo $(TEST_PACKAGES)

launcher: packages
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake --no-warn-unused-cli \
	    -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(HOST_SETTING)
	cmake --build $(WINDOWS_BUILD) --target support-page-launcher
	install -D -m 755 $(WINDOWS_BUILD)/bin/support-page-launcher.exe $(LAUNCHER)
	@echo "Built $(LAUNCHER); it opens $$(grep -a -o 'https://[!-~]*/support/remote' $(LAUNCHER) | head -n 1)"

test: test-packages launcher
	cmake --build $(WINDOWS_BUILD)
	cmake -S . -B $(NATIVE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON $(HOST_SETTING)
	cmake --build $(NATIVE_BUILD)
	ctest --test-dir $(NATIVE_BUILD) --output-on-failure
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure

clean:
	rm -rf build dist
