#!/bin/bash
# Installs what is missing, builds Calyx and runs every test:
#   1. the formatting and lint checks (clang-format, clang-tidy, the dependency
#      rules between the library folders),
#   2. the unit, widget, tutorial and end-to-end tests, and the header check, in
#      the Release build a user makes, with warnings as errors (build/),
#   3. a program built against an installed Calyx (tests/consumer/),
#   4. the API documentation, without warnings (doxygen),
#   5. the same tests built with AddressSanitizer and UBSan (build-asan/),
#   6. a short run of every fuzzer (build-fuzz/, clang with libFuzzer).
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh

calyx_install_packages

echo "== formatting (clang-format)"
calyx_sources '*.cpp' '*.h' | xargs -d '\n' clang-format-14 --dry-run --Werror

echo "== build and test"
calyx_build build -DCMAKE_BUILD_TYPE=Release -DCALYX_WERROR=ON
ctest --test-dir build --output-on-failure -j2

echo "== lint (clang-tidy) and dependency rules"
bash tools/lint.sh build
bash tools/check_dependencies.sh

echo "== consumer project against an installed Calyx"
bash tests/consumer/run.sh build

echo "== API documentation (doxygen)"
doxygen docs/Doxyfile

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
calyx_build build-asan -DCMAKE_BUILD_TYPE=Debug -DCALYX_WERROR=ON -DCALYX_SANITIZE=ON \
    -DCALYX_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j2

echo "== fuzzing smoke run"
CC=clang-14 CXX=clang++-14 calyx_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALYX_WERROR=ON \
    -DCALYX_FUZZ=ON -DCALYX_BUILD_GUI=OFF -DCALYX_BUILD_TESTS=OFF -DCALYX_BUILD_BENCH=OFF
bash fuzz/run.sh build-fuzz 30

echo "== all tests passed"
