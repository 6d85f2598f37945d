// The system's log of what the programs found and changed: on Windows the Application event
// log under the source "sweepkit", whose message table both programs carry
// (platform/win32/res/events.mc); nowhere on Linux. A log that cannot be written never fails
// the run: each write says whether it went through, and callers go on either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pf {

// One event ID and message for each kind; the inserts (%1, %2, ...) are the strings given.
enum class EEvent : uint32_t {
  kRunFinished,     // information: program, mode, targets, files, found, cleaned, restart, not removed,
                    // errors, registry changes, outcome
  kRunFailed,       // error: the same inserts
  kFileFound,       // path, family, result word
  kFileCleaned,     // path, family, result word (cleaned, restart)
  kFileNotRemoved,  // path, family, result word (not_removed, changed)
  kProcess,         // image, family, result word
  kRansomNote,      // path, result
  kRegistryChanged, // where (a key, a disk's hive and key, a copied file), value, action
  kServiceRemoved,  // name, action
  kHardened,        // where, setting, before, after
  kKeyRecovered,    // file, how
};

class CEventLog {
 public:
  CEventLog();
  ~CEventLog();
  CEventLog(const CEventLog&) = delete;
  CEventLog& operator=(const CEventLog&) = delete;

  // Strings in UTF-8 (the console's text), or in the ANSI code page (the window's).
  bool WriteUtf8(EEvent event, const std::vector<std::string>& strings);
  bool WriteAnsi(EEvent event, const std::vector<std::string>& strings);

 private:
  [[maybe_unused]] void* m_hSource = nullptr; // the event source; null where there is none
};

} // namespace pf
