# Wraps CMake. `make run` builds and starts the program, `make test` builds
# and runs every test. Both install missing Debian packages first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
PACKAGES   := cmake g++ make pkg-config qtbase5-dev libhidapi-dev fonts-dejavu-core
FUZZ_PACKAGES := clang libclang-rt-14-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps fuzz-deps install-missing configure build run test test-asan fuzz bench clean

deps:
	@$(MAKE) --no-print-directory install-missing WANTED="$(PACKAGES)"

fuzz-deps:
	@$(MAKE) --no-print-directory install-missing WANTED="$(PACKAGES) $(FUZZ_PACKAGES)"

install-missing:
	@missing=""; for p in $(WANTED); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and its mapper script: no test, benchmark or tool.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target n64driver mapper
	./$(BUILD)/bin/n64driver

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The non-GUI tests again under AddressSanitizer and UndefinedBehaviorSanitizer;
# ASAN_GUI=ON adds the widgets and the GUI tests (as CI runs it).
ASAN_GUI ?= OFF
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DN64_SANITIZE=ON -DN64_BUILD_GUI=$(ASAN_GUI)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# Fuzzes the script engine for FUZZ_SECONDS; inputs that crash it are kept in
# tests/script/fuzz-regressions/, which test_script_fuzz_regressions replays.
# The seeds in fuzz/seeds/ are recipes (fuzz/recipe.h) for scripts of up to
# 1 MiB built from a repeated fragment. Such a script may take seconds under
# the sanitizers and its machine up to its 256 MiB limit, hence the time and
# memory allowed per input.
FUZZ_BUILD   ?= build-sq-fuzz
FUZZ_SECONDS ?= 60
fuzz: fuzz-deps
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target script_fuzz
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/seeds
	find tests/script/conformance -name '*.nut' -exec cp {} $(FUZZ_BUILD)/seeds/ \;
	cp fuzz/seeds/* $(FUZZ_BUILD)/seeds/
	$(FUZZ_BUILD)/script_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=30 -rss_limit_mb=3072 \
	  -max_len=4096 -dict=fuzz/squirrel.dict -artifact_prefix=tests/script/fuzz-regressions/ \
	  $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/seeds
