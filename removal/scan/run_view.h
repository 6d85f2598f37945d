// What a run shows: the status line, the three counters, the result list and the closing
// message. The window implements it with messages to its own thread, the console front
// end by printing, tests by recording.
#pragma once

#include <cstdint>

namespace sk {

enum class ECounter {
  kFiles = 1007,    // g_nFileCount
  kViruses = 1008,  // g_nVirusCount
  kCleaned = 1010,  // g_nCleanCount
};

class IRunView {
 public:
  virtual void ShowStatus(const char* pathA) = 0;  // status line 1011
  virtual void ShowCount(ECounter counter, int32_t value) = 0;
  virtual void DeleteAllRows() = 0;
  virtual void InsertRow(int32_t row) = 0;  // a row with empty cells at this index
  virtual void SetCellA(int32_t row, int column, const char* textA) = 0;
  virtual void SetCellW(int32_t row, int column, const char16_t* text) = 0;
  virtual void EnsureVisible(int32_t row) = 0;
  // Modal; returns when the user has dismissed it.
  virtual void ShowClosingMessage(const char16_t* text) = 0;
  // A file that could be neither cleaned nor scheduled for removal at the next restart.
  virtual void ShowNotRemoved(const char* /*pathA*/) {}

 protected:
  ~IRunView() = default;
};

// What a clean-mode match sets off beyond the file itself: the registry entries that
// start it. Filled in by the Windows build; absent on Linux.
class IRegistryCleaner {
 public:
  virtual void ScanRegistryForFile(const char* pathA) = 0;

 protected:
  ~IRegistryCleaner() = default;
};

}  // namespace sk
