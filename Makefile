# The two commands of the README:
#   make run    set up, build and start the program
#   make test   set up, build and run every test (also under the sanitizers)
# Both install missing Debian packages first (scripts/setup-deps).

BUILD      := build
ASAN_BUILD := build-asan
JOBS       := $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build build-asan run test test-quick test-asan bench format clean

all: build

deps:
	@scripts/setup-deps

$(BUILD)/CMakeCache.txt: | deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt: | deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DAGENDA_SANITIZE=ON $(CMAKE_ARGS) >/dev/null

build-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zorva

# Every test, in the normal build and under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test: build build-asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE no-sanitizer

# The quick tests only, for a developer at work: skips those labelled long.
test-quick: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE long

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
