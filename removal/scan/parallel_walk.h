// The console scanner's walk over several roots. Each worker is one CScanRun with its own
// check state (family of its last match, counters, rows); what the workers show reaches
// the caller's view through one lock, a whole event at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "removal/scan/run_view.h"
#include "removal/scan/scan_run.h"

namespace sk {

struct CWalkTotals {
  int64_t nFiles = 0;       // entries examined (opened or failed)
  int64_t nFound = 0;       // matched files
  int64_t nCleaned = 0;     // of them, neutralised or deleted now
  bool bNeedReboot = false; // a removal was scheduled for the next restart
};

// Walks each root (a folder or a single file) in `mode`. nThreads 1: on the calling thread, in the one-thread order;
// more: that many worker threads (the calling thread waits for them) take folders from one queue, each file examined by
// exactly one of them, each with its own check state; rows arrive whole, the counters as the run's totals, in no fixed
// order, and a worker's status lines and file counts up to 128 files late. In clean mode no two workers clean a file
// at the same time.
// A view sees whole events one at a time: with more threads every call into `view` is made under one lock held by
// the walker; on one thread the calling thread makes them all.
// Stops early when g_bStop is set. pFilter may be null. bDeleteNotesInScan false: in scan mode a ransom note
// is reported (ENoteAction::kFound) and left in place. No closing message is shown: the caller ends the run.
CWalkTotals WalkRoots(const std::vector<std::string>& roots, int32_t mode, int nThreads, IRunView& view,
                      IRegistryCleaner* pRegistry, const IWalkFilter* pFilter, bool bDeleteNotesInScan);
// The same with the workers' options as given (pFilter, bDeleteNotesInScan, bExamineAll,
// pMatchSink); each worker has its own state, and the walk's own fields are its own.
CWalkTotals WalkRoots(const std::vector<std::string>& roots, int32_t mode, int nThreads, IRunView& view,
                      IRegistryCleaner* pRegistry, const CRunOptions& options);

} // namespace sk
