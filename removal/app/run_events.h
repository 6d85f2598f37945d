// What the window's commands find and change, written to the system's event log as it
// happens (platform/event_log.h), and one summary when the worker is done. The window's
// rows are unchanged by it; a log that cannot be written changes nothing in the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/event_log.h"
#include "removal/scan/run_view.h"

namespace sk {

class CRunEvents {
 public:
  // A scan (mode 0) or clean (1) of targetA (a folder, or the all-drives choice) begins.
  void Begin(int32_t mode, const std::string& targetA);
  void File(const char* pathA, const char* familyA, int32_t code);
  // Reported once per run, however many memory-check passes see the process.
  void Process(uint32_t pid, const char* imageA, const char* familyA, int32_t code);
  void Note(const char* pathA, ENoteAction action);
  // A victim's key found in a process's memory and written to pathA.
  void Key(const char* pathA, uint32_t pid, bool bWritten);
  void System(ESystemAction action, const char* whereA, const char* nameA, bool bDone);
  void Error() { ++m_nErrors; }
  void End(bool bStopped, int64_t nFiles);

 private:
  pf::CEventLog m_log;
  std::mutex m_lock; // the memory check (window thread) and the worker both report
  int32_t m_nMode = 0;
  std::string m_targetA;
  std::set<std::pair<uint32_t, std::string>> m_processes;
  std::atomic<int64_t> m_nFound{0}, m_nCleaned{0}, m_nRestart{0}, m_nNotRemoved{0}, m_nErrors{0}, m_nRegistry{0};
};

} // namespace sk
