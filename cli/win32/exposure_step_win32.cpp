// The exposure step on Windows: the live system's exposure, and with --harden the SMBv1
// server turned off (at the next restart).
#include "cli/exposure_step.h"
#include "cli/text_codec.h"
#include "exposure/win32/exposure_win32.h"
#include "removal/scan/run_state.h"

namespace sk::cli {

namespace {
bool g_bHardeningFailed = false;
}

bool HardeningFailed() { return g_bHardeningFailed; }
void SetHardeningFailed() { g_bHardeningFailed = true; }

void RunExposureStep(const COptions& options, CConsoleView& view) {
  const exposure::CExposure e = exposure::live::ReadExposure();
  view.PrintExposure(e);
  if (!options.bHarden || g_bStop)
    return;
  const exposure::CServerVerdict server = e.Server();
  const bool bXp = e.os.eRead == exposure::ERead::kRead && exposure::IsXpFamily(e.os.version);
  const std::string key = exposure::live::SettingKeyText(bXp);
  if (e.os.eRead != exposure::ERead::kRead) {
    view.PrintError(key, "hardening", "the Windows version is not known; the SMBv1 server is not turned off");
    SetHardeningFailed();
    return;
  }
  // Nothing to change: the server is not installed, or the setting is 0 already.
  if (e.srv.eRead == exposure::ERead::kAbsent || (e.setting.eRead == exposure::ERead::kRead && e.setting.value == 0))
    return;
  uint32_t sysError = 0;
  std::string what;
  if (!exposure::live::WriteSettingOff(bXp, sysError, what)) {
    view.PrintError(key + "\\" + server.setting, "hardening",
                    what + ": " + SystemErrorText(static_cast<int32_t>(sysError)));
    SetHardeningFailed();
    return;
  }
  CHardeningChange change;
  change.key = key;
  change.value = server.setting;
  change.bOldPresent = e.setting.eRead == exposure::ERead::kRead;
  change.nOld = e.setting.value;
  change.nNew = 0;
  view.PrintHardening(change);
  g_bNeedReboot = 1; // the server reads the setting when it starts
}

void FinishExposureStep(const COptions&, CConsoleView&, bool) {}

bool OfflineHardeningChange(const std::string&, const std::string&, const std::string&, const std::string&,
                            CHardeningChange&) {
  return false;
}

} // namespace sk::cli
