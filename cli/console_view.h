// The view of a run on a console: each completed row as text or as one JSON object,
// progress on a terminal, and the closing summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "removal/scan/run_view.h"

namespace sk::cli {

class CConsoleView final : public IRunView {
 public:
  CConsoleView(bool bJson, bool bProgress) : m_bJson(bJson), m_bProgress(bProgress) {}

  void ShowStatus(const char* pathA) override;
  void ShowCount(ECounter counter, int32_t value) override;
  void DeleteAllRows() override;
  void InsertRow(int32_t row) override;
  void SetCellA(int32_t row, int column, const char* textA) override;
  void SetCellW(int32_t row, int column, const char16_t* text) override;
  void EnsureVisible(int32_t row) override;
  void ShowClosingMessage(const char16_t* text) override;
  void ShowNotRemoved(const char* pathA) override;

  // Prints a row that was made but never scrolled into view (a stop came between), and
  // the summary. `closing` is the closing text, or empty after a stop.
  void Finish(const std::u16string& closing);
  const std::u16string& ClosingText() const { return m_closing; }
  int32_t RowsPrinted() const { return m_nRowsPrinted; }

 private:
  struct Row {
    int32_t nIndex = -1;
    std::string cells[3];  // UTF-8
    std::u16string result;
  };
  void EmitRow();
  void ClearProgress();

  bool m_bJson;
  bool m_bProgress;
  Row m_row;
  bool m_bRowPending = false;
  std::u16string m_closing;
  std::string m_status;
  int32_t m_nFiles = 0;
  std::chrono::steady_clock::time_point m_lastDraw{};
  bool m_bProgressShown = false;
  int32_t m_nRowsPrinted = 0;
};

std::string JsonString(const std::string& utf8);

}  // namespace sk::cli
