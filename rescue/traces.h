// The traces of an earlier clean of the disk, so that a run after one that was refused,
// crashed or killed still finds the registry entries that start a file it neutralised.
// Only the rescue's journal (rescue/journal.h) names such a file; its entry is a trace
// while the file's place still holds what the neutralisation left: an empty folder of the
// file's name, or, from a neutralisation that was stopped, the file itself moved aside as
// "NAME.~ak" / "NAME.N.~ak" (the same file: its inode and size are the journal's). Linux
// only.
#pragma once

#include <string>
#include <vector>

#include "rescue/journal.h"

namespace sk::offline {

struct CTrace {
  std::string linuxPath; // where the file was
  std::string what;      // which trace it is
};

// The entries of `journal` whose place below `root` still holds its trace. No link is
// followed.
std::vector<CTrace> FindTraces(const std::string& root, const std::vector<CJournalEntry>& journal);

} // namespace sk::offline
