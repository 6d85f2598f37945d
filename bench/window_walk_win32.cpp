// The window's walk without its window: the worker's ScanDirectory on the process-wide run
// state, through the 8-bit calls, with a view that shows nothing. Its cost beside the
// console's tells what the window's walk costs; the window's own updates (two synchronous
// messages a file) come on top.
//   sk-bench-window-walk.exe ROOT    (prints "files N found M")
#include <cstdio>

#include "platform/walk_thread.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"

namespace {

class CNoView final : public sk::IRunView {
 public:
  void ShowStatus(const char*) override {}
  void ShowCount(sk::ECounter, int32_t) override {}
  void DeleteAllRows() override {}
  bool ShowResult(const sk::CResult&) override { return true; }
  void ShowClosingMessage(const char16_t*) override {}
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sk-bench-window-walk ROOT\n");
    return 2;
  }
  CNoView view;
  sk::ResetRunState(0);
  sk::CScanRun run(view);
  pf::CWalkThreadScope walkThread;
  run.ScanDirectory(argv[1], 0);
  std::printf("files %d found %d\n", static_cast<int>(g_nFileCount), static_cast<int>(g_nVirusCount));
  return 0;
}
