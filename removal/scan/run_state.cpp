#include "removal/scan/run_state.h"

std::atomic<int32_t> g_bStop{0};
std::atomic<int32_t> g_bScanning{0};
std::atomic<int32_t> g_nScanMode{0};
std::atomic<int32_t> g_nFileCount{0};
std::atomic<int32_t> g_nVirusCount{0};
std::atomic<int32_t> g_nCleanCount{0};
std::atomic<int32_t> g_nListRow{0};
std::atomic<int32_t> g_bNeedReboot{0};
std::atomic<int32_t> g_bCheckRunValues{0};
std::atomic<int32_t> g_bWin9x{0};
char g_szVirusName[32] = {};
sk::CScanRun* g_pMainDlg = nullptr;
std::recursive_mutex g_rowLock;

namespace sk {

void ResetRunState(int32_t mode) {
  g_nListRow = 0;
  g_nFileCount = 0;
  g_nVirusCount = 0;
  g_nCleanCount = 0;
  g_bStop = 0;
  g_bNeedReboot = 0;
  g_bCheckRunValues = 0;
  g_nScanMode = mode;
}

} // namespace sk
