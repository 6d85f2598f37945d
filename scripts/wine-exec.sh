#!/usr/bin/env bash
# Runs one Windows program under the test run's Wine prefix; used as the cross-compiling
# emulator of the win32 build tree, so ctest runs the Windows test suites through it.
source "$(dirname "$0")/wine-env.sh"
exec "$SK_WINE" "$@"
