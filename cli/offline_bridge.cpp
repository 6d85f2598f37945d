#include "cli/offline_bridge.h"

#include "cli/exposure_step.h"

#if SK_HAVE_OFFLINE
#include "platform/posix/link_confine.h"
#include "removal/scan/run_state.h"
#include "rescue/offline.h"
#endif

namespace sk::cli {

#if SK_HAVE_OFFLINE

namespace {

class CReportToView final : public offline::IReport {
 public:
  explicit CReportToView(CConsoleView& view) : m_view(view) {}
  void Change(const offline::CChange& change) override {
    CHardeningChange hardening;
    if (OfflineHardeningChange(change.hive, change.key, change.value, change.action, hardening)) {
      m_view.PrintHardening(hardening);
      m_bHardened = m_bHardened || !hardening.bDryRun;
      return;
    }
    m_view.PrintRegistryChange(change.hive, change.key, change.value, change.action);
  }
  void Error(const std::string& path, const std::string& what) override {
    ++m_nErrors;
    m_view.PrintError(path, "registry", what);
  }
  void Note(const std::string& path, const std::string& what) override { m_view.PrintOfflineNote(path, what, false); }
  void PassedOver(const std::string& path, const std::string& what) override {
    m_view.PrintOfflineNote(path, what, true);
  }
  int m_nErrors = 0;
  bool m_bHardened = false;

 private:
  CConsoleView& m_view;
};

} // namespace

bool OfflineCheckRoot(const std::string& root, std::string& error) { return offline::CheckRoot(root, error); }

bool OfflineConfineWalk(const std::string& root, std::string& error) {
  if (pf::ConfineLinksBelow(root.c_str()))
    return true;
  error = root + ": cannot be resolved";
  return false;
}

void OfflineRun(const COptions& options, CConsoleView& view) {
  offline::COptions o;
  o.windowsRoot = options.windowsRoot;
  o.bClean = options.bClean;
  o.bImmunize = options.bImmunize;
  o.bDryRun = options.bDryRun;
  o.serviceExe = options.serviceExe;
  o.invokedAs = options.invokedAs;
  o.bHarden = options.bHarden;
  CReportToView report(view);
  const int result = offline::Run(o, view.MatchedPaths(), report);
  // The disk's Windows takes the hardening at its next start.
  if (report.m_bHardened)
    g_bNeedReboot = 1;
  if (result != 0 && report.m_nErrors == 0)
    view.PrintError(options.windowsRoot, "registry", "a hive could not be handled");
  if (result != 0 && options.bHarden)
    SetHardeningFailed();
}

#else

bool OfflineCheckRoot(const std::string&, std::string& error) {
  error = "this build of sweepkit-scan cannot work on a disk's registry (--windows-root)";
  return false;
}

bool OfflineConfineWalk(const std::string&, std::string&) { return true; }

void OfflineRun(const COptions&, CConsoleView&) {}

#endif

} // namespace sk::cli
