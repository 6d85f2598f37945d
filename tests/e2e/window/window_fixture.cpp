#include "tests/e2e/window/window_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "tools/samples/samples.h"

namespace sk::e2e {

namespace {

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp, length < MAX_PATH ? length : 0);
}

// Display settings of the Wine prefix, for screenshots that show what a user sees. Without
// a window manager, windows get a frame and caption only when Wine draws them itself. The
// dialogs' font "宋体" (and "SimSun", the system dialogs' font) is not installed; the bitmap
// face of the CJK font draws 9-point glyphs whole, where the outline face loses thin strokes.
void PrepareWineDisplay() {
  ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\X11 Driver", L"Decorated", REG_SZ, L"N", 4);
  const wchar_t face[] = L"WenQuanYi Zen Hei Sharp";
  for (const wchar_t* name : {L"宋体", L"SimSun"})
    ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Fonts\\Replacements", name, REG_SZ, face, sizeof(face));
}

SuitePaths MakePaths() {
  SuitePaths paths;
  paths.bin = driver::ProgramFolderW();
  paths.work = TempFolder() + L"sk-e2e-window-" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
  ::CreateDirectoryW(paths.work.c_str(), nullptr);
  paths.appFolder = paths.work + L"app\\";
  ::CreateDirectoryW(paths.appFolder.c_str(), nullptr);
  paths.tool = paths.appFolder + L"sweepkit.exe";
  ::CopyFileW((paths.bin + L"sweepkit.exe").c_str(), paths.tool.c_str(), FALSE);
  paths.screenshots = paths.bin + L"..\\screenshots\\";
  ::CreateDirectoryW(paths.screenshots.c_str(), nullptr);
  PrepareWineDisplay();
  return paths;
}

// The run's samples go when the run ends, so that no later walk of the drives meets them.
class CWorkFolderCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(Paths().work), error);
  }
};
const ::testing::Environment* const g_pCleanup = ::testing::AddGlobalTestEnvironment(new CWorkFolderCleanup);

} // namespace

const SuitePaths& Paths() {
  static const SuitePaths paths = MakePaths();
  return paths;
}

std::wstring NewFolder(const std::wstring& name) {
  // A repeated test gets a folder of its own, not the one its last run changed.
  for (int n = 0;; ++n) {
    const std::wstring folder = Paths().work + name + (n ? L"-" + std::to_wstring(n) : L"");
    if (::CreateDirectoryW(folder.c_str(), nullptr))
      return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      return folder;
  }
}

bool WriteSamples(const std::wstring& root, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  std::vector<samples::NamedSample> tree;
  for (const auto& [path, bytes] : files)
    tree.push_back({path, bytes});
  return samples::WriteTree(driver::ToAnsi(root), tree);
}

bool SaveScreenshot(HWND hWnd, const std::wstring& name) {
  // Let the window finish painting before the screen is read.
  ::RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  ::Sleep(300);
  driver::CImage image;
  return driver::Capture(hWnd, image) && driver::SavePng(image, Paths().screenshots + name);
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

CTool::~CTool() { m_app.Kill(); }

bool CTool::Start(const std::wstring& exe, const std::wstring& folder) {
  if (!m_app.Start(exe, L"", folder))
    return false;
  m_hDlg = driver::WaitForWindow(m_app.Pid(), kDialogClass, kMainTitle, kStartMs);
  return m_hDlg != nullptr;
}

bool CTool::StartInEnglish(const std::wstring& exe) {
  // Wine takes a process's locale from the environment of its Linux side, which a process
  // started from Wine does not get from its parent's Windows environment: the tool is
  // started by Wine's loader from Linux, in this run's prefix, with the C.UTF-8 locale
  // (English: code page 1252, interface language 0409). It is the English locale that every
  // Debian machine has; one whose character set the machine lacks would leave Wine unable
  // to name files outside ASCII.
  wchar_t wine[MAX_PATH] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"SK_WINE", wine, MAX_PATH);
  const std::wstring loader = n > 0 && n < MAX_PATH ? std::wstring(wine, n) : L"/usr/lib/wine/wine64";
  driver::CApp starter;
  if (!starter.Start(L"Z:\\usr\\bin\\env", L"LANG=C.UTF-8 LC_ALL=C.UTF-8 " + loader + L" \"" + exe + L"\""))
    return false;
  m_hDlg = driver::WaitForWindow(0, kDialogClass, kMainTitleEn, kStartMs);
  DWORD pid = 0;
  if (m_hDlg)
    ::GetWindowThreadProcessId(m_hDlg, &pid);
  return m_hDlg != nullptr && m_app.Attach(pid);
}

int CTool::Counter(int nId) const { return std::wcstol(driver::ItemText(m_hDlg, nId).c_str(), nullptr, 10); }

std::vector<HWND> CTool::Boxes() const {
  std::vector<HWND> boxes;
  for (HWND hWnd : driver::TopWindows(m_app.Pid(), kDialogClass))
    if (hWnd != m_hDlg)
      boxes.push_back(hWnd);
  return boxes;
}

HWND CTool::WaitForBox(const wchar_t* caption, DWORD timeoutMs) const {
  HWND hBox = nullptr;
  driver::WaitUntil(
      [&] {
        for (HWND hWnd : Boxes()) {
          if (!caption || driver::Text(hWnd) == caption) {
            hBox = hWnd;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return hBox;
}

::testing::AssertionResult CTool::FinishWalk(const wchar_t* expectedText) {
  HWND hBox = WaitForBox(kAppTitle, kWalkMs);
  if (!hBox)
    return ::testing::AssertionFailure() << "no closing message";
  const std::wstring text = driver::MessageBoxText(hBox);
  driver::AnswerMessageBox(hBox, IDOK);
  if (!driver::WaitUntil([&] { return !::IsWindow(hBox); }, kBoxMs))
    return ::testing::AssertionFailure() << "the closing message stays open";
  if (text != expectedText)
    return ::testing::AssertionFailure() << "closing message: " << driver::ToUtf8(text);
  return ::testing::AssertionSuccess();
}

bool CTool::Close() {
  ::PostMessageW(m_hDlg, WM_COMMAND, IDCANCEL, 0);
  return m_app.WaitExit(kBoxMs);
}

} // namespace sk::e2e
