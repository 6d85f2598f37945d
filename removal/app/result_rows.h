// How the window shows a result of a run: the rows and cells of its result list. Kept
// apart from the dialog (and free of the system's headers) so that test views make the
// same rows natively.
#pragma once

#include <cstdint>

#include "removal/scan/run_view.h"

namespace sk {

// The result list's own operations, as the list view takes them.
class IResultList {
 public:
  virtual void InsertRow(int32_t row) = 0; // a row with empty cells at this index
  virtual void SetCellA(int32_t row, int column, const char* textA) = 0;
  virtual void SetCellW(int32_t row, int column, const char16_t* text) = 0;
  virtual void EnsureVisible(int32_t row) = 0;

 protected:
  ~IResultList() = default;
};

// Makes the row of `result` at result.nRow: the subject, the family, the result text, then
// scrolls it into view. A file's row that tells of no change made is cut short after its
// second cell when a stop has come (false then). `memoryCheckA` is "检测内存" in the
// ANSI code page, which begins a process's row.
bool MakeResultRow(IResultList& list, const CResult& result, const char* memoryCheckA);

} // namespace sk
