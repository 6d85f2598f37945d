// The Windows-only steps of a scan or clean command that surround the walk: the memory
// check, the auto-start and worm-service cleanup, and the registry scan that a clean-mode
// match sets off. The Linux build has none of them.
#pragma once

#include <cstdint>

#include "removal/scan/run_view.h"

namespace sk {
class CScanRun;
}

namespace sk::cli {

// Runs what the window's scan (mode 0) or clean (mode 1) command runs before it starts
// the walk, in the same order and with the same pass counts.
void RunStepsBeforeWalk(CScanRun& run, int32_t mode);
// The registry scan for matched files, or null where there is none.
// The registry scan for matched files, or null where there is none. What it deletes is
// reported to `view`; the scan runs on the thread of the check that matched, so the view
// must take calls from there.
IRegistryCleaner* RegistryCleaner(IRunView& view);
// Prepares the process for a run (platform family, privileges). Nothing on Linux.
void PrepareProcess();

} // namespace sk::cli
