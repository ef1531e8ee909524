#!/usr/bin/env bash
# Every check of the tree, in named stages; with no argument all of them run, in this order:
#   format    the formatting (.clang-format)
#   build     everything from scratch in build/test, warnings as errors, dpkg-buildflags'
#             hardening, and every test (the Python module's with pytest among them)
#   nogui     the core and the CLI without Qt (build/nogui), so that a Qt include there fails
#   package   the Debian packages of build/test, twice from two folders (as root on Debian)
#   windows   scripts/build-windows.sh: cross-built for Windows, tested under Wine, the zips
#   web       scripts/test-web.sh: the browser page built with emscripten and tested in headless
#             Chromium; only when named or with VORKAL_WEB=1, since emscripten first builds its
#             C and C++ libraries, which takes longer than all the other stages together
#   asan      the tests again with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan)
#   tsan      the tests labelled "threads", where threads hand work over, with
#             ThreadSanitizer (build/tsan)
# Named stages run alone: `scripts/test.sh windows asan`. VORKAL_SANITIZERS=0 leaves out asan
# and tsan, VORKAL_WINDOWS=0 leaves out windows, when no stage is named.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
Stages=(format build nogui package windows web asan tsan)

stage_format() {
    find engine process platform job settings window main win web cli lib include tests fuzz bench python \
         \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
        xargs -0 clang-format --dry-run --Werror
}

stage_build() {
    rm -rf build/test
    # Configured as the package test configures it, which then has nothing left to build.
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
          -DCMAKE_INSTALL_PREFIX=/usr -DVORKAL_BUILD_PYTHON=ON -DVORKAL_DPKG_BUILDFLAGS=ON
    cmake --build build/test
    ctest --test-dir build/test --output-on-failure -j "$jobs"
}

stage_nogui() {
    rm -rf build/nogui
    # Only whether it builds matters here, and unoptimised it builds in about half the time.
    cmake -S . -B build/nogui -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O0 \
          -DCMAKE_C_FLAGS_RELEASE=-O0 -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
          -DVORKAL_BUILD_GUI=OFF -DVORKAL_BUILD_TESTS=OFF -DVORKAL_BUILD_BENCH=OFF
    cmake --build build/nogui --target vorkal_settings vorkal-cli vorkal_shared
}

stage_package() {
    if [ "$(id -u)" -ne 0 ] || [ ! -f /etc/debian_version ]; then
        echo "Skipped: the package test needs root on Debian (it installs and removes the packages)"
        return
    fi
    scripts/test-package.sh build/test
}

stage_windows() {
    # The Linux CLI the Windows one is compared with: the one built here, when there is one.
    if [ -x build/test/vorkal-cli ]; then
        VORKAL_LINUX_CLI="$PWD/build/test/vorkal-cli" scripts/build-windows.sh
    else
        scripts/build-windows.sh
    fi
}

stage_web() {
    if [ -x build/test/vorkal-cli ]; then
        VORKAL_LINUX_CLI="$PWD/build/test/vorkal-cli" scripts/test-web.sh
    else
        scripts/test-web.sh
    fi
}

# Line tables are all a sanitizer's report needs, and they build faster than full debug
# information; the benchmarks are not run there.
Sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DVORKAL_BUILD_BENCH=OFF)

stage_asan() {
    rm -rf build/asan
    cmake -S . -B build/asan -G Ninja "${Sanitized[@]}" -DVORKAL_SANITIZE=address,undefined
    cmake --build build/asan
    ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build/asan --output-on-failure -j "$jobs"
}

stage_tsan() {
    rm -rf build/tsan
    cmake -S . -B build/tsan -G Ninja "${Sanitized[@]}" -DVORKAL_SANITIZE=thread
    cmake --build build/tsan --target process_tests cli_tests vorkal-cli ui_tests vorkal window_tests
    # Qt itself is not built for ThreadSanitizer; its internals are suppressed, our code is not.
    QT_NO_GLIB=1 TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/ui/tsan-qt.supp" \
        ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L '^threads$' --no-tests=error
}

Chosen=("$@")
if [ ${#Chosen[@]} -eq 0 ]; then
    for Stage in "${Stages[@]}"; do
        case "$Stage" in
            windows) [ "${VORKAL_WINDOWS:-1}" = 1 ] || { echo "== Skipped windows (VORKAL_WINDOWS=0)"; continue; } ;;
            web) [ "${VORKAL_WEB:-0}" = 1 ] || { echo "== Skipped web (run it with VORKAL_WEB=1)"; continue; } ;;
            asan|tsan) [ "${VORKAL_SANITIZERS:-1}" = 1 ] || { echo "== Skipped $Stage (VORKAL_SANITIZERS=0)"; continue; } ;;
        esac
        Chosen+=("$Stage")
    done
fi
for Stage in "${Chosen[@]}"; do
    [[ " ${Stages[*]} " == *" $Stage "* ]] || { echo "test.sh: no stage '$Stage'; the stages: ${Stages[*]}" >&2; exit 2; }
done

scripts/deps.sh
Times=()
for Stage in "${Chosen[@]}"; do
    echo "== $Stage"
    Started=$SECONDS
    "stage_$Stage"
    Times+=("$Stage $((SECONDS - Started)) s")
    echo "== $Stage passed in $((SECONDS - Started)) s"
done
Summary=$(printf '%s, ' "${Times[@]}")
echo "== Passed: ${Summary%, }"
