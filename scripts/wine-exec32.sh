#!/usr/bin/env bash
# Runs one 32-bit Windows program under the test run's Wine prefix with Wine's 32-bit
# loader (the prefix is a WoW64 one); used as the cross-compiling emulator of the
# win32-x86 build tree.
source "$(dirname "$0")/wine-env.sh"
exec "$SK_WINE32" "$@"
