#!/usr/bin/env bash
# The page in headless Chromium against the real backend (`brinefold --pipe` on a demo home).
# CTest runs it for one file at a time: bash tests/e2e/page.test.sh BUILD_DIR FILE; without FILE
# it runs every file, one after another.
set -euo pipefail
build="$(cd "${1:?usage: page.test.sh BUILD_DIR [FILE...]}" && pwd)"
shift
cd "$(dirname "$0")/../.."

if [ ! -d node_modules/playwright-core ]; then
  echo "page tests: node_modules/playwright-core is missing; run scripts/setup-deps" >&2
  exit 1
fi

export BRINEFOLD_EXE="$build/Brinefold.app/Contents/MacOS/brinefold"
# Each file runs its own Chromium and backend. (A loop rather than --test-concurrency, which
# Debian 12's Node.js 18 does not know.)
[ $# -gt 0 ] || set -- tests/e2e/page/*.test.js
status=0
for file in "$@"; do
  node --test "$file" || status=1
done
exit "$status"
