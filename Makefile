# Entry points: `make demo` runs the main job, `make test` runs every suite.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure configure-asan configure-fuzz build build-asan test test-cpp test-asan \
  test-js lint demo package portable-roots test-portable test-portable-cached fuzz bench format clean

all: build

deps:
	scripts/install-deps

# One rule configures each build tree, once a run, for every target that builds in it. The
# benchmarks are built (not run) with everything else, so a change that breaks them fails CI.
configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DVORNIC_BENCH=ON $(CMAKE_FLAGS) >/dev/null

configure-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVORNIC_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null

configure-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVORNIC_FUZZ=ON >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-asan: configure-asan
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-js: build
	node --test tests/js/

# clang-format in check mode and clang-tidy over the build's compile commands.
lint: build
	JOBS=$(JOBS) scripts/lint $(BUILD)

test: test-cpp test-js test-portable-cached test-asan lint

demo: build
	scripts/demo $(SNAPSHOT)

# One npm tarball per addon, and one for the widget, in dist/, for `npm install` by the desktop
# application: cmake/Packages.cmake says what each holds, and the `packaged` target builds only that.
pack = cmake --build $(BUILD) -j $(JOBS) --target packaged && scripts/package --build $(BUILD) --out dist
package: configure
	$(pack)

# The packages in other Debian systems: minimal roots made once with debootstrap and kept in
# ~/.cache/vornic/roots with GTK 3 and gtk-layer-shell (widget-host-desktop takes them from the
# system; GTK's settings service wants a session bus, which minbase lacks: dbus-user-session, with
# dbus named too, as debootstrap picks none of the system buses its dependencies offer), and the
# display servers `widget-host desktop` is tried on there: Xvfb, and sway's headless backend
# (wlroots before 0.14 draws with GL only: Mesa's software drivers). Each runs every export under
# the official Node builds (needs root). A root made before a package joined the list gets it
# installed.
PORTABLE_ROOTS ?= bullseye trixie
ROOTS_CACHE ?= $(HOME)/.cache/vornic/roots
ROOT_PACKAGES := libatomic1 libgtk-layer-shell0 dbus dbus-user-session xvfb sway libgl1-mesa-dri libegl-mesa0
comma := ,
empty :=
space := $(empty) $(empty)
portable-roots:
	@for suite in $(PORTABLE_ROOTS); do \
	  root=$(ROOTS_CACHE)/$$suite; \
	  gtk=libgtk-3-0t64; [ $$suite = bullseye ] && gtk=libgtk-3-0; \
	  if [ ! -d $$root ]; then \
	    rm -rf $$root.tmp && mkdir -p $(ROOTS_CACHE) && \
	    debootstrap --variant=minbase --include=$$gtk,$(subst $(space),$(comma),$(ROOT_PACKAGES)) $$suite $$root.tmp http://deb.debian.org/debian >/dev/null && \
	    mv $$root.tmp $$root || exit 1; \
	  elif ! chroot $$root dpkg-query -W $$gtk $(ROOT_PACKAGES) >/dev/null 2>&1; then \
	    chroot $$root sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$gtk $(ROOT_PACKAGES)" >/dev/null || exit 1; \
	  fi; \
	done

test-portable: portable-roots
	@$(MAKE) --no-print-directory test-portable-cached

# The same check inside make test, in the roots this machine already has: making them takes 11-13
# minutes each, more than a test run can spend, so a machine without them (or a user who may not
# chroot) skips it and says so.
test-portable-cached: build
	@roots=(); for suite in $(PORTABLE_ROOTS); do [ -d $(ROOTS_CACHE)/$$suite ] && roots+=($$suite); done; \
	if [ "$$(id -u)" != 0 ] || [ $${#roots[@]} = 0 ]; then \
	  echo "test-portable: skipped; it needs root and the Debian roots that 'sudo make test-portable' makes"; \
	  exit 0; \
	fi; \
	{ $(pack); } >/dev/null || exit 1; \
	status=0; for suite in "$${roots[@]}"; do \
	  scripts/portable-check --root $(ROOTS_CACHE)/$$suite --dist dist || status=1; \
	done; exit $$status

fuzz: configure-fuzz
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	scripts/run-fuzzers build-fuzz

# The benchmarks run from the very build the tests use, so CI compiles them with the same flags.
bench: build
	scripts/run-benchmarks $(BUILD)

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz dist
