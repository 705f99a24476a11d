#!/usr/bin/env bash
# Installs what is missing (build tools and the test servers), builds, and runs
# the whole test suite through ctest. The servers are started and stopped by
# the tests themselves on loopback ports.
#
# Then scripts/package.sh builds a release and its Debian package, and
# tests/package_test.sh checks it (fields, files, an install into a scratch
# root).
#
# Then the whole suite runs again in an AddressSanitizer + UndefinedBehavior-
# Sanitizer build (build-asan): any report ends the program under test and so
# fails its test. Qt is not built with the sanitizers and has needed no
# suppression so far; tests/lsan.supp holds the one leak of a system library
# (libdbus, under the drag tests on Xvfb). FERROW_SKIP_ASAN=1 skips this part.
#
# Then each fuzz target of fuzz/ runs for a short while (scripts/fuzz.sh, 20
# seconds each unless FERROW_FUZZ_SECONDS says otherwise): a crash, a
# sanitizer report or a broken property fails the run. FERROW_SKIP_FUZZ=1
# skips this part.
#
# Last, the threading tests run again in a ThreadSanitizer build (build-tsan):
# the platform's threads, messages and sockets, the batch (scheduler,
# workers, `ferrow-cli go`), the log panes that engine threads write to, the
# window's handling of the engine's messages (a batch run from the window,
# Delete and closing while it runs), and the interactive connection's one
# operation at a time.
# Any report fails the run; tests/tsan.supp holds the few known false
# positives inside Qt, which is not built with the sanitizer. FERROW_SKIP_TSAN=1
# skips this part.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --test
"$root/scripts/build.sh" "$root/build"
cd "$root/build"
ctest --output-on-failure -j2 --timeout 600

echo "=== The Debian package: a release build, packed and checked ==="
"$root/scripts/package.sh" "$root/build-release"
"$root/tests/package_test.sh" "$root"/build-release/ferrow_*.deb

if [[ ${FERROW_SKIP_ASAN:-0} != 1 ]]; then
  echo "=== AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite ==="
  asan=$root/build-asan
  cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROW_ASAN=ON >/dev/null
  cmake --build "$asan" -j"$(nproc)"
  # Children (ferrow-cli run by the tests) inherit these: a report there
  # changes the exit status the test checks.
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1" \
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir "$asan" --output-on-failure -j2 --timeout 900
fi

if [[ ${FERROW_SKIP_FUZZ:-0} != 1 ]]; then
  echo "=== Fuzz targets, ${FERROW_FUZZ_SECONDS:-20} seconds each ==="
  "$root/scripts/fuzz.sh" "${FERROW_FUZZ_SECONDS:-20}"
fi

[[ ${FERROW_SKIP_TSAN:-0} == 1 ]] && exit 0
echo "=== ThreadSanitizer: platform, batch, log-pane and window threading tests ==="
tsan=$root/build-tsan
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROW_TSAN=ON >/dev/null
cmake --build "$tsan" -j"$(nproc)" --target platform_tests batch_tests ferrow-cli ferrow gui_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
"$tsan/tests/platform_tests"
"$tsan/tests/batch_tests"
# Qt Test's own watchdog thread and Qt's widget internals are not instrumented
# and report false positives; our code, which is, is still checked.
# The log panes take lines from worker threads; the window answers the
# engine's messages while the batch runs and while Delete and closing wait;
# the interactive client's waits let other events in, none of which may start
# a second operation on it or free it under the one that runs.
for class in LogPaneTest QueueTreeTest BatchWindowTest OneOperationTest RemoteViewTest; do
  TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" QT_QPA_PLATFORM=offscreen \
    "$tsan/tests/gui_tests" "$class"
done
