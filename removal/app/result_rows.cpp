#include "removal/app/result_rows.h"

#include <string>

#include "removal/scan/run_state.h"
#include "removal/scan/texts.h"

namespace sk {

const char16_t* ChineseRowText(ERowText text) {
  switch (text) {
  case ERowText::kFound: return kResultFound;
  case ERowText::kCleaned: return kResultCleaned;
  case ERowText::kRestart: return kResultRestart;
  case ERowText::kNotRemoved: return kResultNotRemoved;
  case ERowText::kLocked: return kResultLocked;
  case ERowText::kNoteDeleted: return kNoteDeleted;
  case ERowText::kNoteNotDeleted: return kNoteNotDeleted;
  case ERowText::kKeyName: return kKeyRowName;
  case ERowText::kKeyRecovered: return kKeyRowRecovered;
  case ERowText::kKeyNotSaved: return kKeyRowNotSaved;
  }
  return kResultLocked;
}

ERowText RowTextOf(const CResult& result) {
  if (result.eKind == EResultKind::kNote)
    return result.eCode == kCodeCleaned ? ERowText::kNoteDeleted : ERowText::kNoteNotDeleted;
  switch (result.eCode) {
  case kCodeFound: return ERowText::kFound;
  case kCodeCleaned: return ERowText::kCleaned;
  case kCodeRestart: return ERowText::kRestart;
  case kCodeNotRemoved: return ERowText::kNotRemoved;
  default: return ERowText::kLocked;
  }
}

bool MakeResultRow(IResultList& list, const CResult& result, const char* memoryCheckA) {
  const int32_t row = result.nRow;
  list.InsertRow(row);
  if (result.eKind == EResultKind::kProcess) {
    const std::string subject = std::string(memoryCheckA) + result.listedA;
    list.SetCellA(row, 0, subject.c_str());
  } else {
    list.SetCellPath(row, 0, result.pathA);
  }
  if (result.eKind == EResultKind::kKey) {
    list.SetCellText(row, 1, ERowText::kKeyName);
    list.SetCellText(row, 2, result.eCode == kCodeNotRemoved ? ERowText::kKeyNotSaved : ERowText::kKeyRecovered);
    list.EnsureVisible(row);
    return true;
  }
  list.SetCellA(row, 1, result.familyA);
  const bool bChange = result.eCode == kCodeCleaned || result.eCode == kCodeRestart;
  if (result.eKind == EResultKind::kFile && g_bStop && !bChange)
    return false;
  list.SetCellText(row, 2, RowTextOf(result));
  list.EnsureVisible(row);
  return true;
}

} // namespace sk
