#include "cli/console_view.h"

#include <cstdio>

#include "cli/text_codec.h"
#include "removal/scan/run_state.h"
#include "removal/scan/texts.h"

namespace sk::cli {

namespace {

// The AddResult code that produced a result text.
const char* CodeOf(const std::u16string& result) {
  if (result == kResultFound) return "0";
  if (result == kResultCleaned) return "1";
  if (result == kResultLocked) return "-1";
  return "null";
}

}  // namespace

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof(escape), "\\u%04X", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void CConsoleView::ShowStatus(const char* pathA) {
  if (!m_bProgress) return;
  m_status = PathToUtf8(pathA);
}

void CConsoleView::ShowCount(ECounter counter, int32_t value) {
  if (counter != ECounter::kFiles || !m_bProgress) return;
  m_nFiles = value;
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastDraw < std::chrono::milliseconds(250)) return;
  m_lastDraw = now;
  std::string line = "\r\x1b[K" + std::to_string(m_nFiles) + "  ";
  // Keep the line short enough not to wrap on an ordinary terminal.
  std::size_t cut = m_status.size() > 90 ? m_status.size() - 87 : 0;
  while (cut > 0 && cut < m_status.size() && (static_cast<unsigned char>(m_status[cut]) & 0xC0) == 0x80) ++cut;
  line += Printable(cut ? "..." + m_status.substr(cut) : m_status);
  WriteErr(line);
  m_bProgressShown = true;
}

void CConsoleView::ClearProgress() {
  if (m_bProgressShown) WriteErr("\r\x1b[K");
  m_bProgressShown = false;
}

void CConsoleView::DeleteAllRows() { EmitRow(); }

void CConsoleView::InsertRow(int32_t row) {
  EmitRow();
  m_row = Row{};
  m_row.nIndex = row;
  m_bRowPending = true;
}

void CConsoleView::SetCellA(int32_t row, int column, const char* textA) {
  if (!m_bRowPending || row != m_row.nIndex || column < 0 || column > 2) return;
  m_row.cells[column] = PathToUtf8(textA);
}

void CConsoleView::SetCellW(int32_t row, int column, const char16_t* text) {
  if (!m_bRowPending || row != m_row.nIndex || column < 0 || column > 2) return;
  m_row.cells[column] = Utf16ToUtf8(text);
  if (column == 2) m_row.result = text;
}

void CConsoleView::EnsureVisible(int32_t row) {
  if (m_bRowPending && row == m_row.nIndex) EmitRow();
}

void CConsoleView::EmitRow() {
  if (!m_bRowPending) return;
  m_bRowPending = false;
  ClearProgress();
  std::string line;
  if (m_bJson) {
    line = "{\"path\": " + JsonString(m_row.cells[0]) + ", \"name\": " + JsonString(m_row.cells[1]) +
           ", \"result\": " + JsonString(m_row.cells[2]) + ", \"code\": " + CodeOf(m_row.result) + "}\n";
  } else {
    line = Printable(m_row.cells[0]) + "\t" + Printable(m_row.cells[1]) + "\t" + Printable(m_row.cells[2]) + "\n";
  }
  WriteOut(line);
  ++m_nRowsPrinted;
  if (m_bJson) std::fflush(stdout);  // fleet tools read the rows as they come
}

void CConsoleView::ShowClosingMessage(const char16_t* text) { m_closing = text; }

void CConsoleView::ShowNotRemoved(const char* pathA) {
  ClearProgress();
  WriteErr("sweepkit-scan: could not remove or schedule the removal of " + Printable(PathToUtf8(pathA)) +
           " at the next restart\n");
}

void CConsoleView::Finish(const std::u16string& closing) {
  EmitRow();
  ClearProgress();
  const int32_t files = g_nFileCount, found = g_nVirusCount, cleaned = g_nCleanCount;
  if (m_bJson) {
    std::string message = closing.empty() ? "null" : JsonString(Utf16ToUtf8(closing.c_str()));
    WriteOut("{\"files\": " + std::to_string(files) + ", \"found\": " + std::to_string(found) +
             ", \"cleaned\": " + std::to_string(cleaned) + ", \"message\": " + message + "}\n");
  } else {
    WriteOut(Utf16ToUtf8(u"文件数：") + std::to_string(files) + "  " + Utf16ToUtf8(u"病毒数：") +
             std::to_string(found) + "  " + Utf16ToUtf8(u"清除数：") + std::to_string(cleaned) + "\n");
    if (!closing.empty()) WriteOut(Utf16ToUtf8(closing.c_str()) + "\n");
  }
  std::fflush(stdout);
}

}  // namespace sk::cli
