#include "removal/app/result_rows.h"

#include <string>

#include "removal/scan/run_state.h"
#include "removal/scan/texts.h"

namespace sk {

bool MakeResultRow(IResultList& list, const CResult& result, const char* memoryCheckA) {
  const int32_t row = result.nRow;
  list.InsertRow(row);
  if (result.eKind == EResultKind::kProcess) {
    const std::string subject = std::string(memoryCheckA) + result.listedA;
    list.SetCellA(row, 0, subject.c_str());
  } else {
    list.SetCellA(row, 0, result.pathA);
  }
  list.SetCellA(row, 1, result.familyA);
  const bool bChange = result.eCode == kCodeCleaned || result.eCode == kCodeRestart;
  if (result.eKind == EResultKind::kFile && g_bStop && !bChange)
    return false;
  if (result.eKind == EResultKind::kNote)
    list.SetCellW(row, 2, result.eCode == kCodeCleaned ? kNoteDeleted : kNoteNotDeleted);
  else
    list.SetCellW(row, 2, ResultText(result.eCode));
  list.EnsureVisible(row);
  return true;
}

} // namespace sk
