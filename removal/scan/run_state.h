// The process-wide state of a run, shared by the window's thread and the one worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace sk {
class CScanRun;
}

extern std::atomic<int32_t> g_bStop;       // 1: stop as soon as possible
extern std::atomic<int32_t> g_bScanning;   // 1 while a worker walks; claimed by test-and-set
extern std::atomic<int32_t> g_nScanMode;   // 0 scan, 1 clean
extern std::atomic<int32_t> g_nFileCount;  // files examined in this run
extern std::atomic<int32_t> g_nVirusCount; // findings
extern std::atomic<int32_t> g_nCleanCount; // findings cleaned
extern std::atomic<int32_t> g_nListRow;    // rows in the result list: the next row's index
extern std::atomic<int32_t> g_bNeedReboot; // a removal was scheduled for the next restart
extern std::atomic<int32_t> g_bCheckRunValues;
extern std::atomic<int32_t> g_bWin9x; // 1 on the Windows 95 family
extern char g_szVirusName[32];        // family of the most recent match
extern sk::CScanRun* g_pMainDlg;      // the run object of the one main window

// Held from a check to the row it makes, so that rows made on two threads never
// interleave and each row gets the family name of its own check. Recursive: AddResult
// takes it again inside the walk's hold. The window's thread must wait for it while
// still dispatching the messages that the worker sends it.
extern std::recursive_mutex g_rowLock;

namespace sk {
// What the scan and clean commands reset before their memory check.
void ResetRunState(int32_t mode);
} // namespace sk
