#!/usr/bin/env bash
# The page in headless Chromium against the real backend (`brinefold --pipe` on a demo home).
# CTest runs it as: bash tests/e2e/page.test.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: page.test.sh BUILD_DIR}" && pwd)"
cd "$(dirname "$0")/../.."

if [ ! -d node_modules/playwright-core ]; then
  echo "page tests: node_modules/playwright-core is missing; run scripts/setup-deps" >&2
  exit 1
fi

export BRINEFOLD_EXE="$build/Brinefold.app/Contents/MacOS/brinefold"
# One test file at a time: each runs its own Chromium and backend, and the machine has two cores.
# (A loop rather than --test-concurrency, which Debian 12's Node.js 18 does not know.)
status=0
for file in tests/e2e/page/*.test.js; do
  node --test "$file" || status=1
done
exit "$status"
