#!/bin/sh
# Runs idbench beside write_limits and prints what its figures mean; see --help.
exec "$(dirname "$0")/python" -m harness.commands.run "$@"
