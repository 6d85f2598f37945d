#include "tests/common/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

#include "removal/scan/scan_run.h"

namespace sk::test {

std::string Join(const std::string& a, const std::string& b) {
  if (!a.empty() && a.back() == pf::kPathSep)
    return a + b;
  return a + pf::kPathSep + b;
}

namespace {

std::string Native(const std::string& relative) {
  std::string out = relative;
  for (char& c : out)
    if (c == '/')
      c = pf::kPathSep;
  return out;
}

} // namespace

CTempDir::CTempDir() {
  static std::atomic<int> counter{0};
  std::mt19937_64 rng(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::string base = std::filesystem::temp_directory_path().string();
  for (;;) {
    m_path = Join(base, "sk-test-" + std::to_string(rng() % 1000000000) + "-" + std::to_string(counter++));
    if (pf::CreateDirectoryA(m_path.c_str()))
      break;
  }
}

CTempDir::~CTempDir() {
  std::error_code ec;
  // Clean-mode tests leave read-only files behind on purpose; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    pf::SetFileAttributesA(it->path().string().c_str(), pf::kAttrNormal);
  }
  std::filesystem::remove_all(m_path, ec);
}

std::string CTempDir::Sub(const std::string& relative) const { return Join(m_path, Native(relative)); }

std::string CTempDir::MakeFolder(const std::string& relative) const {
  std::string path = m_path;
  std::string rest = relative;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = rest.find('/', start);
    path = Join(m_path, Native(rest.substr(0, slash)));
    pf::CreateDirectoryA(path.c_str());
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  return path;
}

std::string CTempDir::Write(const std::string& relative, const samples::Bytes& bytes) const {
  std::size_t slash = relative.rfind('/');
  if (slash != std::string::npos)
    MakeFolder(relative.substr(0, slash));
  std::string path = Sub(relative);
  samples::WriteBytes(path, bytes);
  return path;
}

bool ReadAll(const std::string& path, samples::Bytes& out) {
  out.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return false;
  uint8_t buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
    out.insert(out.end(), buffer, buffer + got);
  std::fclose(f);
  return true;
}

bool IsFolder(const std::string& path) {
  uint32_t a = pf::GetFileAttributesA(path.c_str());
  return a != pf::kInvalidAttributes && (a & pf::kAttrDirectory);
}

bool IsFile(const std::string& path) {
  uint32_t a = pf::GetFileAttributesA(path.c_str());
  return a != pf::kInvalidAttributes && !(a & pf::kAttrDirectory);
}

std::string Utf8(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; *p; ++p) {
    uint32_t c = *p;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void CRecordingView::ShowStatus(const char* pathA) {
  std::lock_guard<std::mutex> hold(m_lock);
  events.push_back(std::string("status:") + pathA);
}

void CRecordingView::ShowCount(ECounter counter, int32_t value) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    counts[counter] = value;
    events.push_back("count" + std::to_string(static_cast<int>(counter)) + ":" + std::to_string(value));
  }
  if (counter == ECounter::kFiles && pfnOnFileCount)
    pfnOnFileCount(value);
}

void CRecordingView::DeleteAllRows() {
  std::lock_guard<std::mutex> hold(m_lock);
  rows.clear();
  ++deleteAllCount;
}

CRecordingView::CRecordingView() {
#ifdef _WIN32
  char buffer[64] = {};
  const int n = ::WideCharToMultiByte(CP_ACP, 0, L"检测内存", -1, buffer, sizeof(buffer), nullptr, nullptr);
  m_memoryCheckA.assign(buffer, n > 0 ? static_cast<std::size_t>(n - 1) : 0);
#else
  m_memoryCheckA = Utf8(u"检测内存");
#endif
}

bool CRecordingView::ShowResult(const CResult& result) {
  {
    static const char* const kKind[] = {"file", "process", "note", "key"};
    std::lock_guard<std::mutex> hold(m_lock);
    results.push_back(std::string(kKind[static_cast<int>(result.eKind)]) + " " + result.pathA + " " + result.familyA +
                      " " + std::to_string(result.eCode));
  }
  return MakeResultRow(*this, result, m_memoryCheckA.c_str());
}

void CRecordingView::InsertRow(int32_t row) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (row < 0 || static_cast<std::size_t>(row) > rows.size())
    row = static_cast<int32_t>(rows.size());
  rows.insert(rows.begin() + row, RecordedRow{});
}

void CRecordingView::SetCellA(int32_t row, int column, const char* textA) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (row >= 0 && static_cast<std::size_t>(row) < rows.size() && column >= 0 && column < 3)
    rows[row].cells[column] = textA;
}

void CRecordingView::SetCellW(int32_t row, int column, const char16_t* text) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (row >= 0 && static_cast<std::size_t>(row) < rows.size() && column >= 0 && column < 3)
    rows[row].cells[column] = Utf8(text);
}

void CRecordingView::EnsureVisible(int32_t row) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (row >= 0 && static_cast<std::size_t>(row) < rows.size())
    rows[row].bVisible = true;
}

void CRecordingView::ShowClosingMessage(const char16_t* text) {
  std::lock_guard<std::mutex> hold(m_lock);
  closing.push_back(text);
}

void CRecordingView::ShowNotRemoved(const char* pathA) {
  std::lock_guard<std::mutex> hold(m_lock);
  notRemoved.push_back(pathA);
}

void CRecordingView::ShowRansomNote(const char* pathA, ENoteAction action, int32_t) {
  static const char* const kWhat[] = {"found", "deleted", "not-deleted"};
  std::lock_guard<std::mutex> hold(m_lock);
  notes.push_back(std::string(pathA) + " " + kWhat[static_cast<int>(action)]);
}

void CRecordingView::ShowError(const char* pathA, EEntryError what, int32_t) {
  static const char* const kWhat[] = {"open", "read", "list", "too-long"};
  std::lock_guard<std::mutex> hold(m_lock);
  errors.push_back(std::string(pathA) + " " + kWhat[static_cast<int>(what)]);
}

void CRecordingView::ShowSkipped(const char* pathA, ESkipReason reason) {
  static const char* const kWhat[] = {"tilde", "dot", "not-a-file"};
  std::lock_guard<std::mutex> hold(m_lock);
  skipped.push_back(std::string(pathA) + " " + kWhat[static_cast<int>(reason)]);
}

void CRecordingView::ShowExcluded(const char* pathA, bool bFolder) {
  std::lock_guard<std::mutex> hold(m_lock);
  excluded.push_back(std::string(pathA) + (bFolder ? " folder" : " file"));
}

void BlockAsideNames(const std::string& path) {
  for (int attempt = 0; attempt < kFreeNameAttempts; ++attempt)
    pf::CreateDirectoryA(AsideName(path, attempt).c_str());
}

TreeSnapshot Snapshot(const std::string& root) {
  TreeSnapshot snap;
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    std::string folder = pending.back();
    pending.pop_back();
    pf::CFind find;
    pf::FindEntry entry;
    if (!find.First(Join(folder, "*.*").c_str(), entry))
      continue;
    do {
      std::string name = entry.szName;
      if (name == "." || name == "..")
        continue;
      std::string path = Join(folder, name);
      std::string key = path.substr(root.size());
      uint32_t attributes = pf::GetFileAttributesA(path.c_str());
      if (entry.dwAttributes & pf::kAttrDirectory) {
        snap[key] = "dir";
        pending.push_back(path);
      } else {
        samples::Bytes bytes;
        ReadAll(path, bytes);
        snap[key] = "file attr=" + std::to_string(attributes) + " " + std::string(bytes.begin(), bytes.end());
      }
    } while (find.Next(entry));
  }
  return snap;
}

} // namespace sk::test
