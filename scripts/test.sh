#!/usr/bin/env bash
# Builds everything and runs every test: native (optimised and sanitized), the Windows
# suites and end-to-end scenarios under Wine (64-bit, and the x86 build's engine,
# restart-time, registry and service suites on Wine's 32-bit side), and a bounded fuzzing run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
# The house format first: a file clang-format would change fails the run.
status=0
bash scripts/check-format.sh || status=1
bash scripts/build.sh native asan win32 win32-x86 fuzz msi

jobs=$(nproc)
ctest --test-dir build/native --output-on-failure -j "$jobs" || status=1
ctest --test-dir build/asan --output-on-failure -j "$jobs" || status=1

source scripts/wine-env.sh
wine_up
trap wine_down EXIT
# The Windows suites share one prefix and one wineserver; they stage their own state
# under unique names, so they may run side by side.
ctest --test-dir build/win32 --output-on-failure -j "$jobs" || status=1
# The x86 build with the 32-bit loader in the same prefix, after the 64-bit suites (among
# them the registry suite, whose redirection case only has work to do on the 32-bit side): both
# use the real service and mutex names, and each run's locks hold only inside it. The suites
# run there carry the label x86 (X86 in their sk_add_gtest).
ctest --test-dir build/win32-x86 --output-on-failure -j "$jobs" -L x86 || status=1
# The packages' silent install and uninstall, after every suite that uses the service.
bash tests/e2e/msi/msi_test.sh build/msi || status=1
# The release (scripts/build.sh release): bundles, .deb install, reproducibility, signing.
bash tests/packaging/release_test.sh || status=1

bash scripts/fuzz.sh --fixed || status=1
exit $status
