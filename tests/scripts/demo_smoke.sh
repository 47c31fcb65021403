#!/usr/bin/env bash
# scripts/demo starts the demo service and the client; offscreen the client
# must reach its first frame and both must stop cleanly (exit 0) on SIGTERM.
set -euo pipefail
build="$1"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

QUORIX_DEMO_NO_BUILD=1 QUORIX_BUILD_DIR="$build" QT_QPA_PLATFORM=offscreen \
  setsid "$repo/scripts/demo" >"$log" 2>&1 &
demo_pid=$!

for _ in $(seq 1 300); do
  grep -q "first frame shown" "$log" && break
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "first frame shown" "$log"; then
  cat "$log"
  kill -TERM "$demo_pid" 2>/dev/null || true
  echo "FAIL: no first frame"
  exit 1
fi

kill -TERM "$demo_pid"
status=0
wait "$demo_pid" || status=$?
cat "$log"
if ((status != 0)); then
  echo "FAIL: scripts/demo exited with $status"
  exit 1
fi
# Only what scripts/demo started counts: its service keeps its state in
# build/demo-service; other suites run demo services of their own.
leftover="$(pgrep -af "$build/bin/QuorixVezuziVizidu( |\$)|$build/bin/tools/demo_service .*--state-file $repo/build/demo-service/state.json" || true)"
if [[ -n "$leftover" ]]; then
  echo "FAIL: a process was left running: $leftover"
  exit 1
fi
echo "PASS"
