# make run: install what is missing, build, start Halcyra.
# make test: the same, then the package check and every test suite.
JOBS ?= $(shell nproc)

.PHONY: deps configure build check-deps run test test-asan bench bench-kill clean install uninstall

deps:
	@tools/install-deps

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

# Every system file the build read must come from a package tools/install-deps brings.
check-deps: build
	@tools/check-deps build/default

run: build
	@./build/default/app/Halcyra

test: check-deps
	@tools/run-tests default

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@tools/run-tests asan

# make bench: every benchmark; fails when one fails or prints "NOT met". BENCH_FILTER=regex runs a subset,
# BENCH_AUDIO_SECONDS=n shortens the audio-under-load run.
bench: build
	@bench/run build/default
	@$(MAKE) --no-print-directory bench-kill

# The crash test at full length: every kind of stored write killed 200 times (make test runs a few kills).
KILL_RUNS ?= 200
bench-kill: build
	@VESTARI_KILL_RUNS=$(KILL_RUNS) ./build/default/test_durability --gtest_filter='EveryKind/StoredFileKillTest.*'

clean:
	rm -rf build

# make install [PREFIX=/usr/local]: Halcyra and its helpers in PREFIX/lib/vestari, bin/Halcyra, the desktop
# entry, icon and metainfo. make uninstall removes what the last install wrote. Neither builds: make build
# first, as yourself, then sudo make install (a build run by root would leave root's files in your build folder).
PREFIX ?= /usr/local
install:
	@tools/install-check build/default "$(DESTDIR)$(PREFIX)"
	@cmake --install build/default --prefix "$(PREFIX)"; status=$$?; tools/install-check --owned build/default; exit $$status

uninstall:
	@tools/install-check --manifest build/default
	@cmake -DMANIFEST="$(CURDIR)/build/default/install_manifest.txt" -P cmake/Uninstall.cmake

# make fuzz: the libFuzzer targets (clang, ASan + UBSan), each run FUZZ_RUNS times from its seed corpus.
FUZZ_RUNS ?= 20000
.PHONY: fuzz
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS) --target vestari_fuzzers
	@fuzz/run build/fuzz $(FUZZ_RUNS)
