#include "cli/offline_bridge.h"

#include "cli/exposure_step.h"

#if SK_HAVE_OFFLINE
#include <sys/stat.h>

#include "platform/posix/link_confine.h"
#include "removal/scan/run_state.h"
#include "rescue/disk.h"
#include "rescue/exposure_offline.h"
#include "rescue/journal.h"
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
      m_bSettings = m_bSettings || !hardening.bDryRun;
      return;
    }
    m_bSettings = m_bSettings || change.action == "written" || change.action == "copied";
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
  bool m_bSettings = false; // written, to take effect when the disk's Windows starts

 private:
  CConsoleView& m_view;
};

} // namespace

bool OfflineCheckRoot(const std::string& root, std::string& error) { return offline::CheckRoot(root, error); }

std::string OfflineComputerName(const std::string& root) { return offline::ReadComputerName(root); }

bool OfflineReadOnly(const std::string& root, std::string& why) {
  if (!offline::IsReadOnlyMount(root))
    return false;
  why = "the disk is mounted read-only: nothing on it is changed, no file and no hive";
  std::string hiberfil, error;
  struct stat st {};
  if (offline::Resolve(root, {"hiberfil.sys"}, offline::EKind::kFile, hiberfil, error) &&
      ::stat(hiberfil.c_str(), &st) == 0 && st.st_size > 0)
    why += "; hiberfil.sys holds a hibernated session (Windows was hibernated, or shut down with fast startup "
           "on), and the NTFS driver mounts such a disk read-only: start that Windows, shut it down fully "
           "(shutdown /s /t 0), then run again";
  else
    why += "; mount it read-write to clean it";
  return true;
}

bool OfflineConfineWalk(const std::string& root, std::string& error) {
  if (pf::ConfineLinksBelow(root.c_str()))
    return true;
  error = root + ": cannot be resolved";
  return false;
}

std::function<void(const CMatch&)> OfflineJournalHook(const COptions& options, CConsoleView& view) {
  if (options.windowsRoot.empty() || options.bDryRun || !options.bClean)
    return {};
  return [&options, &view](const CMatch& match) {
    std::string error;
    if (!offline::JournalFile(options.windowsRoot, match.finding.path, match.entryId.nFile, match.finding.nSize, error))
      view.PrintError(match.finding.path, "journal", error + "; a later run would not know this file");
  };
}

bool OfflineRun(const COptions& options, CConsoleView& view) {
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
  // The disk's Windows takes the hardening and the immunization at its next start.
  if (report.m_bSettings)
    g_bNeedReboot = 1;
  if (result != 0 && report.m_nErrors == 0)
    view.PrintError(options.windowsRoot, "registry", "a hive could not be handled");
  if (result != 0 && options.bHarden)
    SetHardeningFailed();
  return report.m_bSettings;
}

#else

bool OfflineCheckRoot(const std::string&, std::string& error) {
  error = "this build of sweepkit-scan cannot work on a disk's registry (--windows-root)";
  return false;
}

bool OfflineConfineWalk(const std::string&, std::string&) { return true; }

std::string OfflineComputerName(const std::string&) { return ""; }

bool OfflineReadOnly(const std::string&, std::string&) { return false; }

std::function<void(const CMatch&)> OfflineJournalHook(const COptions&, CConsoleView&) { return {}; }

bool OfflineRun(const COptions&, CConsoleView&) { return false; }

#endif

} // namespace sk::cli
