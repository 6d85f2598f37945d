// The exposure record and line of the console's report, and the hardening changes.
#include <string>

#include "cli/console_view.h"
#include "cli/json.h"
#include "cli/text_codec.h"
#include "exposure/exposure.h"

namespace sk::cli {

namespace {

using exposure::EKillSwitch;
using exposure::EPatch;
using exposure::ERead;
using exposure::EServer;

// The words of the exposure line, English and Chinese, as the rest of the report keeps them.
enum EExposureWord {
  kXExposure,
  kXPatched,
  kXMissing,
  kXPatchUnknown,
  kXServerOn,
  kXServerOff,
  kXServerUnknown,
  kXKillHeld,
  kXKillAbsent,
  kXKillUnknown,
  kXWormComesBack,
  kXInstallUpdate,
  kXHardening,
  kXWouldHarden,
  kXAbsent,
  kXAtRestart,
  kXPortOpen,
  kXPortClosed,
  kXWordCount
};

struct CWordPair {
  const char* en;
  const char16_t* zh;
};

constexpr CWordPair kExposureWords[kXWordCount] = {
    {"Exposure", u"暴露面"},
    {"MS17-010 patched", u"MS17-010 已修补"},
    {"MS17-010 missing", u"MS17-010 未修补"},
    {"MS17-010 unknown", u"MS17-010 未知"},
    {"SMBv1 server on", u"SMBv1 服务器开启"},
    {"SMBv1 server off", u"SMBv1 服务器关闭"},
    {"SMBv1 server unknown", u"SMBv1 服务器状态未知"},
    {"kill switch held", u"免疫互斥体已持有"},
    {"kill switch absent", u"免疫互斥体不存在"},
    {"kill switch unknown", u"免疫互斥体状态未知"},
    {"the worm can come back; run with --harden and install the update",
     u"蠕虫可能再次感染；请用 --harden 运行并安装更新"},
    {"install the update", u"请安装更新"},
    {"Hardening", u"加固"},
    {"Hardening (dry run, not written)", u"加固（试运行，未写入）"},
    {"absent", u"不存在"},
    {"takes effect at the next restart", u"重启后生效"},
    {"port 445 open", u"445 端口开放"},
    {"port 445 closed", u"445 端口关闭"},
};

std::string XWord(bool bChinese, int index) {
  return bChinese ? Utf16ToUtf8(kExposureWords[index].zh) : kExposureWords[index].en;
}

std::string JsonOrNull(bool bHas, const std::string& text) { return bHas ? JsonString(text) : "null"; }

} // namespace

namespace {

// The fields of an exposure record that describe the system (all but "record" and "source").
std::string ExposureFields(const exposure::CExposure& e) {
  const exposure::CPatchVerdict patch = e.Patch();
  const exposure::CServerVerdict server = e.Server();
  const bool bOs = e.os.eRead == ERead::kRead;
  std::string json =
      "\"os_version\": " + JsonOrNull(bOs, e.os.version.ReleaseText()) +
      ", \"service_pack\": " + JsonOrNull(!e.os.servicePack.empty(), e.os.servicePack) +
      ", \"srv_sys_version\": " + JsonOrNull(e.srv.eRead == ERead::kRead, e.srv.version.Text()) +
      ", \"release\": " + JsonOrNull(!patch.release.empty(), patch.release) +
      ", \"fixed_version\": " + JsonOrNull(!patch.fixedVersion.empty(), patch.fixedVersion) + ", \"ms17_010\": \"" +
      exposure::PatchKey(patch.e) + "\", \"smb1_server\": \"" + exposure::ServerKey(server.e) +
      "\", \"smb1_setting\": " + JsonString(server.setting) +
      ", \"smb1_value\": " + (e.setting.eRead == ERead::kRead ? std::to_string(e.setting.value) : std::string("null")) +
      ", \"kill_switch\": \"" + exposure::KillSwitchKey(e.eKillSwitch) + "\"";
  if (!patch.reason.empty())
    json += ", \"ms17_010_reason\": " + JsonString(patch.reason);
  if (!server.reason.empty())
    json += ", \"smb1_reason\": " + JsonString(server.reason);
  if (!e.killSwitchReason.empty())
    json += ", \"kill_switch_reason\": " + JsonString(e.killSwitchReason);
  return json;
}

// XP and Server 2003 keep SMBv1: their setting opens or closes port 445 alone.
int ServerWord(const exposure::CServerVerdict& v) {
  const bool bPort = v.setting == exposure::kSmbDeviceValue;
  return v.e == EServer::kEnabled    ? (bPort ? kXPortOpen : kXServerOn)
         : v.e == EServer::kDisabled ? (bPort ? kXPortClosed : kXServerOff)
                                     : kXServerUnknown;
}

int KillWord(EKillSwitch e) {
  return e == EKillSwitch::kHeld ? kXKillHeld : e == EKillSwitch::kAbsent ? kXKillAbsent : kXKillUnknown;
}

} // namespace

void CConsoleView::PrintExposure(const exposure::CExposure& e, const exposure::CExposure* pBefore,
                                 bool bRebootRequired) {
  const exposure::CPatchVerdict patch = e.Patch();
  const exposure::CServerVerdict server = e.Server();
  std::string json = "{\"record\": \"exposure\", \"source\": \"" + std::string(e.bOffline ? "offline" : "live") +
                     "\", " + ExposureFields(e);
  if (pBefore)
    json += ", \"reboot_required\": " + std::string(bRebootRequired ? "true" : "false") + ", \"before\": {" +
            ExposureFields(*pBefore) + "}";
  json += "}\n";

  const bool bZh = m_options.bChinese;
  const int patchWord = patch.e == EPatch::kPatched   ? kXPatched
                        : patch.e == EPatch::kMissing ? kXMissing
                                                      : kXPatchUnknown;
  const std::string comma = bZh ? "，" : ", ";
  std::string line = XWord(bZh, kXExposure) + ": " + XWord(bZh, patchWord) + comma + XWord(bZh, ServerWord(server)) +
                     comma + XWord(bZh, KillWord(e.eKillSwitch));
  // The advice: the worm's door is open (or may be); or it is shut for now, but the update
  // is still missing; nothing when the server is off and the patch is not known missing.
  if (patch.e != EPatch::kPatched && server.e != EServer::kDisabled)
    line += " — " + XWord(bZh, kXWormComesBack);
  else if (patch.e == EPatch::kMissing)
    line += " — " + XWord(bZh, kXInstallUpdate);
  if (pBefore) {
    const exposure::CServerVerdict before = pBefore->Server();
    if (before.e != server.e || pBefore->eKillSwitch != e.eKillSwitch)
      line += (bZh ? "（本次运行前：" : " (before this run: ") + XWord(bZh, ServerWord(before)) + comma +
              XWord(bZh, KillWord(pBefore->eKillSwitch)) + (bZh ? "）" : ")");
  }
  m_exposureLine = line;
  // The record is part of the report even when --quiet; its line waits for the summary.
  if (m_options.bJson) {
    ClearProgress();
    WriteOut(json);
    FlushOut();
  }
}

void CConsoleView::PrintHardening(const CHardeningChange& c) {
  if (!c.hive.empty())
    ++(c.bDryRun ? m_totals.nRegistryWould : m_totals.nRegistry);
  std::string json = "{\"record\": \"hardening\", ";
  if (!c.hive.empty())
    json += "\"hive\": " + JsonString(c.hive) + ", ";
  // What the undo gives back: the old value of its old type; null for none.
  const std::string oldType = c.bOldPresent ? JsonString("REG_DWORD") : JsonOrNull(!c.oldType.empty(), c.oldType);
  const std::string old = c.bOldPresent ? std::to_string(c.nOld) : JsonOrNull(!c.oldType.empty(), c.oldText);
  json += "\"key\": " + JsonString(c.key) + ", \"value\": " + JsonString(c.value) + ", \"old_type\": " + oldType +
          ", \"old\": " + old + ", \"new\": " + std::to_string(c.nNew) + ", \"action\": \"" +
          (c.bDryRun ? "would_write" : "written") + "\"}\n";
  const bool bZh = m_options.bChinese;
  const std::string where = (c.hive.empty() ? std::string() : HiveText(c.hive) + "\\") + c.key + "\\" + c.value;
  std::string text = XWord(bZh, c.bDryRun ? kXWouldHarden : kXHardening) + ": " + Printable(where) + ": " +
                     (c.bOldPresent       ? std::to_string(c.nOld)
                      : c.oldType.empty() ? XWord(bZh, kXAbsent)
                                          : c.oldType + " \"" + c.oldText + "\"") +
                     " -> " + std::to_string(c.nNew);
  if (!c.bDryRun)
    text += (bZh ? "（" : " (") + XWord(bZh, kXAtRestart) + (bZh ? "）" : ")");
  Out(json, text + "\n", true);
  if (!c.bDryRun)
    m_events.WriteUtf8(pf::EEvent::kHardened,
                       {HiveText(c.hive.empty() ? c.key : c.hive + "\\" + c.key), c.value,
                        c.bOldPresent ? std::to_string(c.nOld) : "absent", std::to_string(c.nNew)});
}

} // namespace sk::cli
