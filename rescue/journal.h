// The rescue's journal on the disk: one line for each file the clean neutralised, written
// before the file is changed, beside the hive backups in Windows/System32/config, where on
// Windows only administrators write. A later run takes its evidence of an earlier clean
// from here alone (rescue/traces.h): a name or an empty folder anyone can make is none.
// Linux only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sk::offline {

constexpr const char* kJournalName = "sweepkit-journal";
// A journal is a few lines a run; a larger one is not read, and no line is added to it.
constexpr uint64_t kMaxJournalBytes = 4u << 20;

struct CJournalEntry {
  std::string place;   // where the file was, below the disk's root, '/' separated
  uint64_t nInode = 0; // the file's, which it keeps when it is moved aside
  uint64_t nSize = 0;
  std::string time; // UTC, "2027-01-02T06:00:00Z"
};

// Adds `entry` (its time set here when empty) to the journal of the disk at `root`, making
// the journal when there is none: created exclusively, never through a link, mode 0600 and
// an NTFS access list of SYSTEM and Administrators where the mount keeps one. The line is
// synced before this returns. False with `error` set.
bool AppendJournal(const std::string& root, CJournalEntry entry, std::string& error);

// The same for the file at `linuxPath` on the disk (its folder's links resolved): false with
// `error` set also when it does not lie below `root`.
bool JournalFile(const std::string& root, const std::string& linuxPath, uint64_t nInode, uint64_t nSize,
                 std::string& error);

// The journal's entries, the last for each place. 0: there is no journal; 1: read; -1
// with `error` set when it is there but is not ours to trust (a link, not a regular file,
// larger than kMaxJournalBytes, a line that is not one of ours) or cannot be read.
int ReadJournal(const std::string& root, std::vector<CJournalEntry>& entries, std::string& error);

// The journal's line for an entry, and the entry of a line; exposed for tests.
std::string JournalLine(const CJournalEntry& entry);
bool ParseJournalLine(const std::string& line, CJournalEntry& entry);

} // namespace sk::offline
