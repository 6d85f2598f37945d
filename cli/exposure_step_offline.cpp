// The exposure step without a live Windows system: the disk of --windows-root, read by the
// offline rescue's readers.
#include <map>

#include "cli/exposure_step.h"

#if SK_HAVE_OFFLINE
#include "rescue/exposure_offline.h"
#include "rescue/text.h"
#endif

namespace sk::cli {

namespace {
bool g_bHardeningFailed = false;
}

bool HardeningFailed() { return g_bHardeningFailed; }
void SetHardeningFailed() { g_bHardeningFailed = true; }

#if SK_HAVE_OFFLINE

namespace {

struct CSeen {
  bool bRead = false;
  offline::CDiskExposure before;
  std::string systemLabel;
  // Upper-cased "key\value" of every control set's setting, with what it held.
  std::map<std::string, offline::CSetSetting> values;
};

CSeen& Seen() {
  static CSeen s_seen;
  return s_seen;
}

} // namespace

void RunExposureStep(const COptions& options, CConsoleView&) {
  if (options.windowsRoot.empty())
    return;
  const offline::CDiskExposure disk = offline::ReadDiskExposure(options.windowsRoot);
  CSeen& seen = Seen();
  seen.bRead = true;
  seen.before = disk;
  seen.systemLabel = disk.systemLabel;
  for (const offline::CSetSetting& set : disk.sets) {
    const bool bXp = disk.exposure.os.eRead == exposure::ERead::kRead && exposure::IsXpFamily(disk.exposure.os.version);
    seen.values[offline::UpperAscii(set.key + "\\" + (bXp ? exposure::kSmbDeviceValue : exposure::kSmb1Value))] = set;
  }
}

void FinishExposureStep(const COptions& options, CConsoleView& view, bool bSettingsWritten) {
  const CSeen& seen = Seen();
  if (!seen.bRead)
    return;
  const bool bChanging = !options.bDryRun && (options.bClean || options.bImmunize || options.bHarden);
  if (!bChanging) {
    view.PrintExposure(seen.before.exposure);
    return;
  }
  const offline::CDiskExposure after = offline::ReadDiskExposure(options.windowsRoot);
  view.PrintExposure(after.exposure, &seen.before.exposure, bSettingsWritten);
}

bool OfflineHardeningChange(const std::string& hive, const std::string& key, const std::string& value,
                            const std::string& action, CHardeningChange& out) {
  const CSeen& seen = Seen();
  if (seen.systemLabel.empty() || hive != seen.systemLabel)
    return false;
  const auto it = seen.values.find(offline::UpperAscii(key + "\\" + value));
  if (it == seen.values.end() || (action != "written" && action != "would_write"))
    return false;
  out.hive = hive;
  out.key = key;
  out.value = value;
  const offline::CSetSetting& set = it->second;
  out.bOldPresent = set.value.eRead == exposure::ERead::kRead;
  out.nOld = set.value.value;
  if (!out.bOldPresent && set.bPresent) {
    out.oldType = offline::RegTypeName(set.raw.type);
    out.oldText = offline::RegDataText(set.raw);
  }
  out.nNew = 0;
  out.bDryRun = action == "would_write";
  return true;
}

#else

void RunExposureStep(const COptions&, CConsoleView&) {}
void FinishExposureStep(const COptions&, CConsoleView&, bool) {}
bool OfflineHardeningChange(const std::string&, const std::string&, const std::string&, const std::string&,
                            CHardeningChange&) {
  return false;
}

#endif

} // namespace sk::cli
