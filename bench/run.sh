#!/bin/sh
# Runs idbench beside write_limits and prints what its figures mean; see --help.
# The bench itself is bench/bench.py, on Python 3's standard library alone.
if ! command -v python3 >/dev/null 2>&1; then
  echo "bench/run.sh: needs python3 (on Debian: tools/install-deps bench)" >&2
  exit 2
fi
exec python3 "$(dirname "$0")/bench.py" "$@"
