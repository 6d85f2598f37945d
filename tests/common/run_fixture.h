// A test with a fresh run: the process-wide run state reset, a recording view, the run
// object and a temp folder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "tests/common/test_support.h"

namespace sk::test {

template <int32_t kMode = 0> class CRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState(kMode);
    g_bScanning = 0;
    g_bWin9x = 0;
    std::memset(g_szVirusName, 0, sizeof(g_szVirusName));
  }
  void TearDown() override {
    g_bStop = 0;
    g_bWin9x = 0;
  }

  CRecordingView view;
  CScanRun run{view};
  CTempDir dir;
};

} // namespace sk::test
