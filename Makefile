# make run   - build and start the recorder on a fresh host board with its front panel
# make test  - build and run the whole suite (also under ASan and UBSan)
BUILD     ?= build
SAN_BUILD ?= build-san
JOBS      ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: all deps build build-san run test bench clean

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

run: build
	sim/run --build $(BUILD)

test: build build-san
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure $(CTEST_ARGS)
	cd $(SAN_BUILD) && ctest -j $(JOBS) --output-on-failure $(CTEST_ARGS)

# Each bench prints its ratios as counters; the idle one starts a board itself.
BENCHES = scheduler capture mp3m_encode sqlite
bench: build
	for b in $(BENCHES); do sim/sandbox --bin $(BUILD)/sim --discard -- $(CURDIR)/$(BUILD)/bench/bench_$$b || exit 1; done
	$(BUILD)/bench/bench_idle

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
