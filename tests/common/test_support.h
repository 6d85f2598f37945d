// Shared by the native and the Windows test suites: a temp folder per test, a view that
// records what a run shows, and a snapshot of a folder tree for before/after checks.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "removal/app/result_rows.h"
#include "removal/scan/run_view.h"
#include "tools/samples/samples.h"

namespace sk::test {

// Joins with the walk's separator.
std::string Join(const std::string& a, const std::string& b);

// A fresh folder under the system's temp folder, removed with everything in it at the end.
class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  const std::string& Path() const { return m_path; }
  std::string Sub(const std::string& relative) const; // '/' in `relative` become separators
  // Writes a file (making folders); returns its full path.
  std::string Write(const std::string& relative, const samples::Bytes& bytes) const;
  std::string MakeFolder(const std::string& relative) const;

 private:
  std::string m_path;
};

bool ReadAll(const std::string& path, samples::Bytes& out);
bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);

struct RecordedRow {
  std::string cells[3]; // cell 0 and 1 as given (ANSI), cell 2 in UTF-8
  bool bVisible = false;
};

// Results become rows as the window makes them (MakeResultRow).
class CRecordingView final : public IRunView, private IResultList {
 public:
  CRecordingView();
  bool ShowsProgress() const override { return bProgress; }
  void ShowStatus(const char* pathA) override;
  void ShowCount(ECounter counter, int32_t value) override;
  void DeleteAllRows() override;
  bool ShowResult(const CResult& result) override;
  void ShowClosingMessage(const char16_t* text) override;
  void ShowNotRemoved(const char* pathA) override;
  void ShowRansomNote(const char* pathA, ENoteAction action, int32_t sysError) override;
  void ShowError(const char* pathA, EEntryError what, int32_t sysError) override;
  void ShowSkipped(const char* pathA, ESkipReason reason) override;
  void ShowExcluded(const char* pathA, bool bFolder) override;

  std::vector<RecordedRow> rows;
  // Every result as told, with the texts copied: "<kind> <path> <family> <code>".
  std::vector<std::string> results;
  std::vector<std::string> events; // "status:<path>", "files:<n>", ... in order
  std::vector<std::u16string> closing;
  std::vector<std::string> notRemoved;
  // "<path> <what>" for the events beyond the rows: notes ("found", "deleted", "not-deleted"),
  // errors ("open", "read", "list", "too-long"), skips ("tilde", "dot", "not-a-file") and
  // exclusions ("folder", "file").
  std::vector<std::string> notes, errors, skipped, excluded;
  std::map<ECounter, int32_t> counts;
  int deleteAllCount = 0;
  std::size_t ClosingCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return closing.size();
  }
  // False: the walk is told that no status line or file count is shown, as a console
  // without progress tells it.
  bool bProgress = true;
  // Called after each file-count update, for stop tests.
  void (*pfnOnFileCount)(int32_t) = nullptr;

 private:
  void InsertRow(int32_t row) override;
  void SetCellA(int32_t row, int column, const char* textA) override;
  void SetCellW(int32_t row, int column, const char16_t* text) override;
  void EnsureVisible(int32_t row) override;

  std::mutex m_lock;
  std::string m_memoryCheckA; // "检测内存" as the window writes it
};

// Name, kind, size, attribute bits and contents of every entry under a folder.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot Snapshot(const std::string& root);

std::string Utf8(const char16_t* text);

// Takes every aside name that a neutralisation of `path` could use, with folders, so that
// the matched file stays where it is.
void BlockAsideNames(const std::string& path);

} // namespace sk::test
