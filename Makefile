# make run   - build the recorder and the board's programs (no tests) and start
#              them on a fresh host board with its front panel; ARGS="..." are
#              sim/run's options for the board (sim/run --help); the board's
#              network has a DHCP server (ARGS=--no-dhcp-server: none)
# make test  - build and run the whole suite (also under ASan and UBSan)
# make arm   - build the ARM board's recorder (cross compiler and armel sysroot)
# make test-arm - the ARM build's unit tests under the emulator (part of make test)
# make fuzz  - build the fuzz targets with clang's fuzzing engine and run each
#              for FUZZ_SECONDS (FUZZ_JOBS at once; FUZZ_TARGETS to choose)
BUILD     ?= build
SAN_BUILD ?= build-san
ARM_BUILD ?= build-arm
ARM_TEST_BUILD ?= build-arm-test
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TARGETS ?=
ARM_TOOLCHAIN = $(CURDIR)/cmake/arm-linux-gnueabi.cmake
JOBS      ?= $(shell nproc)
# The plain tree's tests mostly wait on their boards (audio in real time,
# start-ups), so half as many again run as there are jobs. Under the
# sanitizers a fast board clock's encoding and the unit tests that race a
# running clock need their cores, and so do the ARM tests under the
# emulator: one test per job there.
TEST_JOBS ?= $(shell echo $$(($(JOBS) + $(JOBS) / 2)))
CTEST_ARGS ?=
ARGS ?=

.PHONY: all deps build build-san arm test-arm run test bench fuzz clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DBOARD=host

$(SAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(SAN_BUILD) -DBOARD=host -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build-san: deps $(SAN_BUILD)/CMakeCache.txt
	cmake --build $(SAN_BUILD) -j $(JOBS)

$(ARM_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ARM_BUILD) -DBOARD=target -DCMAKE_TOOLCHAIN_FILE=$(ARM_TOOLCHAIN)

arm: deps $(ARM_BUILD)/CMakeCache.txt
	cmake --build $(ARM_BUILD) -j $(JOBS)

# ARM unit tests under the emulator; their boards run the PC build's programs.
# They link the units the ARM build compiled (same compiler, same flags).
$(ARM_TEST_BUILD)/CMakeCache.txt: | deps $(ARM_BUILD)/CMakeCache.txt
	cmake -S . -B $(ARM_TEST_BUILD) -DBOARD=host -DCMAKE_TOOLCHAIN_FILE=$(ARM_TOOLCHAIN) \
	    -DARM_SYSROOT=$(abspath $(ARM_BUILD))/sysroot -DHOSTBOARD_TOOLS=$(abspath $(BUILD))/sim \
	    -DUNITS_TREE=$(abspath $(ARM_BUILD))

test-arm: arm build $(ARM_TEST_BUILD)/CMakeCache.txt
	cmake --build $(ARM_TEST_BUILD) -j $(JOBS)
	cd $(ARM_TEST_BUILD) && ctest -j $(JOBS) --output-on-failure $(CTEST_ARGS)

$(FUZZ_BUILD)/CMakeCache.txt: | deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DBOARD=host -DFUZZ=ON

fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target board_programs
	sim/run --build $(BUILD) --dhcp-server $(ARGS)

test: build build-san
	cd $(BUILD) && ctest -j $(TEST_JOBS) --output-on-failure $(CTEST_ARGS)
	cd $(SAN_BUILD) && ctest -j $(JOBS) --output-on-failure $(CTEST_ARGS)
	@if command -v arm-linux-gnueabi-g++ >/dev/null && command -v qemu-arm-static >/dev/null; then \
	    $(MAKE) test-arm; else echo "no ARM cross compiler or emulator: ARM tests skipped"; fi

# Each bench checks the work it timed and prints its ratios with their
# limits; every bench runs, and a failed check or a ratio over its limit
# fails the whole. The idle and board ones start boards themselves.
BENCHES = scheduler capture mp3m_encode sqlite mad_play browser usb_export
bench: build
	@rc=0; for b in $(BENCHES); do \
	    sim/sandbox --bin $(BUILD)/sim --discard -- $(CURDIR)/$(BUILD)/bench/bench_$$b || rc=1; done; \
	for b in idle board; do $(BUILD)/bench/bench_$$b || rc=1; done; exit $$rc

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(ARM_BUILD) $(ARM_TEST_BUILD) $(FUZZ_BUILD)
