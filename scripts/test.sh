#!/usr/bin/env bash
# Checks the formatting, builds everything from scratch in build/test with warnings as errors
# and dpkg-buildflags' hardening (the package test makes the packages of this build) and runs
# every test, the Python module's (pytest) among them; builds the core and the CLI
# without Qt (build/nogui), so that a Qt include in the core fails. Then the same tests run
# again built with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan), and the
# worker's, the CLI's and the window's tests where threads hand jobs over, built with
# ThreadSanitizer (build/tsan); the Python module's tests run in the first build only.
# Before the sanitizers, scripts/build-windows.sh cross-builds for Windows, runs the tests
# under Wine and writes the zips (build/windows).
# VORKAL_SANITIZERS=0 skips the two sanitizer runs, VORKAL_WINDOWS=0 the Windows build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs="$(nproc)"

echo "== Formatting (.clang-format)"
find engine process platform job settings main win cli lib include tests fuzz bench python \
     \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
    xargs -0 clang-format --dry-run --Werror

rm -rf build/test
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
      -DVORKAL_BUILD_PYTHON=ON -DVORKAL_DPKG_BUILDFLAGS=ON
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$jobs"

echo "== The core and the CLI without Qt"
rm -rf build/nogui
cmake -S . -B build/nogui -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
      -DVORKAL_BUILD_GUI=OFF -DVORKAL_BUILD_TESTS=OFF -DVORKAL_BUILD_BENCH=OFF
cmake --build build/nogui --target vorkal_settings vorkal-cli vorkal_shared

if [ "$(id -u)" -eq 0 ] && [ -f /etc/debian_version ]; then
    echo "== The Debian package: lintian, install, a new user's view of it, removal"
    scripts/test-package.sh build/test
else
    echo "== Skipped the Debian package test: it needs root on Debian (it installs and removes the package)"
fi

if [ "${VORKAL_WINDOWS:-1}" = 1 ]; then
    echo "== Windows: cross-built with MinGW-w64, tested under Wine, the zips"
    VORKAL_LINUX_CLI="$PWD/build/test/vorkal-cli" scripts/build-windows.sh
else
    echo "== Skipped the Windows build (VORKAL_WINDOWS=0)"
fi

[ "${VORKAL_SANITIZERS:-1}" = 1 ] || exit 0

# Line tables are all a sanitizer's report needs, and they build faster than full debug
# information; the benchmarks are not run there.
Sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DVORKAL_BUILD_BENCH=OFF)

echo "== The tests under AddressSanitizer and UndefinedBehaviorSanitizer"
rm -rf build/asan
cmake -S . -B build/asan -G Ninja "${Sanitized[@]}" -DVORKAL_SANITIZE=address,undefined
cmake --build build/asan
ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs"

# The tests that pin coded bytes run on one thread; the runs above cover them, and under
# ThreadSanitizer they alone would take minutes.
echo "== The worker's, the CLI's and the window's hand-over tests under ThreadSanitizer"
rm -rf build/tsan
cmake -S . -B build/tsan -G Ninja "${Sanitized[@]}" -DVORKAL_SANITIZE=thread
cmake --build build/tsan --target process_tests cli_tests vorkal-cli ui_tests vorkal
# Qt itself is not built for ThreadSanitizer; its internals are suppressed, our code is not.
QT_NO_GLIB=1 TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/ui/tsan-qt.supp" \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" \
          -R '^(Process|ProcessDeathTest|Lzp|Crc32|Transforms|Cli|CliProcess)\.|^FormMain\.(CompressReopenAndRestore|CloseDuringAJobAsksFirst|DamagedContainerLeavesNothing|ViewChecksTheFileBesideWithoutFreezing)$' \
          -E 'ReproducesTheReferenceContainers|MultiBlockJobsWithEveryTransform|BytesBehindAWholeStream'
