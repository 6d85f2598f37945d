#include "removal/scan/scan_run.h"

#include <cstring>
#include <thread>

#include "platform/walk_thread.h"
#include "removal/scan/run_state.h"
#include "removal/scan/texts.h"

namespace sk {

namespace {
constexpr int32_t kMaxListRows = 1000;
}

CScanRun::CScanRun(IRunView& view, IRegistryCleaner* pRegistry) : m_view(view), m_pRegistry(pRegistry) {
  g_pMainDlg = this;
}

CScanRun::~CScanRun() {
  if (g_pMainDlg == this) g_pMainDlg = nullptr;
}

unsigned CScanRun::ScanWorker(void*) {
  pf::CWalkThreadScope walkThread;
  int32_t idle = 0;
  if (!g_bScanning.compare_exchange_strong(idle, 1)) return 0;
  CScanRun* run = g_pMainDlg;
  if (run) {
    std::string path;
    {
      std::lock_guard<std::recursive_mutex> hold(g_rowLock);  // the window writes it under this lock
      path = run->m_strPath;
    }
    if (path == kAllDrivesA) {
      for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const char root[4] = {letter, ':', '\\', '\0'};
        const unsigned type = pf::GetDriveTypeA(root);
        if (type == pf::kDriveFixed || type == pf::kDriveRamdisk) run->ScanDirectory(root, g_nScanMode);
      }
    } else {
      run->ScanDirectory(path, g_nScanMode);
    }
    if (!g_bStop) run->View().ShowClosingMessage(g_bNeedReboot ? kClosingRestart : kClosingDone);
  }
  g_bScanning = 0;
  return 0;
}

bool CScanRun::StartWorker() {
  try {
    std::thread worker(&CScanRun::ScanWorker, nullptr);
    worker.detach();
    return true;
  } catch (...) {  // no thread could be made
    return false;
  }
}

void CScanRun::ScanDirectory(std::string path, int32_t mode) {
  if (g_bStop) return;
  std::string base = std::move(path);
  if (base.empty() || base.back() != pf::kPathSep) base += pf::kPathSep;
  const std::size_t baseLength = base.size();
  base += "*.*";

  pf::CFind find;
  pf::FindEntry entry;
  if (!find.First(base.c_str(), entry)) return;
  base.resize(baseLength);
  std::string full;
  full.reserve(baseLength + sizeof(entry.szName));
  do {
    if (g_bStop) return;
    if (entry.dwAttributes & pf::kAttrDirectory) {
      if (entry.szName[0] != '.') ScanDirectory(base + entry.szName, mode);
      continue;
    }
    const std::size_t nameLength = std::strlen(entry.szName);
    if (nameLength >= 3 && entry.szName[nameLength - 3] == '~') continue;

    full.assign(base).append(entry.szName, nameLength);
    m_view.ShowStatus(full.c_str());
    m_view.ShowCount(ECounter::kFiles, ++g_nFileCount);
    if (g_bStop) return;

    std::lock_guard<std::recursive_mutex> hold(g_rowLock);
    const int32_t preCheck = mode == 1 ? ScanFile(full.c_str(), 0) : 0;
    const int32_t result = ScanFile(full.c_str(), mode);
    if (result > 0) {
      AddResult(full.c_str(), mode);
    } else if (preCheck > 0) {
      AddResult(full.c_str(), -1);
    }
  } while (find.Next(entry));
}

void CScanRun::AddResult(const char* pathA, int32_t code) {
  std::lock_guard<std::recursive_mutex> hold(g_rowLock);
  if (g_bStop) return;
  if (g_nListRow >= kMaxListRows) {
    m_view.DeleteAllRows();
    g_nListRow = 0;
  }
  const int32_t row = g_nListRow;
  m_view.InsertRow(row);
  m_view.SetCellA(row, 0, pathA);
  m_view.SetCellA(row, 1, g_szVirusName);
  if (g_bStop) return;
  m_view.SetCellW(row, 2, ResultText(code));
  if (code > 0) m_view.ShowCount(ECounter::kCleaned, ++g_nCleanCount);
  m_view.EnsureVisible(row);
  if (g_bStop) return;
  ++g_nListRow;
  m_view.ShowCount(ECounter::kViruses, ++g_nVirusCount);
}

}  // namespace sk
