# The two commands of the README:
#   make run    set up, build and start the program (a copy in RUN_DIR)
#   make test   set up, build and run every test (also under the sanitizers)
# Both install missing Debian packages first (scripts/setup-deps).

BUILD      := build
ASAN_BUILD := build-asan
JOBS       := $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build build-asan run test test-quick test-asan bench bench-docs install uninstall screenshot format check-format clean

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

# The book lives beside the executable, so `make run` starts a copy of the
# program in RUN_DIR (by default the directory `make install` uses), where no
# target deletes it, and not the one in the build tree. A book that an
# earlier `make run` left in the build tree moves there first.
RUN_DIR ?= $(HOME)/Agenda
RUN_COPY := $(abspath $(RUN_DIR))/zorva

run: build
	@mkdir -p "$(dir $(RUN_COPY))"
	@if [ ! -e "$(dir $(RUN_COPY))ZORVA.MDF" ] && [ -e $(BUILD)/ZORVA.MDF ] && [ ! -e $(BUILD)/NOREC.REC ]; then \
	  mv -n $(wildcard $(BUILD)/ZORVA.MDF $(BUILD)/ZORVA.MDI $(BUILD)/ZORVA.MEI) "$(dir $(RUN_COPY))" && \
	  echo "The book from $(BUILD)/ now lives in $(dir $(RUN_COPY))"; \
	fi
	@cp $(BUILD)/zorva "$(RUN_COPY).new" && mv -f "$(RUN_COPY).new" "$(RUN_COPY)"
	exec "$(RUN_COPY)"

# Every test, in the normal build and under AddressSanitizer and
# UndefinedBehaviorSanitizer.
# The tests on real shares (two virtual machines each, under software
# emulation) are run apart, and a run that fails is run again up to twice:
# a guest on a busy machine now and then misses its moment. A fault of the
# program shows in every run and still fails.
test: build build-asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE shares
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L shares --repeat until-pass:3
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE no-sanitizer

# The quick tests only, for a developer at work: skips those labelled long.
test-quick: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE long

# The benchmark: a build of its own, its figures into $(BENCH_BUILD)/results
# (benchmark.md, latest.csv, bench.png); no tracked file changes.
# BENCH_SIZES=1000 runs only the sizes listed. The share mode
# (bench/share-bench.sh: sshfs over a delayed link in network namespaces of
# its own, books of BENCH_SHARE_SIZES entries; the program itself is started
# from there too) runs unless BENCH_SHARE=0; it skips, saying why, where it
# cannot run. `make bench-docs` then puts the last run's figures into docs/
# and the README's figures, taken from docs/benchmark.md, into the README.
BENCH_BUILD := build-bench
BENCH_RESULTS := $(BENCH_BUILD)/results
BENCH_SIZES ?=
BENCH_SHARE ?= 1
comma := ,
BENCH_SHARE_SIZES ?= $(if $(BENCH_SIZES),$(BENCH_SIZES),1000$(comma)10000)
BENCH_SHARE_RUNS ?= 10

bench: deps
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAGENDA_BUILD_WINDOW=ON -DAGENDA_BUILD_BENCH=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target agenda_bench agenda_share_run zorva
	rm -rf $(BENCH_RESULTS)/share
ifneq ($(BENCH_SHARE),0)
	bench/share-bench.sh $(BENCH_BUILD)/bench/agenda_share_run $(BENCH_RESULTS)/share $(BENCH_BUILD) $(BENCH_SHARE_SIZES) $(BENCH_SHARE_RUNS) $(BENCH_BUILD)/zorva
endif
	./$(BENCH_BUILD)/bench/agenda_bench --results=$(BENCH_RESULTS) --books=$(BENCH_BUILD) $(if $(BENCH_SIZES),--sizes=$(BENCH_SIZES)) $(if $(filter-out 0,$(BENCH_SHARE)),--share=$(BENCH_RESULTS)/share)
	gnuplot -e "csv='$(BENCH_RESULTS)/latest.csv'; png='$(BENCH_RESULTS)/bench.png'" bench/plot.gp
	@echo "The figures are in $(BENCH_RESULTS)/; make bench-docs puts them into docs/ and the README."

# The last run's figures into docs/ (benchmark.md between its marks, the
# sections after them stay; bench.csv, bench.png), and the README's figures,
# between its marks in "How fast", from docs/benchmark.md.
bench-docs:
	@test -f $(BENCH_RESULTS)/benchmark.md -a -f $(BENCH_RESULTS)/bench.png || { echo "No run in $(BENCH_RESULTS)/: make bench first." >&2; exit 1; }
	bench/refresh-docs.py $(BENCH_RESULTS) docs README.md

# Installing like a desktop program: the executable into BOOK_DIR, where its
# book will live (a shared directory for a shared book), the menu entry and
# the icon under PREFIX; DESTDIR is honoured. `make uninstall` removes what
# the last install put in place, never the book.
PREFIX   ?= $(HOME)/.local
BOOK_DIR ?= $(HOME)/Agenda

install: build
	@cmake -S . -B $(BUILD) -DAGENDA_BOOK_DIR="$(abspath $(BOOK_DIR))" >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	cmake -DMANIFEST=$(BUILD)/install_manifest.txt -P packaging/uninstall.cmake

# The window after a day's use, for the README: docs/screenshot.png.
screenshot: build
	ctest --test-dir $(BUILD) --output-on-failure -R '^e2e_a_days_use$$'
	cp $(BUILD)/e2e-artifacts/a_days_use/window.png docs/screenshot.png

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails when a tracked C++ file is not as make format leaves it.
check-format: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

# The build trees go, but never a book: ZORVA.* files beside an executable
# there (someone started it by hand) stay where they are.
clean:
	@for dir in $(BUILD) $(ASAN_BUILD); do \
	  [ -d "$$dir" ] || continue; \
	  find "$$dir" -mindepth 1 -maxdepth 1 ! -name 'ZORVA.*' -exec rm -rf {} +; \
	  if ls "$$dir"/ZORVA.* >/dev/null 2>&1; then echo "Kept the book in $$dir/"; else rmdir "$$dir"; fi; \
	done
