#!/usr/bin/env bash
# The test suite under AddressSanitizer + UndefinedBehaviorSanitizer (everything), then
# under ThreadSanitizer (the tests whose code runs threads: the client's stream threads,
# byte counter and monitor, the server, and the watcher's measurement, HTTP side and
# notification channels). Any report fails the stage, also one from a client or server
# binary that a test starts as a child: AddressSanitizer and ThreadSanitizer write every
# report to a file under the log directory, so a child's report counts even where the test
# only checks that the child failed. GCC's
# UndefinedBehaviorSanitizer ignores log_path next to AddressSanitizer; its reports go to
# standard error and end the process with status 77, which no test expects.
set -euo pipefail
cd "$(dirname "$0")/../.."

rapporti=$(mktemp -d)
trap 'rm -rf "$rapporti"' EXIT
comuni="halt_on_error=1:print_stacktrace=1:exitcode=77"
export ASAN_OPTIONS="$comuni:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:log_path=$rapporti/asan"
export UBSAN_OPTIONS="$comuni"
export LSAN_OPTIONS="log_path=$rapporti/lsan"
export TSAN_OPTIONS="$comuni:second_deadlock_stack=1:log_path=$rapporti/tsan:suppressions=$PWD/tests/tsan.supp"
# Sanitized code runs several times slower; tests stretch their time bounds' slack by this.
export ZORAREZO_TEST_LENTEZZA=4

# shellcheck source=scripts/stadi/passi.sh
source scripts/stadi/passi.sh sanitizers

# Reports written so far, shown in full; true when there were none.
# shellcheck disable=SC2317  # called through passo, which shellcheck does not follow
senza_rapporti() {
  local trovati=("$rapporti"/*)
  [ -e "${trovati[0]}" ] || return 0
  for f in "${trovati[@]}"; do
    echo "--- $(basename "$f")" >&2
    cat "$f" >&2
  done
  rm -f "$rapporti"/*
  return 1
}

# On kernels with more mmap randomisation than this ThreadSanitizer knows, it stops with
# "unexpected memory mapping"; without address randomisation it runs.
senza_aslr=()
tsan_prova() {
  local dir
  dir=$(mktemp -d)
  printf 'int main(){return 0;}\n' >"$dir/p.cpp"
  g++ -fsanitize=thread "$dir/p.cpp" -o "$dir/p" && TSAN_OPTIONS='' "$dir/p" >/dev/null 2>&1
  local r=$?
  rm -rf "$dir"
  return $r
}

cmake --preset asan >/dev/null
passo "asan build" cmake --build --preset asan -j "$(nproc)"
# The network-namespace bed measures speed across a shaped link; it has a stage of its own.
passo "asan tests" ctest --preset asan -j "$(nproc)" --timeout 300 -LE netns
passo "asan reports" senza_rapporti

tsan_bersagli=(
  unita_monitor integrazione_grezzo_tcp integrazione_trasferimento_http
  integrazione_fine_a_fine integrazione_sequenza_http server_unita server_integrazione
  sorveglianza_misura sorveglianza_http sorveglianza_notifiche zorarezo zorarezo-server
)
cmake --preset tsan >/dev/null
passo "tsan build" cmake --build --preset tsan -j "$(nproc)" --target "${tsan_bersagli[@]}"
if ! tsan_prova; then
  echo "sanitizers: ThreadSanitizer needs address randomisation off here" >&2
  senza_aslr=(setarch "$(uname -m)" -R)
fi
# The tests of the executables built above, and only those, less those labelled
# senza_tsan where they are defined (tests/*/CMakeLists.txt, each label with its reason):
# they measure speed, not what the threads share, and the main stage and the ASan run
# above keep them.
passo "tsan tests" "${senza_aslr[@]}" ctest --preset tsan -j "$(nproc)" --timeout 300 \
  -LE '^(netns|senza_tsan)$' -E '_NOT_BUILT$'
passo "tsan reports" senza_rapporti

exit $esito
