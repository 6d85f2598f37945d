// The removal tool's window end to end: the real sweepkit.exe under Wine, driven from
// this process through its controls, list views and message boxes.
#include <gtest/gtest.h>
#include <windows.h>
// The headers below build on <windows.h>.
#include <commctrl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "platform/win32/scoped.h"
#include "removal/scan/texts.h"
#include "tests/e2e/window/window_fixture.h"
#include "tools/samples/samples.h"

namespace sk::e2e {
namespace {

using driver::ResultRow;
using Tree = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

std::vector<uint8_t> TextBytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

std::wstring Upper(std::wstring text) {
  ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::vector<uint8_t> ReadAll(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  std::FILE* file = ::_wfopen(path.c_str(), L"rb");
  if (!file)
    return bytes;
  uint8_t buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

// Four infected files (one per signature row) among files the walk must pass over or
// leave alone. The folder name is outside ASCII, so paths go through code page 936.
struct SampleTree {
  std::wstring root;
  std::vector<std::wstring> infected; // full paths, as the walk composes them
  std::vector<std::wstring> untouched;
  std::wstring ransomNote;
  int filesWalked = 0;
};

SampleTree MakeSampleTree(const std::wstring& name) {
  SampleTree tree;
  tree.root = NewFolder(name);
  const Tree files = {
      {"a/row1.exe", samples::MakeSignatureImage(1)},
      {"a/row2.dll", samples::MakeSignatureImage(2)},
      {"b/c/row3.exe", samples::MakeSignatureImage(3)},
      {"row4.bin", samples::MakeSignatureImage(4)},
      {"clean.exe", samples::MakeCleanImage()},
      {"near.exe", samples::MakeSignatureImage(1, 0)},
      {"notes.txt", TextBytes("nothing here\n")},
      {"report.doc.~ak", samples::MakeSignatureImage(2)},
      {".cache/hidden.exe", samples::MakeSignatureImage(2)},
      {"@WanaDecryptor@.bmp", TextBytes("BM stand-in")},
  };
  EXPECT_TRUE(WriteSamples(tree.root, files));
  for (const wchar_t* path : {L"\\a\\row1.exe", L"\\a\\row2.dll", L"\\b\\c\\row3.exe", L"\\row4.bin"})
    tree.infected.push_back(tree.root + path);
  for (const wchar_t* path :
       {L"\\clean.exe", L"\\near.exe", L"\\notes.txt", L"\\report.doc.~ak", L"\\.cache\\hidden.exe"})
    tree.untouched.push_back(tree.root + path);
  tree.ransomNote = tree.root + L"\\@WanaDecryptor@.bmp";
  tree.filesWalked = 8; // all but the .~ak file and the dot folder's file
  return tree;
}

std::set<std::wstring> RowPaths(const std::vector<ResultRow>& rows) {
  std::set<std::wstring> paths;
  for (const ResultRow& row : rows)
    paths.insert(row.path);
  return paths;
}

class WindowTest : public ::testing::Test {
 protected:
  void StartTool() { ASSERT_TRUE(m_tool.Start(Paths().tool)) << "no main window"; }
  CTool m_tool;
};

// ---- start-up and the template ----

struct TemplateItem {
  const wchar_t* className;
  const wchar_t* text;
  int id; // 0: a label without an ID
  int x, y, cx, cy;
  DWORD style; // bits that must be set
};

const TemplateItem kTemplate102[] = {
    {L"Button", L"退出", IDOK, 306, 22, 50, 14, BS_DEFPUSHBUTTON | BS_FLAT | WS_TABSTOP},
    {L"Static", L"查杀路径:", 0, 4, 8, 37, 8, WS_GROUP},
    // The combo box hands its scroll bar style to its list.
    {L"ComboBox", kAllDrives, IDC_PATH, 50, 6, 190, 0, CBS_DROPDOWN | CBS_SORT | WS_TABSTOP},
    {L"Button", L"浏览...", IDC_BROWSE, 253, 5, 50, 14, BS_FLAT | WS_TABSTOP},
    {L"Button", L"查毒", IDC_SCAN, 4, 22, 50, 14, BS_FLAT | WS_TABSTOP},
    {L"Button", L"杀毒", IDC_CLEAN, 65, 22, 50, 14, BS_FLAT | WS_TABSTOP},
    {L"SysListView32", L"", IDC_RESULTS, 4, 54, 352, 126, LVS_REPORT | LVS_NOSORTHEADER},
    {L"Static", L"文件数：", 0, 5, 187, 33, 8, WS_GROUP},
    {L"Static", L"病毒数：", 0, 138, 187, 33, 8, WS_GROUP},
    {L"Static", L"清除数：", 0, 265, 187, 33, 8, WS_GROUP},
    {L"Static", L"0", IDC_FILE_COUNT, 43, 186, 53, 10, SS_SUNKEN},
    {L"Static", L"0", IDC_VIRUS_COUNT, 176, 186, 53, 10, SS_SUNKEN},
    {L"Static", L"0", IDC_CLEAN_COUNT, 303, 186, 53, 10, SS_SUNKEN},
    {L"Static", L"", IDC_STATUS, 4, 40, 352, 10, SS_SUNKEN},
    {L"Button", L"帮助", IDC_HELP_BUTTON, 306, 5, 50, 14, BS_FLAT | WS_TABSTOP},
    {L"Button", L"停止", IDC_STOP, 189, 22, 50, 14, BS_FLAT | WS_TABSTOP},
    {L"ListBox", L"", IDC_PROCESSES, 5, 203, 351, 86, LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL},
    {L"Button", L"清空列表", IDC_CLEAR_LIST, 128, 22, 50, 14, BS_FLAT | WS_TABSTOP},
    {L"Button", L"更新列表", IDC_REFRESH, 194, 292, 50, 14, BS_FLAT | WS_TABSTOP},
    {L"Button", L"结束进程", IDC_END_PROCESS, 285, 292, 50, 14, BS_FLAT | WS_TABSTOP},
};

// Checks a dialog's children against its template: order, class, text (unless null), ID,
// style bits and position in dialog units, measured from the client area's size.
void ExpectTemplate(HWND hDlg, int cxDialog, int cyDialog, const TemplateItem* items, std::size_t count) {
  RECT client{};
  ::GetClientRect(hDlg, &client);
  const double sx = client.right / static_cast<double>(cxDialog), sy = client.bottom / static_cast<double>(cyDialog);
  const std::vector<HWND> children = driver::Children(hDlg);
  ASSERT_EQ(children.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const TemplateItem& item = items[i];
    HWND hChild = children[i];
    SCOPED_TRACE("control #" + std::to_string(i) + " " + driver::ToUtf8(driver::Text(hChild)));
    EXPECT_EQ(driver::ClassName(hChild), item.className);
    if (item.text) {
      EXPECT_EQ(driver::Text(hChild), item.text);
    }
    if (item.id) {
      EXPECT_EQ(::GetDlgCtrlID(hChild), item.id);
    }
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(hChild, GWL_STYLE)) & item.style, item.style);
    RECT rect{};
    ::GetWindowRect(hChild, &rect);
    ::MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_NEAR(rect.left, item.x * sx, 2.0);
    EXPECT_NEAR(rect.top, item.y * sy, 2.0);
    EXPECT_NEAR(rect.right - rect.left, item.cx * sx, 2.0);
    if (item.cy) {
      EXPECT_NEAR(rect.bottom - rect.top, item.cy * sy, 2.0);
    }
  }
}

TEST_F(WindowTest, StartsWithTheTemplateTitleAndFilledProcessList) {
  ASSERT_NO_FATAL_FAILURE(StartTool());
  HWND hDlg = m_tool.Dialog();
  EXPECT_EQ(driver::Text(hDlg), kMainTitle);
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(hDlg, GWL_STYLE));
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), DWORD{WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX});
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u);
  EXPECT_TRUE(::GetWindowLongW(hDlg, GWL_EXSTYLE) & WS_EX_APPWINDOW);

  ExpectTemplate(hDlg, 360, 309, kTemplate102, std::size(kTemplate102));
  EXPECT_EQ(::SendMessageW(m_tool.Item(IDC_PATH), CB_GETCOUNT, 0, 0), 1);
  // The first control with a tab stop has the focus: the exit button.
  GUITHREADINFO gui{};
  gui.cbSize = sizeof(gui);
  ASSERT_TRUE(::GetGUIThreadInfo(::GetWindowThreadProcessId(hDlg, nullptr), &gui));
  EXPECT_EQ(gui.hwndFocus, m_tool.Item(IDOK));

  HWND hList = m_tool.Item(IDC_RESULTS);
  EXPECT_EQ(::SendMessageW(hList, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LVS_EX_FLATSB);
  const std::pair<const wchar_t*, int> columns[] = {{L"文件路径", 300}, {L"病毒名", 120}, {L"处理结果", 120}};
  for (int i = 0; i < 3; ++i) {
    std::wstring header;
    int width = 0;
    ASSERT_TRUE(driver::ListViewColumn(hList, i, header, width));
    EXPECT_EQ(header, columns[i].first);
    EXPECT_EQ(width, columns[i].second);
  }
  EXPECT_FALSE(driver::ListViewColumn(hList, 3, *std::make_unique<std::wstring>(), *std::make_unique<int>()));

  // The memory check ran before the window showed: the tool itself is listed, upper-cased.
  const auto processes = m_tool.Processes();
  EXPECT_NE(std::find(processes.begin(), processes.end(), Upper(Paths().tool)), processes.end());
  EXPECT_GE(processes.size(), 10u); // ten passes

  ASSERT_TRUE(SaveScreenshot(hDlg, L"main-window.png"));
  driver::CImage image;
  ASSERT_TRUE(driver::Capture(hDlg, image));
  RECT window{};
  ::GetWindowRect(hDlg, &window);
  RECT client{};
  ::GetClientRect(hDlg, &client);
  // Below the process list, left of its buttons.
  POINT gap{client.right * 100 / 360, client.bottom * 298 / 309};
  ::ClientToScreen(hDlg, &gap);
  const RECT area{gap.x - window.left, gap.y - window.top, gap.x - window.left + 6, gap.y - window.top + 6};
  EXPECT_EQ(image.CountColour(area, RGB(165, 206, 247)), 36) << "dialog background";
  // The tool's icon (its blue) at the left of the caption, where the small icon goes.
  POINT origin{0, 0};
  ::ClientToScreen(hDlg, &origin);
  const RECT caption{0, 0, 32, origin.y - window.top};
  EXPECT_GT(image.CountColour(caption, RGB(0x1F, 0x5F, 0xBF)), 10) << "no icon in the caption";

  // Minimised and restored, the window keeps its controls.
  ::ShowWindow(hDlg, SW_MINIMIZE);
  EXPECT_TRUE(driver::WaitUntil([&] { return ::IsIconic(hDlg) != FALSE; }, kBoxMs));
  ::ShowWindow(hDlg, SW_RESTORE);
  EXPECT_TRUE(driver::WaitUntil([&] { return !::IsIconic(hDlg); }, kBoxMs));
  EXPECT_EQ(driver::ItemText(hDlg, IDC_PATH), kAllDrives);
  EXPECT_TRUE(m_tool.Close());
}

// ---- scan, clean, clear list, row limit ----

// Checks the one row of the deleted ransom note and takes it out of `rows`.
void TakeNoteRow(std::vector<ResultRow>& rows, const std::wstring& note) {
  std::size_t notes = 0;
  for (auto it = rows.begin(); it != rows.end();) {
    if (it->path == note) {
      EXPECT_EQ(it->name, L"");
      EXPECT_EQ(it->result, L"勒索图片,已删除");
      it = rows.erase(it);
      ++notes;
    } else {
      ++it;
    }
  }
  ASSERT_EQ(notes, 1u);
}

TEST_F(WindowTest, ScanReportsEachInfectedFileAndChangesNothingButTheRansomNote) {
  const SampleTree tree = MakeSampleTree(L"scan-样本");
  const auto before = ReadAll(tree.infected[0]);
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_TRUE(m_tool.SetPath(tree.root));
  m_tool.Click(IDC_SCAN);
  ASSERT_TRUE(m_tool.FinishWalk());

  std::vector<ResultRow> rows = m_tool.Rows();
  // The deleted ransom note has a row of its own, which is neither a finding nor cleaned.
  ASSERT_NO_FATAL_FAILURE(TakeNoteRow(rows, tree.ransomNote));
  EXPECT_EQ(RowPaths(rows), std::set<std::wstring>(tree.infected.begin(), tree.infected.end()));
  for (const ResultRow& row : rows) {
    EXPECT_EQ(row.name, L"ransom.wanacry.a");
    EXPECT_EQ(row.result, L"发现病毒");
  }
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), tree.filesWalked);
  EXPECT_EQ(m_tool.Counter(IDC_VIRUS_COUNT), 4);
  EXPECT_EQ(m_tool.Counter(IDC_CLEAN_COUNT), 0);
  EXPECT_TRUE(SaveScreenshot(m_tool.Dialog(), L"main-window-after-scan.png"));
  EXPECT_EQ(m_tool.Status().rfind(tree.root + L"\\", 0), 0u) << driver::ToUtf8(m_tool.Status());
  // The path stays as typed; no service program beside the tool, so nothing else showed.
  EXPECT_EQ(driver::ItemText(m_tool.Dialog(), IDC_PATH), tree.root);
  EXPECT_TRUE(m_tool.Boxes().empty());

  EXPECT_EQ(ReadAll(tree.infected[0]), before);
  for (const auto& path : tree.infected)
    EXPECT_FALSE(IsFolder(path));
  for (const auto& path : tree.untouched)
    EXPECT_TRUE(Exists(path) && !IsFolder(path));
  EXPECT_FALSE(Exists(tree.ransomNote));

  // Clearing the list leaves the counters.
  m_tool.Click(IDC_CLEAR_LIST);
  EXPECT_TRUE(driver::WaitUntil([&] { return driver::ListViewCount(m_tool.Item(IDC_RESULTS)) == 0; }, kBoxMs));
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), tree.filesWalked);
  EXPECT_EQ(m_tool.Counter(IDC_VIRUS_COUNT), 4);

  // A second scan starts from zero and refills the list.
  m_tool.Click(IDC_SCAN);
  ASSERT_TRUE(m_tool.FinishWalk());
  EXPECT_EQ(m_tool.Rows().size(), 4u); // the note is gone, and so is its row
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), tree.filesWalked - 1);
  EXPECT_EQ(m_tool.Counter(IDC_VIRUS_COUNT), 4);
  EXPECT_TRUE(m_tool.Close());
}

TEST_F(WindowTest, CleanPutsFoldersInPlaceOfInfectedFilesAndCountsThem) {
  const SampleTree tree = MakeSampleTree(L"clean");
  std::vector<std::vector<uint8_t>> untouched;
  for (const auto& path : tree.untouched)
    untouched.push_back(ReadAll(path));
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_TRUE(m_tool.SetPath(tree.root));
  m_tool.Click(IDC_CLEAN);
  ASSERT_TRUE(m_tool.FinishWalk());

  std::vector<ResultRow> rows = m_tool.Rows();
  ASSERT_NO_FATAL_FAILURE(TakeNoteRow(rows, tree.ransomNote));
  EXPECT_EQ(RowPaths(rows), std::set<std::wstring>(tree.infected.begin(), tree.infected.end()));
  for (const ResultRow& row : rows) {
    EXPECT_EQ(row.name, L"ransom.wanacry.a");
    EXPECT_EQ(row.result, L"清除病毒");
  }
  EXPECT_EQ(m_tool.Counter(IDC_VIRUS_COUNT), 4);
  EXPECT_EQ(m_tool.Counter(IDC_CLEAN_COUNT), 4);
  for (const auto& path : tree.infected)
    EXPECT_TRUE(IsFolder(path)) << driver::ToUtf8(path);
  for (std::size_t i = 0; i < tree.untouched.size(); ++i)
    EXPECT_EQ(ReadAll(tree.untouched[i]), untouched[i]);
  EXPECT_TRUE(SaveScreenshot(m_tool.Dialog(), L"main-window-after-clean.png"));

  // Cleaned once, the tree gives nothing more.
  m_tool.Click(IDC_CLEAN);
  ASSERT_TRUE(m_tool.FinishWalk());
  EXPECT_EQ(m_tool.Counter(IDC_VIRUS_COUNT), 0);
  EXPECT_EQ(m_tool.Counter(IDC_CLEAN_COUNT), 0);
  EXPECT_TRUE(m_tool.Rows().empty());
  EXPECT_TRUE(m_tool.Close());
}

TEST_F(WindowTest, TheThousandAndFirstFindingEmptiesTheList) {
  const std::wstring root = NewFolder(L"row-limit");
  // Written one at a time: a thousand images at once do not fit a 32-bit test program.
  for (int i = 0; i < 1001; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "v%04d.exe", i);
    ASSERT_TRUE(WriteSamples(root, Tree{{name, samples::MakeSignatureImage(1 + i % 4)}})) << name;
  }
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_TRUE(m_tool.SetPath(root));
  m_tool.Click(IDC_SCAN);
  ASSERT_TRUE(m_tool.FinishWalk());
  const auto rows = m_tool.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path.rfind(root + L"\\v", 0), 0u);
  EXPECT_EQ(rows[0].result, L"发现病毒");
  EXPECT_EQ(m_tool.Counter(IDC_VIRUS_COUNT), 1001);
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), 1001);
  EXPECT_TRUE(m_tool.Close());
}

// ---- stop and the ways out ----

// A folder of many small files, written once: a walk of it is long enough to stop or close
// in the middle. (A walk of every drive would also be, but it would open the files of other
// suites that run at the same time.)
constexpr int kLongWalkFiles = 4000;
const std::wstring& LongWalkFolder() {
  static const std::wstring folder = [] {
    const std::wstring root = NewFolder(L"long-walk");
    Tree files;
    for (int i = 0; i < kLongWalkFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "d%02d/f%04d.txt", i / 100, i);
      files.push_back({name, TextBytes("plain")});
    }
    EXPECT_TRUE(WriteSamples(root, files));
    return root;
  }();
  return folder;
}

void StartLongWalk(CTool& tool) {
  ASSERT_TRUE(tool.SetPath(LongWalkFolder()));
  tool.Click(IDC_SCAN);
  ASSERT_TRUE(driver::WaitUntil([&] { return tool.Counter(IDC_FILE_COUNT) >= 20; }, kWalkMs));
}

// Waits until the file count stops changing; returns it.
int SettledFileCount(CTool& tool) {
  int last = -1;
  driver::WaitUntil(
      [&] {
        const int now = tool.Counter(IDC_FILE_COUNT);
        const bool bSettled = now == last;
        last = now;
        return bSettled;
      },
      kWalkMs, 500);
  return last;
}

TEST_F(WindowTest, TheAllDrivesChoiceWalksTheLocalDisksFromC) {
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_EQ(driver::ItemText(m_tool.Dialog(), IDC_PATH), kAllDrives);
  m_tool.Click(IDC_SCAN);
  EXPECT_TRUE(driver::WaitUntil([&] { return m_tool.Status().rfind(L"C:\\", 0) == 0; }, kWalkMs))
      << driver::ToUtf8(m_tool.Status());
  m_tool.Click(IDC_STOP);
  SettledFileCount(m_tool);
  EXPECT_TRUE(m_tool.Close());
}

TEST_F(WindowTest, StopEndsTheWalkWithoutTheClosingMessage) {
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_NO_FATAL_FAILURE(StartLongWalk(m_tool));
  m_tool.Click(IDC_STOP);
  // The count settles once the walk has noticed the request, short of the whole folder.
  const int counted = SettledFileCount(m_tool);
  EXPECT_LT(counted, kLongWalkFiles);
  const std::wstring status = m_tool.Status();
  EXPECT_EQ(status.rfind(LongWalkFolder() + L"\\", 0), 0u);
  EXPECT_EQ(m_tool.WaitForBox(nullptr, 1500), nullptr) << "a closing message after a stop";
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), counted);
  EXPECT_EQ(m_tool.Status(), status);

  // The next scan starts from zero and ends with its closing message.
  m_tool.Click(IDC_SCAN);
  ASSERT_TRUE(m_tool.FinishWalk());
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), kLongWalkFiles);
  EXPECT_TRUE(m_tool.Close());
}

enum class EWayOut { kEscape, kCloseButton, kExitButton, kEnterInPath };

struct WayOutCase {
  const char* name;
  EWayOut way;
};

class WayOutTest : public WindowTest, public ::testing::WithParamInterface<WayOutCase> {
 protected:
  void TakeWayOut(EWayOut way) {
    HWND hDlg = m_tool.Dialog();
    switch (way) {
    case EWayOut::kEscape: ::PostMessageW(::GetDlgItem(hDlg, IDC_PATH), WM_KEYDOWN, VK_ESCAPE, 0); break;
    case EWayOut::kCloseButton: ::PostMessageW(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    case EWayOut::kExitButton: m_tool.Click(IDOK); break;
    case EWayOut::kEnterInPath: {
      HWND hEdit = ::FindWindowExW(::GetDlgItem(hDlg, IDC_PATH), nullptr, L"Edit", nullptr);
      ASSERT_TRUE(hEdit);
      ::PostMessageW(hEdit, WM_KEYDOWN, VK_RETURN, 0);
      break;
    }
    }
  }
};

TEST_P(WayOutTest, ClosesTheIdleWindow) {
  ASSERT_NO_FATAL_FAILURE(StartTool());
  const ULONGLONG start = ::GetTickCount64();
  TakeWayOut(GetParam().way);
  DWORD exitCode = 1;
  ASSERT_TRUE(m_tool.App().WaitExit(kBoxMs, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  const bool bExit = GetParam().way == EWayOut::kExitButton || GetParam().way == EWayOut::kEnterInPath;
  // The exit command pauses half a second for a walk to notice the stop request.
  if (bExit) {
    EXPECT_GE(::GetTickCount64() - start, 450u);
  }
}

TEST_P(WayOutTest, EndsARunningWalkSafely) {
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_NO_FATAL_FAILURE(StartLongWalk(m_tool));
  TakeWayOut(GetParam().way);
  DWORD exitCode = 1;
  ASSERT_TRUE(m_tool.App().WaitExit(kBoxMs, &exitCode)) << "the tool did not end";
  // 3: the walk was still running when the closing wait gave up.
  EXPECT_EQ(exitCode, 0u) << "the walk did not end before the window";
}

TEST_P(WayOutTest, TakesTheOpenClosingMessageAlong) {
  const std::wstring empty = NewFolder(L"empty");
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_TRUE(m_tool.SetPath(empty));
  m_tool.Click(IDC_SCAN);
  HWND hBox = m_tool.WaitForBox(kAppTitle, kWalkMs);
  ASSERT_TRUE(hBox);
  EXPECT_EQ(driver::MessageBoxText(hBox), L"查杀完毕！");
  // The box belongs to the worker: the main window still takes commands.
  TakeWayOut(GetParam().way);
  DWORD exitCode = 1;
  ASSERT_TRUE(m_tool.App().WaitExit(kBoxMs, &exitCode)) << "the closing message kept the tool alive";
  EXPECT_EQ(exitCode, 0u) << "the closing message outlived the window";
}

INSTANTIATE_TEST_SUITE_P(Ways, WayOutTest,
                         ::testing::Values(WayOutCase{"Escape", EWayOut::kEscape},
                                           WayOutCase{"CloseButton", EWayOut::kCloseButton},
                                           WayOutCase{"ExitButton", EWayOut::kExitButton},
                                           WayOutCase{"EnterInPath", EWayOut::kEnterInPath}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- help ----

std::vector<std::wstring> StaticTexts(HWND hDlg) {
  std::vector<std::wstring> texts;
  for (HWND hChild : driver::Children(hDlg))
    if (driver::ClassName(hChild) == L"Static")
      texts.push_back(driver::Text(hChild));
  return texts;
}

RECT ImageRectOf(HWND hWnd, HWND hFrame) {
  RECT rect{}, frame{};
  ::GetWindowRect(hWnd, &rect);
  ::GetWindowRect(hFrame, &frame);
  return {rect.left - frame.left, rect.top - frame.top, rect.right - frame.left, rect.bottom - frame.top};
}

TEST_F(WindowTest, HelpShowsTheSitesAsLinksAndCloses) {
  ASSERT_NO_FATAL_FAILURE(StartTool());
  m_tool.Click(IDC_HELP_BUTTON);
  HWND hHelp = m_tool.WaitForBox(L"帮助");
  ASSERT_TRUE(hHelp);
  EXPECT_EQ(::GetWindow(hHelp, GW_OWNER), m_tool.Dialog());
  HWND hFirst = ::GetDlgItem(hHelp, IDC_LINK_FIRST);
  HWND hSecond = ::GetDlgItem(hHelp, IDC_LINK_SECOND);
  EXPECT_EQ(driver::Text(hFirst), L"EXAMPLE.COM");
  EXPECT_EQ(driver::Text(hSecond), L"EXAMPLE.ORG");
  for (HWND hLink : {hFirst, hSecond}) {
    const LONG style = ::GetWindowLongW(hLink, GWL_STYLE);
    EXPECT_TRUE(style & SS_NOTIFY);
    EXPECT_EQ(style & SS_TYPEMASK, SS_CENTER);
    EXPECT_TRUE(style & SS_CENTERIMAGE);
  }
  // Template 129, in template order.
  const TemplateItem kTemplate129[] = {
      {L"Static", L"联系澜汐：", 0, 7, 117, 49, 8, WS_GROUP},
      {L"Static", L"EXAMPLE.COM", IDC_LINK_FIRST, 60, 114, 69, 14, SS_SUNKEN | SS_NOTIFY},
      {L"Button", L"退出", IDOK, 225, 114, 50, 14, BS_FLAT | WS_TABSTOP},
      {L"Static", L"EXAMPLE.ORG", IDC_LINK_SECOND, 131, 114, 78, 14, SS_SUNKEN | SS_NOTIFY},
      {L"Static", nullptr, 0, 6, 85, 265, 20, WS_GROUP},
      {L"Static", nullptr, 0, 21, 11, 234, 72, WS_GROUP},
  };
  ExpectTemplate(hHelp, 281, 133, kTemplate129, std::size(kTemplate129));
  const auto texts = StaticTexts(hHelp);
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"联系澜汐："), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      L"该工具可查杀：      win32.lovegate/i,win32.supnot.ay/ax/ah,i-worm.supnot众多变种"),
            texts.end());
  const auto info =
      std::find_if(texts.begin(), texts.end(), [](const std::wstring& t) { return t.rfind(L"  详细", 0) == 0; });
  ASSERT_NE(info, texts.end());
  EXPECT_EQ(*info, L"  详细信息请访问澜汐网站：EXAMPLE.COM ; EXAMPLE.ORG\n"
                   L"  技术支持电话：+86 10 5555 0100;+86 10 5555 0188.");
  ASSERT_TRUE(SaveScreenshot(hHelp, L"help-dialog.png"));

  // Links are drawn in the link colour; under the pointer in the highlight colour, with
  // the address as tooltip.
  driver::CImage image;
  ASSERT_TRUE(driver::Capture(hHelp, image));
  const RECT firstArea = ImageRectOf(hFirst, hHelp);
  EXPECT_GT(image.CountColour(firstArea, RGB(0, 0, 238)), 20);
  EXPECT_GT(image.CountColour(ImageRectOf(hSecond, hHelp), RGB(0, 0, 238)), 20);

  RECT link{};
  ::GetWindowRect(hFirst, &link);
  ::SetCursorPos((link.left + link.right) / 2, (link.top + link.bottom) / 2);
  const COLORREF highlight = ::GetSysColor(COLOR_HIGHLIGHT);
  EXPECT_TRUE(driver::WaitUntil(
      [&] { return driver::Capture(hHelp, image) && image.CountColour(firstArea, highlight) > 20; }, kBoxMs))
      << "no hover colour";
  EXPECT_EQ(image.CountColour(firstArea, RGB(0, 0, 238)), 0);
  HWND hTip = nullptr;
  EXPECT_TRUE(driver::WaitUntil(
      [&] {
        hTip = driver::WaitForWindow(m_tool.Pid(), L"tooltips_class32", L"http://example.com/", 0);
        return hTip != nullptr;
      },
      kBoxMs))
      << "no tooltip with the address";
  ASSERT_TRUE(SaveScreenshot(hHelp, L"help-dialog-hover.png"));
  ::SetCursorPos(link.left - 40, link.bottom + 40);
  EXPECT_TRUE(driver::WaitUntil(
      [&] { return driver::Capture(hHelp, image) && image.CountColour(firstArea, RGB(0, 0, 238)) > 20; }, kBoxMs))
      << "the link colour did not come back";

  driver::Click(hHelp, IDOK);
  EXPECT_TRUE(driver::WaitUntil([&] { return !::IsWindow(hHelp); }, kBoxMs));
  // Opened again, and closed with Escape this time.
  m_tool.Click(IDC_HELP_BUTTON);
  hHelp = m_tool.WaitForBox(L"帮助");
  ASSERT_TRUE(hHelp);
  ::PostMessageW(hHelp, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(driver::WaitUntil([&] { return !::IsWindow(hHelp); }, kBoxMs));
  EXPECT_TRUE(::IsWindow(m_tool.Dialog()));
  EXPECT_TRUE(m_tool.Close());
}

// ---- folder picker ----

HWND WaitForPicker(CTool& tool) {
  HWND hPicker = nullptr;
  driver::WaitUntil(
      [&] {
        for (HWND hWnd : tool.Boxes())
          if (::GetWindow(hWnd, GW_OWNER) == tool.Dialog())
            hPicker = hWnd;
        return hPicker != nullptr;
      },
      kBoxMs);
  return hPicker;
}

bool HasStatic(HWND hDlg, const std::wstring& text) {
  const auto texts = StaticTexts(hDlg);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(WindowTest, FolderPickerPutsTheConfirmedFolderInThePathAndCancelChangesNothing) {
  const std::wstring folder = NewFolder(L"picked-目录");
  ASSERT_NO_FATAL_FAILURE(StartTool());
  m_tool.Click(IDC_BROWSE);
  HWND hPicker = WaitForPicker(m_tool);
  ASSERT_TRUE(hPicker);
  EXPECT_TRUE(HasStatic(hPicker, L"目录选择"));
  EXPECT_TRUE(driver::WaitUntil([&] { return HasStatic(hPicker, L"请选择病毒查杀的路径："); }, kBoxMs));
  ASSERT_TRUE(SaveScreenshot(hPicker, L"folder-picker.png"));

  // Selecting a folder shows its path in the status line.
  driver::SendRemoteTextW(hPicker, BFFM_SETSELECTIONW, TRUE, folder);
  EXPECT_TRUE(driver::WaitUntil([&] { return HasStatic(hPicker, folder); }, kBoxMs)) << "status text";
  driver::AnswerMessageBox(hPicker, IDOK);
  EXPECT_TRUE(driver::WaitUntil([&] { return !::IsWindow(hPicker); }, kBoxMs));
  EXPECT_TRUE(driver::WaitUntil([&] { return driver::ItemText(m_tool.Dialog(), IDC_PATH) == folder; }, kBoxMs));

  // Cancel leaves the path as it was.
  m_tool.Click(IDC_BROWSE);
  hPicker = WaitForPicker(m_tool);
  ASSERT_TRUE(hPicker);
  driver::SendRemoteTextW(hPicker, BFFM_SETSELECTIONW, TRUE, Paths().work.substr(0, 3));
  driver::AnswerMessageBox(hPicker, IDCANCEL);
  EXPECT_TRUE(driver::WaitUntil([&] { return !::IsWindow(hPicker); }, kBoxMs));
  EXPECT_EQ(driver::ItemText(m_tool.Dialog(), IDC_PATH), folder);

  // The picked folder is what a scan walks.
  const std::wstring sample = folder + L"\\row2.exe";
  ASSERT_TRUE(samples::WriteBytes(driver::ToAnsi(sample), samples::MakeSignatureImage(2)));
  m_tool.Click(IDC_SCAN);
  ASSERT_TRUE(m_tool.FinishWalk());
  const auto rows = m_tool.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, sample);
  EXPECT_TRUE(m_tool.Close());
}

// ---- process list ----

int FindItem(const std::vector<std::wstring>& items, const std::wstring& text) {
  const auto it = std::find(items.begin(), items.end(), text);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// The dummy program carries a signature row: the memory check finds it infected.
class ProcessListTest : public WindowTest {
 protected:
  void StartDummy(const std::wstring& folderName) {
    const std::wstring folder = NewFolder(folderName) + L"\\";
    m_dummyPath = folder + L"sk-dummy.exe";
    ASSERT_TRUE(::CopyFileW((Paths().bin + L"sk-dummy.exe").c_str(), m_dummyPath.c_str(), FALSE));
    ASSERT_TRUE(m_dummy.Start(m_dummyPath));
    m_entry = Upper(m_dummyPath);
  }
  // Refreshes the list and selects the dummy's entry.
  void SelectDummy() {
    m_tool.Click(IDC_REFRESH);
    int index = -1;
    ASSERT_TRUE(driver::WaitUntil([&] { return (index = FindItem(m_tool.Processes(), m_entry)) >= 0; }, kBoxMs));
    ::SendMessageW(m_tool.Item(IDC_PROCESSES), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  driver::CApp m_dummy;
  std::wstring m_dummyPath;
  std::wstring m_entry;
};

TEST_F(ProcessListTest, StartUpReportsTheInfectedProcessAndEndProcessEndsIt) {
  ASSERT_NO_FATAL_FAILURE(StartDummy(L"dummy-end"));
  ASSERT_NO_FATAL_FAILURE(StartTool());
  // Ten passes before the window showed, each with its row.
  const auto rows = m_tool.Rows();
  ASSERT_EQ(rows.size(), 10u);
  for (const ResultRow& row : rows) {
    EXPECT_EQ(row.path, L"检测内存" + m_entry);
    EXPECT_EQ(row.name, L"ransom.wanacry.a");
    EXPECT_EQ(row.result, L"发现病毒");
  }
  EXPECT_EQ(m_tool.Counter(IDC_VIRUS_COUNT), 10);
  EXPECT_EQ(m_tool.Counter(IDC_CLEAN_COUNT), 0);
  EXPECT_TRUE(m_dummy.Running()) << "a scan-mode check ended the process";

  ASSERT_NO_FATAL_FAILURE(SelectDummy());
  m_tool.Click(IDC_END_PROCESS);
  HWND hAsk = m_tool.WaitForBox(L"警告");
  ASSERT_TRUE(hAsk);
  EXPECT_EQ(driver::MessageBoxText(hAsk), L"真的要终止" + m_entry + L"吗?");
  driver::AnswerMessageBox(hAsk, IDYES);
  HWND hDone = m_tool.WaitForBox(kAppTitle);
  ASSERT_TRUE(hDone);
  EXPECT_EQ(driver::MessageBoxText(hDone), L"终止成功!");
  EXPECT_TRUE(m_dummy.WaitExit(kBoxMs));
  driver::AnswerMessageBox(hDone, IDOK);
  // The list is refreshed after the termination: the ended process is gone from it.
  EXPECT_TRUE(driver::WaitUntil(
      [&] {
        const auto items = m_tool.Processes();
        return items.size() >= 10 && FindItem(items, m_entry) < 0;
      },
      kWalkMs));
  EXPECT_TRUE(m_tool.Boxes().empty()) << "more than one confirmation";
  EXPECT_TRUE(Exists(m_dummyPath) && !IsFolder(m_dummyPath)) << "scan mode changed the image";
  EXPECT_TRUE(m_tool.Close());
}

TEST_F(ProcessListTest, AnsweringNoEndsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartDummy(L"dummy-no"));
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_NO_FATAL_FAILURE(SelectDummy());
  const std::size_t listed = m_tool.Processes().size();
  m_tool.Click(IDC_END_PROCESS);
  HWND hAsk = m_tool.WaitForBox(L"警告");
  ASSERT_TRUE(hAsk);
  driver::AnswerMessageBox(hAsk, IDNO);
  EXPECT_TRUE(driver::WaitUntil([&] { return !::IsWindow(hAsk); }, kBoxMs));
  EXPECT_EQ(m_tool.WaitForBox(nullptr, 1000), nullptr);
  EXPECT_TRUE(m_dummy.Running());
  EXPECT_EQ(m_tool.Processes().size(), listed);
  EXPECT_TRUE(m_tool.Close());
}

TEST_F(ProcessListTest, RefreshAfterACleanRunCleansInfectedProcesses) {
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_TRUE(m_tool.SetPath(NewFolder(L"empty")));
  m_tool.Click(IDC_CLEAN);
  ASSERT_TRUE(m_tool.FinishWalk());
  ASSERT_NO_FATAL_FAILURE(StartDummy(L"dummy-refresh"));
  m_tool.Click(IDC_REFRESH);
  EXPECT_TRUE(m_dummy.WaitExit(kWalkMs)) << "the refresh did not run in clean mode";
  EXPECT_TRUE(driver::WaitUntil([&] { return IsFolder(m_dummyPath); }, kWalkMs)) << "the image was not cleaned";
  EXPECT_TRUE(driver::WaitUntil([&] { return m_tool.Counter(IDC_CLEAN_COUNT) >= 1; }, kWalkMs));
  const auto rows = m_tool.Rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].path, L"检测内存" + m_entry);
  EXPECT_EQ(rows[0].result, L"清除病毒");
  EXPECT_TRUE(m_tool.Close());
}

// The ids of the processes that run the image at `path` (any letter case).
std::vector<DWORD> ProcessesOf(const std::wstring& path) {
  std::vector<DWORD> ids;
  pf::ScopedFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = snapshot && ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    pf::ScopedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (process && ::QueryFullProcessImageNameW(process.get(), 0, image, &length) &&
        Upper(std::wstring(image, length)) == Upper(path))
      ids.push_back(entry.th32ProcessID);
  }
  return ids;
}

TEST_F(ProcessListTest, TheCleanNeverStartsAMatchedExplorerAgain) {
  // A user's matching EXPLORER.EXE, held open sharing only reading so that it can be
  // examined but not moved: the clean ends it, cannot remove it, and never starts it again.
  const std::wstring folder = NewFolder(L"user-explorer") + L"\\";
  m_dummyPath = folder + L"EXPLORER.EXE";
  ASSERT_TRUE(::CopyFileW((Paths().bin + L"sk-dummy.exe").c_str(), m_dummyPath.c_str(), FALSE));
  pf::ScopedFile holder(
      ::CreateFileW(m_dummyPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.valid());
  // The system's shell, which the clean starts when none runs any more: one it starts is
  // ended here, by its id, so that it outlives no test.
  wchar_t windows[MAX_PATH] = {};
  const UINT n = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring shell = std::wstring(windows, n) + L"\\explorer.exe";
  const std::vector<DWORD> shellsBefore = ProcessesOf(shell);
  ASSERT_TRUE(m_dummy.Start(m_dummyPath));
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_TRUE(m_tool.SetPath(NewFolder(L"empty")));
  m_tool.Click(IDC_CLEAN);
  EXPECT_TRUE(m_tool.FinishWalk());
  EXPECT_TRUE(m_dummy.WaitExit(kWalkMs));
  ::Sleep(1000);
  EXPECT_TRUE(ProcessesOf(m_dummyPath).empty()) << "the matched program was started again";
  EXPECT_TRUE(Exists(m_dummyPath) && !IsFolder(m_dummyPath)) << "held: it stays";
  EXPECT_TRUE(m_tool.Close());
  for (DWORD id : ProcessesOf(shell)) {
    if (std::find(shellsBefore.begin(), shellsBefore.end(), id) != shellsBefore.end())
      continue;
    pf::ScopedHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, id));
    if (process)
      ::TerminateProcess(process.get(), 0);
  }
}

// The worker makes rows while the window's thread makes the memory check's rows: neither
// may block the other, and every row comes out whole.
TEST_F(ProcessListTest, RowsOfTheWalkAndOfRefreshesDuringItAllArriveWhole) {
  const std::wstring root = NewFolder(L"concurrent");
  Tree files;
  std::set<std::wstring> infected;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "d%d/v%03d.exe", i % 3, i);
    files.push_back({name, samples::MakeSignatureImage(1 + i % 4)});
    infected.insert(root + L"\\" + driver::FromUtf8(name).replace(2, 1, L"\\"));
  }
  ASSERT_TRUE(WriteSamples(root, files));
  ASSERT_NO_FATAL_FAILURE(StartDummy(L"dummy-concurrent"));
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_TRUE(m_tool.SetPath(root));
  m_tool.Click(IDC_SCAN);
  constexpr int kRefreshes = 3;
  for (int i = 0; i < kRefreshes; ++i)
    m_tool.Click(IDC_REFRESH);
  ASSERT_TRUE(m_tool.FinishWalk());
  // The refreshes may still run after the walk: wait for their rows.
  const int expected = 10 + 300 + 10 * kRefreshes;
  EXPECT_TRUE(driver::WaitUntil([&] { return m_tool.Counter(IDC_VIRUS_COUNT) == expected; }, kWalkMs))
      << m_tool.Counter(IDC_VIRUS_COUNT);
  const auto rows = m_tool.Rows();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(expected));
  std::multiset<std::wstring> walked;
  int memoryRows = 0;
  for (const ResultRow& row : rows) {
    EXPECT_EQ(row.name, L"ransom.wanacry.a");
    EXPECT_EQ(row.result, L"发现病毒");
    if (row.path == L"检测内存" + m_entry) {
      ++memoryRows;
    } else {
      walked.insert(row.path);
    }
  }
  EXPECT_EQ(memoryRows, 10 + 10 * kRefreshes);
  EXPECT_EQ(std::set<std::wstring>(walked.begin(), walked.end()), infected);
  EXPECT_EQ(walked.size(), infected.size());
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), 300);
  EXPECT_TRUE(m_tool.Close());
}

// A walk ends only when its closing message is dismissed: a press meanwhile resets the list
// and counters and runs the memory check, but starts no second walk.
TEST_F(ProcessListTest, APressWhileTheClosingMessageIsOpenStartsNoSecondWalk) {
  const std::wstring root = NewFolder(L"second-press");
  ASSERT_TRUE(WriteSamples(root, {{"one.txt", TextBytes("plain")}}));
  ASSERT_NO_FATAL_FAILURE(StartDummy(L"dummy-second-press"));
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_TRUE(m_tool.SetPath(root));
  m_tool.Click(IDC_SCAN);
  HWND hBox = m_tool.WaitForBox(kAppTitle, kWalkMs);
  ASSERT_TRUE(hBox);
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), 1);
  EXPECT_EQ(m_tool.Rows().size(), 10u); // the dummy, once a pass

  m_tool.Click(IDC_SCAN);
  // Reset, then the ten passes of the second press: the worker it starts comes next.
  ASSERT_TRUE(driver::WaitUntil(
      [&] {
        return m_tool.Counter(IDC_FILE_COUNT) == 0 && m_tool.Counter(IDC_VIRUS_COUNT) == 10 &&
               m_tool.Rows().size() == 10u;
      },
      kWalkMs));
  ::Sleep(500);
  driver::AnswerMessageBox(hBox, IDOK);
  EXPECT_TRUE(driver::WaitUntil([&] { return !::IsWindow(hBox); }, kBoxMs));
  EXPECT_EQ(m_tool.WaitForBox(kAppTitle, 2000), nullptr) << "a second walk";
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), 0);
  EXPECT_TRUE(m_tool.Close());
}

// Wine reports the 95 family to a program whose name has that version in AppDefaults.
class Family95Test : public ProcessListTest {
 protected:
  void SetUp() override {
    m_folder = NewFolder(L"family95") + L"\\";
    m_exe = m_folder + L"sk95.exe";
    ASSERT_TRUE(::CopyFileW(Paths().tool.c_str(), m_exe.c_str(), FALSE));
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kAppDefaults, L"Version", REG_SZ, L"win98", 12), ERROR_SUCCESS);
  }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kAppDefaults); }
  static constexpr wchar_t kAppDefaults[] = L"Software\\Wine\\AppDefaults\\sk95.exe";
  std::wstring m_folder;
  std::wstring m_exe;
};

TEST_F(Family95Test, EachSnapshotEntryWithTheSelectedNameIsAskedFor) {
  driver::CApp second;
  ASSERT_NO_FATAL_FAILURE(StartDummy(L"dummy-95-a"));
  const std::wstring secondPath = NewFolder(L"dummy-95-b") + L"\\sk-dummy.exe";
  ASSERT_TRUE(::CopyFileW((Paths().bin + L"sk-dummy.exe").c_str(), secondPath.c_str(), FALSE));
  ASSERT_TRUE(second.Start(secondPath));
  // Started in a folder without the dummy, so the checks of bare image names open nothing.
  ASSERT_TRUE(m_tool.Start(m_exe, m_folder));

  // The 95 family lists the snapshot's image names as they are.
  int index = -1;
  ASSERT_TRUE(driver::WaitUntil([&] { return (index = FindItem(m_tool.Processes(), L"sk-dummy.exe")) >= 0; }, kBoxMs));
  ::SendMessageW(m_tool.Item(IDC_PROCESSES), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  m_tool.Click(IDC_END_PROCESS);

  HWND hAsk = m_tool.WaitForBox(L"警告");
  ASSERT_TRUE(hAsk);
  EXPECT_EQ(driver::MessageBoxText(hAsk), L"真的要终止sk-dummy.exe吗?");
  driver::AnswerMessageBox(hAsk, IDYES);
  HWND hDone = m_tool.WaitForBox(L"sk95");
  ASSERT_TRUE(hDone);
  EXPECT_EQ(driver::MessageBoxText(hDone), L"终止成功!");
  driver::AnswerMessageBox(hDone, IDOK);
  EXPECT_TRUE(driver::WaitUntil([&] { return !m_dummy.Running() || !second.Running(); }, kBoxMs));

  // The search goes on with the next matching entry: asked again, answered No.
  hAsk = m_tool.WaitForBox(L"警告");
  ASSERT_TRUE(hAsk) << "the second entry was not asked for";
  driver::AnswerMessageBox(hAsk, IDNO);
  EXPECT_TRUE(driver::WaitUntil([&] { return m_tool.Boxes().empty(); }, kBoxMs));
  EXPECT_EQ(m_tool.WaitForBox(nullptr, 1000), nullptr);
  EXPECT_NE(m_dummy.Running(), second.Running()) << "exactly one of the two ends";
  EXPECT_TRUE(m_tool.Close());
}

TEST_F(WindowTest, EndProcessWithoutSelectionOnlyAsksForOne) {
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ::SendMessageW(m_tool.Item(IDC_PROCESSES), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  m_tool.Click(IDC_END_PROCESS);
  HWND hBox = m_tool.WaitForBox(kAppTitle);
  ASSERT_TRUE(hBox);
  EXPECT_EQ(driver::MessageBoxText(hBox), L"请选择需要结束的进程");
  driver::AnswerMessageBox(hBox, IDOK);
  EXPECT_TRUE(driver::WaitUntil([&] { return m_tool.Boxes().empty(); }, kBoxMs));
  EXPECT_TRUE(m_tool.Close());
}

// ---- the service command lines ----

std::vector<std::wstring> ReadLines(const std::wstring& path) {
  std::vector<std::wstring> lines;
  std::ifstream file(driver::ToAnsi(path));
  std::string line;
  while (std::getline(file, line)) {
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
      line.erase(0, 3);
    if (!line.empty())
      lines.push_back(driver::FromUtf8(line));
  }
  return lines;
}

TEST_F(WindowTest, ServiceProgramRunsFromTheToolsFolderOnEveryScanAndClean) {
  // The service program beside the tool, and a decoy in the current folder that the
  // system's search order would otherwise find first.
  const std::wstring beside = NewFolder(L"with-service") + L"\\";
  const std::wstring current = NewFolder(L"current") + L"\\";
  ASSERT_TRUE(::CopyFileW(Paths().tool.c_str(), (beside + L"sweepkit.exe").c_str(), FALSE));
  for (const std::wstring& folder : {beside, current})
    ASSERT_TRUE(
        ::CopyFileW((Paths().bin + L"sk-fake-service.exe").c_str(), (folder + L"PelmoraSvc.exe").c_str(), FALSE));
  const std::wstring log = Paths().work + L"service-calls.log";
  ::DeleteFileW(log.c_str());
  ASSERT_TRUE(::SetEnvironmentVariableW(L"SK_FAKE_SERVICE_LOG", log.c_str()));

  ASSERT_TRUE(m_tool.Start(beside + L"sweepkit.exe", current));
  ASSERT_TRUE(m_tool.SetPath(NewFolder(L"empty")));
  const std::wstring expected = beside + L"PelmoraSvc.exe|\"" + beside + L"PelmoraSvc.exe\" -i";
  m_tool.Click(IDC_SCAN);
  EXPECT_TRUE(m_tool.FinishWalk());
  ASSERT_TRUE(driver::WaitUntil([&] { return ReadLines(log).size() >= 1; }, kBoxMs));
  m_tool.Click(IDC_CLEAN);
  EXPECT_TRUE(m_tool.FinishWalk());
  ASSERT_TRUE(driver::WaitUntil([&] { return ReadLines(log).size() >= 2; }, kBoxMs));
  EXPECT_TRUE(m_tool.Close());
  ::SetEnvironmentVariableW(L"SK_FAKE_SERVICE_LOG", nullptr);
  const auto lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines)
    EXPECT_EQ(Upper(line), Upper(expected));
}

// ---- entries beyond the ANSI code page and MAX_PATH ----

// A tree at C:\w1 whose samples the 8-bit calls cannot reach: names outside code page
// 936, a file in a folder with such a name, and one at a path of 458 characters.
class BeyondAnsiTest : public WindowTest {
 protected:
  void SetUp() override {
    RemoveTree(kRoot);
    ASSERT_TRUE(::CreateDirectoryW(kRoot, nullptr));
    std::wstring deep = std::wstring(kRoot) + L"\\deep";
    for (const std::wstring& folder : {std::wstring(kRoot) + L"\\odd", std::wstring(kRoot) + L"\\한국", deep})
      ASSERT_TRUE(::CreateDirectoryW(Long(folder).c_str(), nullptr));
    for (int i = 0; i < 4; ++i) {
      deep += L"\\" + std::wstring(100, static_cast<wchar_t>(L'd' + i));
      ASSERT_TRUE(::CreateDirectoryW(Long(deep).c_str(), nullptr));
    }
    m_infected = {L"C:\\w1\\odd\\한글.exe", L"C:\\w1\\odd\\ไทย.exe", L"C:\\w1\\한국\\in-nonansi-dir.exe",
                  deep + L"\\" + std::wstring(39, L'x') + L".exe"};
    ASSERT_EQ(m_infected.back().size(), 458u);
    for (std::size_t i = 0; i < m_infected.size(); ++i)
      ASSERT_NO_FATAL_FAILURE(WriteWide(m_infected[i], samples::MakeSignatureImage(1 + static_cast<int>(i))));
  }
  static void WriteWide(const std::wstring& path, const std::vector<uint8_t>& image) {
    pf::ScopedFile file(::CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file.valid());
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), image.data(), static_cast<DWORD>(image.size()), &written, nullptr));
  }
  void TearDown() override { RemoveTree(kRoot); }
  static std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }
  static void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW((Long(folder) + L"\\*").c_str(), &data);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
          continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveTree(folder + L"\\" + name);
        else
          ::DeleteFileW(Long(folder + L"\\" + name).c_str());
      } while (::FindNextFileW(h, &data));
      ::FindClose(h);
    }
    ::RemoveDirectoryW(Long(folder).c_str());
  }
  static constexpr wchar_t kRoot[] = L"C:\\w1";
  std::vector<std::wstring> m_infected;
};

TEST_F(BeyondAnsiTest, ScanAndCleanReachEverySampleAndShowItsRealName) {
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_TRUE(m_tool.SetPath(kRoot));
  m_tool.Click(IDC_SCAN);
  ASSERT_TRUE(m_tool.FinishWalk());
  const std::set<std::wstring> expected(m_infected.begin(), m_infected.end());
  auto rows = m_tool.Rows();
  EXPECT_EQ(RowPaths(rows), expected);
  for (const ResultRow& row : rows) {
    EXPECT_EQ(row.name, L"ransom.wanacry.a");
    EXPECT_EQ(row.result, L"发现病毒");
  }
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), 4);
  EXPECT_EQ(m_tool.Counter(IDC_VIRUS_COUNT), 4);
  EXPECT_EQ(m_tool.Counter(IDC_CLEAN_COUNT), 0);
  EXPECT_TRUE(SaveScreenshot(m_tool.Dialog(), L"main-window-beyond-ansi-scan.png"));
  for (const std::wstring& path : m_infected)
    EXPECT_EQ(::GetFileAttributesW(Long(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << driver::ToUtf8(path);

  m_tool.Click(IDC_CLEAN);
  ASSERT_TRUE(m_tool.FinishWalk());
  rows = m_tool.Rows();
  EXPECT_EQ(RowPaths(rows), expected);
  for (const ResultRow& row : rows)
    EXPECT_EQ(row.result, L"清除病毒") << driver::ToUtf8(row.path);
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), 4);
  EXPECT_EQ(m_tool.Counter(IDC_VIRUS_COUNT), 4);
  EXPECT_EQ(m_tool.Counter(IDC_CLEAN_COUNT), 4);
  for (const std::wstring& path : m_infected) {
    const DWORD attributes = ::GetFileAttributesW(Long(path).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        << driver::ToUtf8(path);
  }
  EXPECT_TRUE(SaveScreenshot(m_tool.Dialog(), L"main-window-beyond-ansi-clean.png"));

  // A folder typed by a name the code page lacks is walked too, and stays as typed.
  const std::wstring typed = L"C:\\w1\\한국";
  const std::wstring again = typed + L"\\again.exe";
  ASSERT_NO_FATAL_FAILURE(WriteWide(again, samples::MakeSignatureImage(2)));
  ASSERT_TRUE(m_tool.SetPath(typed));
  m_tool.Click(IDC_SCAN);
  ASSERT_TRUE(m_tool.FinishWalk());
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), 1); // the other sample is a folder now
  rows = m_tool.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, again);
  EXPECT_EQ(driver::ItemText(m_tool.Dialog(), IDC_PATH), typed);
  EXPECT_TRUE(m_tool.Close());
}

// ---- English ----

// The window of a user whose interface language is not Chinese: the English template and
// strings, the console's words for results.
class EnglishWindowTest : public WindowTest {
 protected:
  void StartTool() { ASSERT_TRUE(m_tool.StartInEnglish(Paths().tool)) << "no English main window"; }
};

std::wstring Wide(const char* utf8) { return driver::FromUtf8(utf8); }

TEST_F(EnglishWindowTest, StartsWithTheEnglishTemplateAndTexts) {
  ASSERT_NO_FATAL_FAILURE(StartTool());
  HWND hDlg = m_tool.Dialog();
  EXPECT_EQ(driver::Text(hDlg), kMainTitleEn);
  const TemplateItem kTemplate102En[] = {
      {L"Button", L"Exit", IDOK, 306, 22, 50, 14, BS_DEFPUSHBUTTON | BS_FLAT | WS_TABSTOP},
      {L"Static", L"Path:", 0, 4, 8, 44, 8, WS_GROUP},
      {L"ComboBox", L"All local hard disk drives", IDC_PATH, 50, 6, 190, 0, CBS_DROPDOWN | CBS_SORT | WS_TABSTOP},
      {L"Button", L"Browse...", IDC_BROWSE, 253, 5, 50, 14, BS_FLAT | WS_TABSTOP},
      {L"Button", L"Scan", IDC_SCAN, 4, 22, 50, 14, BS_FLAT | WS_TABSTOP},
      {L"Button", L"Clean", IDC_CLEAN, 65, 22, 50, 14, BS_FLAT | WS_TABSTOP},
      {L"SysListView32", L"", IDC_RESULTS, 4, 54, 352, 126, LVS_REPORT | LVS_NOSORTHEADER},
      {L"Static", L"Files:", 0, 5, 187, 37, 8, WS_GROUP},
      {L"Static", L"Found:", 0, 138, 187, 37, 8, WS_GROUP},
      {L"Static", L"Cleaned:", 0, 265, 187, 37, 8, WS_GROUP},
      {L"Static", L"0", IDC_FILE_COUNT, 43, 186, 53, 10, SS_SUNKEN},
      {L"Static", L"0", IDC_VIRUS_COUNT, 176, 186, 53, 10, SS_SUNKEN},
      {L"Static", L"0", IDC_CLEAN_COUNT, 303, 186, 53, 10, SS_SUNKEN},
      {L"Static", L"", IDC_STATUS, 4, 40, 352, 10, SS_SUNKEN},
      {L"Button", L"Help", IDC_HELP_BUTTON, 306, 5, 50, 14, BS_FLAT | WS_TABSTOP},
      {L"Button", L"Stop", IDC_STOP, 189, 22, 50, 14, BS_FLAT | WS_TABSTOP},
      {L"ListBox", L"", IDC_PROCESSES, 5, 203, 351, 86, LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL},
      {L"Button", L"Clear list", IDC_CLEAR_LIST, 128, 22, 50, 14, BS_FLAT | WS_TABSTOP},
      {L"Button", L"Refresh", IDC_REFRESH, 194, 292, 50, 14, BS_FLAT | WS_TABSTOP},
      {L"Button", L"End process", IDC_END_PROCESS, 285, 292, 50, 14, BS_FLAT | WS_TABSTOP},
  };
  ExpectTemplate(hDlg, 360, 309, kTemplate102En, std::size(kTemplate102En));
  const std::pair<const wchar_t*, int> columns[] = {{L"File path", 240}, {L"Malware", 120}, {L"Result", 180}};
  for (int i = 0; i < 3; ++i) {
    std::wstring header;
    int width = 0;
    ASSERT_TRUE(driver::ListViewColumn(m_tool.Item(IDC_RESULTS), i, header, width));
    EXPECT_EQ(header, columns[i].first);
    EXPECT_EQ(width, columns[i].second);
  }
  ASSERT_TRUE(SaveScreenshot(hDlg, L"main-window-en.png"));

  // The help window in English, with the same links.
  m_tool.Click(IDC_HELP_BUTTON);
  HWND hHelp = m_tool.WaitForBox(L"Help");
  ASSERT_TRUE(hHelp);
  EXPECT_EQ(driver::ItemText(hHelp, IDC_LINK_FIRST), L"EXAMPLE.COM");
  EXPECT_EQ(driver::ItemText(hHelp, IDC_LINK_SECOND), L"EXAMPLE.ORG");
  EXPECT_EQ(driver::ItemText(hHelp, IDOK), L"Close");
  const auto texts = StaticTexts(hHelp);
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"Contact us:"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      L"  For details visit our web sites: EXAMPLE.COM ; EXAMPLE.ORG\n"
                      L"  Support telephone: +86 10 5555 0100;+86 10 5555 0188."),
            texts.end());
  ASSERT_TRUE(SaveScreenshot(hHelp, L"help-dialog-en.png"));
  driver::Click(hHelp, IDOK);
  EXPECT_TRUE(driver::WaitUntil([&] { return !::IsWindow(hHelp); }, kBoxMs));
  EXPECT_TRUE(m_tool.Close());
}

TEST_F(EnglishWindowTest, RowsSayWhatTheConsoleSaysInEnglish) {
  // The folder's Chinese name is outside this window's code page (1252): it is walked all the same.
  const SampleTree tree = MakeSampleTree(L"english-样本");
  ASSERT_NO_FATAL_FAILURE(StartTool());
  ASSERT_TRUE(m_tool.SetPath(tree.root));
  m_tool.Click(IDC_SCAN);
  ASSERT_TRUE(m_tool.FinishWalk(L"Scan finished!"));
  std::vector<ResultRow> rows = m_tool.Rows();
  std::size_t notes = 0;
  for (const ResultRow& row : rows) {
    if (row.path == tree.ransomNote) {
      EXPECT_EQ(row.result, Wide(kNoteDeletedEn));
      ++notes;
      continue;
    }
    EXPECT_EQ(row.name, L"ransom.wanacry.a");
    EXPECT_EQ(row.result, Wide(kResultFoundEn));
  }
  EXPECT_EQ(notes, 1u);
  EXPECT_EQ(rows.size(), tree.infected.size() + 1);
  EXPECT_EQ(m_tool.Counter(IDC_FILE_COUNT), tree.filesWalked);
  EXPECT_EQ(m_tool.Counter(IDC_VIRUS_COUNT), 4);
  EXPECT_TRUE(SaveScreenshot(m_tool.Dialog(), L"main-window-en-after-scan.png"));

  m_tool.Click(IDC_CLEAN);
  ASSERT_TRUE(m_tool.FinishWalk(L"Scan finished!"));
  rows = m_tool.Rows();
  EXPECT_EQ(RowPaths(rows), std::set<std::wstring>(tree.infected.begin(), tree.infected.end()));
  for (const ResultRow& row : rows)
    EXPECT_EQ(row.result, Wide(kResultCleanedEn));
  EXPECT_EQ(m_tool.Counter(IDC_CLEAN_COUNT), 4);
  for (const auto& path : tree.infected)
    EXPECT_TRUE(IsFolder(path)) << driver::ToUtf8(path);
  EXPECT_TRUE(SaveScreenshot(m_tool.Dialog(), L"main-window-en-after-clean.png"));

  // Without a selection, the end-process command asks for one, in English.
  ::SendMessageW(m_tool.Item(IDC_PROCESSES), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  m_tool.Click(IDC_END_PROCESS);
  HWND hBox = m_tool.WaitForBox(kAppTitle);
  ASSERT_TRUE(hBox);
  EXPECT_EQ(driver::MessageBoxText(hBox), L"Select the process to end.");
  driver::AnswerMessageBox(hBox, IDOK);
  EXPECT_TRUE(driver::WaitUntil([&] { return m_tool.Boxes().empty(); }, kBoxMs));
  EXPECT_TRUE(m_tool.Close());
}

// ---- the victim's key ----

// The stand-in encryptor runs infected beside its public key: the window's search finds the
// key before any pass, shows its file in a row of its own (neither a finding nor cleaned),
// and a clean ends the process only after the key is written.
TEST_F(ProcessListTest, TheRecoveredKeyHasARowAndIsWrittenBeforeTheCleanEndsTheProcess) {
  const std::wstring folder = NewFolder(L"encryptor") + L"\\";
  m_dummyPath = folder + L"tasksche.exe";
  ASSERT_TRUE(::CopyFileW((Paths().bin + L"sk-standin-infected.exe").c_str(), m_dummyPath.c_str(), FALSE));
  ASSERT_TRUE(m_dummy.Start(m_dummyPath));
  m_entry = Upper(m_dummyPath);
  const std::wstring pky = folder + L"00000000.pky", dky = folder + L"00000000.dky";
  ASSERT_TRUE(driver::WaitUntil([&] { return Exists(pky); }, kStartMs));
  ::Sleep(200);
  ASSERT_NO_FATAL_FAILURE(StartTool());

  auto isKeyRow = [&](const ResultRow& row) {
    return row.path == dky && row.name == L"解密密钥" && row.result == L"已找回密钥,可解密文件";
  };
  std::vector<ResultRow> rows = m_tool.Rows();
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_TRUE(isKeyRow(rows[0])) << driver::ToUtf8(rows[0].path);
  EXPECT_EQ(rows[1].path, L"检测内存" + m_entry);
  EXPECT_EQ(m_tool.Counter(IDC_VIRUS_COUNT), 10) << "the key's row is no finding";
  EXPECT_TRUE(Exists(dky));
  EXPECT_TRUE(m_dummy.Running());
  EXPECT_TRUE(SaveScreenshot(m_tool.Dialog(), L"main-window-key-recovered.png"));

  ASSERT_TRUE(m_tool.SetPath(NewFolder(L"empty-key")));
  m_tool.Click(IDC_CLEAN);
  ASSERT_TRUE(m_tool.FinishWalk());
  EXPECT_TRUE(m_dummy.WaitExit(kBoxMs));
  rows = m_tool.Rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(isKeyRow(rows[0])) << "the search comes before the pass that ends it";
  EXPECT_EQ(rows[1].path, L"检测内存" + m_entry);
  EXPECT_EQ(rows[1].result, L"清除病毒");
  EXPECT_EQ(m_tool.Counter(IDC_CLEAN_COUNT), 1);
  EXPECT_TRUE(Exists(dky) && !IsFolder(dky));
  EXPECT_TRUE(m_tool.Close());
}

TEST_F(WindowTest, AFailedImmunizationIsShownWithItsReasonInTheWindowsLanguage) {
  for (const bool bEnglish : {false, true}) {
    SCOPED_TRACE(bEnglish ? "English" : "Chinese");
    const std::wstring beside = NewFolder(bEnglish ? L"failing-service-en" : L"failing-service") + L"\\";
    ASSERT_TRUE(::CopyFileW(Paths().tool.c_str(), (beside + L"sweepkit.exe").c_str(), FALSE));
    ASSERT_TRUE(
        ::CopyFileW((Paths().bin + L"sk-fake-service.exe").c_str(), (beside + L"PelmoraSvc.exe").c_str(), FALSE));
    const std::wstring log = Paths().work + L"failing-service.log";
    ::DeleteFileW(log.c_str());
    ASSERT_TRUE(::SetEnvironmentVariableW(L"SK_FAKE_SERVICE_LOG", log.c_str()));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"SK_FAKE_SERVICE_FAIL", L"1"));
    ASSERT_TRUE(bEnglish ? m_tool.StartInEnglish(beside + L"sweepkit.exe") : m_tool.Start(beside + L"sweepkit.exe"));
    ::SetEnvironmentVariableW(L"SK_FAKE_SERVICE_LOG", nullptr);
    ::SetEnvironmentVariableW(L"SK_FAKE_SERVICE_FAIL", nullptr);
    ASSERT_TRUE(m_tool.SetPath(NewFolder(L"empty")));
    m_tool.Click(IDC_SCAN);
    EXPECT_TRUE(bEnglish ? m_tool.FinishWalk(L"Scan finished!") : m_tool.FinishWalk());
    const std::wstring reason = L"PelmoraSvc: the service could not be installed (staged)";
    const std::wstring expected = bEnglish ? L"Immunization service installation failed (exit code 1): " + reason
                                           : L"免疫服务安装失败（退出代码 1）：" + reason;
    ASSERT_TRUE(driver::WaitUntil(
        [&] {
          for (const auto& row : m_tool.Rows())
            if (Upper(row.path) == Upper(beside + L"PelmoraSvc.exe") && row.result == expected)
              return true;
          return false;
        },
        kBoxMs));
    EXPECT_TRUE(SaveScreenshot(m_tool.Dialog(), bEnglish ? L"main-window-en-failed-immunization.png"
                                                         : L"main-window-failed-immunization.png"));
    EXPECT_EQ(ReadLines(log).size(), 1u);
    EXPECT_TRUE(m_tool.Close());
  }
}

} // namespace
} // namespace sk::e2e
