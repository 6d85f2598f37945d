// How the window shows a result of a run: the rows and cells of its result list. Kept
// apart from the dialog (and free of the system's headers) so that test views make the
// same rows natively.
#pragma once

#include <cstdint>

#include "removal/scan/run_view.h"

namespace sk {

// The fixed texts of the result list's third cell.
enum class ERowText {
  kFound,
  kCleaned,
  kRestart,
  kNotRemoved,
  kLocked,
  kNoteDeleted,
  kNoteNotDeleted,
  kKeyName,
  kKeyRecovered,
  kKeyNotSaved,
};
// Their Chinese form, as the description gives it.
const char16_t* ChineseRowText(ERowText text);
ERowText RowTextOf(const CResult& result);

// The result list's own operations, as the list view takes them.
class IResultList {
 public:
  virtual void InsertRow(int32_t row) = 0; // a row with empty cells at this index
  virtual void SetCellA(int32_t row, int column, const char* textA) = 0;
  virtual void SetCellW(int32_t row, int column, const char16_t* text) = 0;
  // A path of the walk: ANSI, or in the long form (pf::ReachedWide) UTF-8.
  virtual void SetCellPath(int32_t row, int column, const char* pathA) { SetCellA(row, column, pathA); }
  // One of the result list's fixed texts, in the window's language (Chinese unless the
  // list has another).
  virtual void SetCellText(int32_t row, int column, ERowText text) { SetCellW(row, column, ChineseRowText(text)); }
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
