// sweepkit-scan.exe's exposure record and --harden on the live system, under Wine with the
// scanner's Windows version set per test (Windows 7 and XP): a srv.sys at its release's
// fixed version, one below it, or none; the server's setting absent or 0; a hardening and
// the run after it. Everything it changes on the machine is put back in teardown.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/scoped.h"
#include "tests/common/win32_process.h"
#include "tests/unit/json_reader.h"

namespace sk {
namespace {

struct Result {
  int status = -1;
  std::string out;
  std::vector<test::JsonValue> records;
  std::vector<test::JsonValue> Of(const char* kind) const {
    std::vector<test::JsonValue> found;
    for (const test::JsonValue& r : records)
      if (r["record"].text == kind)
        found.push_back(r);
    return found;
  }
};

// Runs the scanner beside this program over an empty folder; standard output is read.
Result RunScan(const std::vector<std::wstring>& args) {
  Result r;
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring empty = std::wstring(temp) + L"sk-exposure-empty";
  ::CreateDirectoryW(empty.c_str(), nullptr);
  std::wstring line = L"\"" + test::ProgramFolderW() + L"sweepkit-scan.exe\" --threads 1";
  for (const std::wstring& a : args)
    line += L" \"" + a + L"\"";
  line += L" \"" + empty + L"\"";
  r.status = test::RunPipedW(line, "", r.out);
  if (r.status == -1)
    return r;
  size_t from = 0;
  while (from < r.out.size()) {
    size_t end = r.out.find('\n', from);
    if (end == std::string::npos)
      end = r.out.size();
    std::string record = r.out.substr(from, end - from);
    from = end + 1;
    if (!record.empty() && record.back() == '\r')
      record.pop_back();
    test::JsonValue v;
    std::string error;
    if (!record.empty() && record[0] == '{' && test::CJsonReader::Parse(record, v, error))
      r.records.push_back(std::move(v));
  }
  return r;
}

// The file system's redirection off for this (32-bit) test program, as the scanner reads.
class CNoRedirection {
 public:
  CNoRedirection() {
    using DisableFn = BOOL(WINAPI*)(PVOID*);
    const auto disable = reinterpret_cast<DisableFn>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "Wow64DisableWow64FsRedirection")));
    m_bOff = disable && disable(&m_old);
  }
  ~CNoRedirection() {
    using RevertFn = BOOL(WINAPI*)(PVOID);
    const auto revert = reinterpret_cast<RevertFn>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "Wow64RevertWow64FsRedirection")));
    if (m_bOff && revert)
      revert(m_old);
  }

 private:
  PVOID m_old = nullptr;
  bool m_bOff = false;
};

std::wstring SrvSysPath() {
  wchar_t folder[MAX_PATH];
  ::GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder) + L"\\drivers\\srv.sys";
}

constexpr const wchar_t* kAppDefaults = L"Software\\Wine\\AppDefaults\\sweepkit-scan.exe";
constexpr const wchar_t* kLanman = L"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters";
constexpr const wchar_t* kNetBtService = L"SYSTEM\\CurrentControlSet\\Services\\NetBT";
constexpr const wchar_t* kNetBt = L"SYSTEM\\CurrentControlSet\\Services\\NetBT\\Parameters";

// A DWORD of the machine: absent (false) or its value.
bool ReadDword(const wchar_t* keyPath, const wchar_t* name, DWORD& value) {
  pf::ScopedKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = sizeof(value);
  return ::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD;
}

void SetDword(const wchar_t* keyPath, const wchar_t* name, const DWORD* value) {
  pf::ScopedKey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                              key.put(), nullptr),
            ERROR_SUCCESS);
  if (value) {
    ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), sizeof(*value)),
              ERROR_SUCCESS);
  } else {
    ::RegDeleteValueW(key.get(), name);
  }
}

struct CRelease {
  const wchar_t* wineVersion; // AppDefaults Version
  const char* os;             // what the record says
  const char* fixed;          // the release's fixed srv.sys version
  const char* below;
  const wchar_t* settingKey;
  const wchar_t* settingName;
  const char* settingText;
};
const CRelease kWin7 = {L"win7", "6.1.7601", "6.1.7601.23689", "6.1.7601.23688", kLanman, L"SMB1", "SMB1"};
const CRelease kXp = {L"winxp", "5.1.2600",          "5.1.2600.7208",   "5.1.2600.7207",
                      kNetBt,   L"SmbDeviceEnabled", "SmbDeviceEnabled"};

// One release staged for the scanner, and everything it touched put back afterwards.
class ExposureLive : public ::testing::Test {
 protected:
  void Stage(const CRelease& release) {
    m_release = &release;
    pf::ScopedKey key;
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kAppDefaults, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
        ERROR_SUCCESS);
    const std::wstring version = release.wineVersion;
    ASSERT_EQ(::RegSetValueExW(key.get(), L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                               static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // Wine has no NetBT service: the XP test makes its key and removes it again.
    pf::ScopedKey netbt;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNetBtService, 0, KEY_READ | KEY_WOW64_64KEY, netbt.put()) !=
        ERROR_SUCCESS) {
      m_bMadeNetBt = true;
      SetDword(kNetBtService, L"Start", nullptr);
    }
    m_bHadSetting = ReadDword(release.settingKey, release.settingName, m_oldSetting);
    SetDword(release.settingKey, release.settingName, nullptr);
    CNoRedirection noRedirection;
    const std::wstring path = SrvSysPath();
    m_bHadSrv = ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (m_bHadSrv) {
      ASSERT_TRUE(::MoveFileExW(path.c_str(), (path + L".sk-saved").c_str(), MOVEFILE_REPLACE_EXISTING));
    }
  }

  void InstallSrv(const char* version) {
    CNoRedirection noRedirection;
    const std::wstring from =
        test::ProgramFolderW() + L"sk-fake-srv-" + std::wstring(version, version + strlen(version)) + L".sys";
    ASSERT_TRUE(::CopyFileW(from.c_str(), SrvSysPath().c_str(), FALSE)) << ::GetLastError();
  }

  void TearDown() override {
    pf::ScopedKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kAppDefaults, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
      ::RegDeleteValueW(key.get(), L"Version");
    if (!m_release)
      return;
    SetDword(m_release->settingKey, m_release->settingName, m_bHadSetting ? &m_oldSetting : nullptr);
    if (m_bMadeNetBt) {
      ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kNetBt);
      ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kNetBtService);
    }
    CNoRedirection noRedirection;
    const std::wstring path = SrvSysPath();
    ::DeleteFileW(path.c_str());
    if (m_bHadSrv)
      ::MoveFileExW((path + L".sk-saved").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  test::JsonValue Exposure(const std::vector<std::wstring>& args = {}) {
    std::vector<std::wstring> all = {L"--json", L"--lang", L"en"};
    all.insert(all.end(), args.begin(), args.end());
    m_last = RunScan(all);
    const std::vector<test::JsonValue> records = m_last.Of("exposure");
    EXPECT_EQ(records.size(), 1u) << m_last.out;
    return records.empty() ? test::JsonValue{} : records[0];
  }

  const CRelease* m_release = nullptr;
  bool m_bHadSetting = false, m_bHadSrv = false, m_bMadeNetBt = false;
  DWORD m_oldSetting = 0;
  Result m_last;
};

TEST_F(ExposureLive, SrvSysVersionDecidesThePatchPerRelease) {
  for (const CRelease* release : {&kWin7, &kXp}) {
    SCOPED_TRACE(release->os);
    Stage(*release);
    test::JsonValue r = Exposure();
    EXPECT_EQ(r["source"].text, "live");
    EXPECT_EQ(r["os_version"].text, release->os) << m_last.out;
    EXPECT_EQ(r["ms17_010"].text, "unknown") << m_last.out; // no srv.sys at all
    EXPECT_EQ(r["smb1_server"].text, "disabled") << m_last.out;
    EXPECT_EQ(r["fixed_version"].text, release->fixed);

    InstallSrv(release->below);
    r = Exposure();
    EXPECT_EQ(r["srv_sys_version"].text, release->below) << m_last.out;
    EXPECT_EQ(r["ms17_010"].text, "missing") << m_last.out;
    EXPECT_EQ(r["smb1_server"].text, "enabled") << m_last.out; // the setting is absent
    EXPECT_EQ(r["smb1_setting"].text, release->settingText);

    InstallSrv(release->fixed);
    r = Exposure();
    EXPECT_EQ(r["srv_sys_version"].text, release->fixed) << m_last.out;
    EXPECT_EQ(r["ms17_010"].text, "patched") << m_last.out;
    TearDown();
    m_release = nullptr;
  }
}

TEST_F(ExposureLive, SettingZeroIsDisabledAndAScanWritesNothing) {
  Stage(kWin7);
  InstallSrv(kWin7.below);
  DWORD value = 0;
  EXPECT_EQ(Exposure()["smb1_server"].text, "enabled");
  EXPECT_FALSE(ReadDword(kLanman, L"SMB1", value)); // without --harden nothing is written
  EXPECT_TRUE(m_last.Of("hardening").empty());
  const DWORD zero = 0;
  SetDword(kLanman, L"SMB1", &zero);
  const test::JsonValue r = Exposure();
  EXPECT_EQ(r["smb1_server"].text, "disabled") << m_last.out;
  EXPECT_EQ(r["smb1_value"].text, "0");
}

TEST_F(ExposureLive, HardenTurnsTheServerOffAndTheNextRunSaysSo) {
  for (const CRelease* release : {&kWin7, &kXp}) {
    SCOPED_TRACE(release->os);
    Stage(*release);
    InstallSrv(release->below);
    const DWORD one = 1;
    SetDword(release->settingKey, release->settingName, &one);
    EXPECT_EQ(Exposure({L"--harden"})["smb1_server"].text, "enabled") << m_last.out; // the state found
    const std::vector<test::JsonValue> changes = m_last.Of("hardening");
    ASSERT_EQ(changes.size(), 1u) << m_last.out;
    const std::string key = release == &kWin7 ? "HKLM\\SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters"
                                              : "HKLM\\SYSTEM\\CurrentControlSet\\Services\\NetBT\\Parameters";
    EXPECT_EQ(changes[0]["key"].text, key);
    EXPECT_EQ(changes[0]["value"].text, release->settingText);
    EXPECT_EQ(changes[0]["old"].text, "1");
    EXPECT_EQ(changes[0]["new"].text, "0");
    ASSERT_FALSE(m_last.records.empty());
    EXPECT_TRUE(m_last.records.back()["reboot_required"].b) << m_last.out;
    EXPECT_EQ(m_last.status, 0) << m_last.out;
    DWORD value = 1;
    ASSERT_TRUE(ReadDword(release->settingKey, release->settingName, value));
    EXPECT_EQ(value, 0u);
    // Only the release's own setting: XP has no SMB1 to write, Windows 7 no SmbDeviceEnabled.
    const CRelease& other = release == &kWin7 ? kXp : kWin7;
    EXPECT_FALSE(ReadDword(other.settingKey, other.settingName, value));

    const test::JsonValue again = Exposure({L"--harden"});
    EXPECT_EQ(again["smb1_server"].text, "disabled") << m_last.out;
    EXPECT_TRUE(m_last.Of("hardening").empty()) << m_last.out;
    EXPECT_FALSE(m_last.records.back()["reboot_required"].b);
    TearDown();
    m_release = nullptr;
  }
}

TEST_F(ExposureLive, HardeningThatCannotWriteIsAnErrorAndExitTwo) {
  Stage(kXp);
  InstallSrv(kXp.below);
  if (!m_bMadeNetBt)
    GTEST_SKIP() << "this prefix has a NetBT service of its own";
  // No NetBT service at all: no key is made up for it, and the run fails.
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kNetBt);
  ASSERT_EQ(::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kNetBtService), ERROR_SUCCESS);
  Exposure({L"--harden"});
  EXPECT_EQ(m_last.status, 2) << m_last.out;
  EXPECT_TRUE(m_last.Of("hardening").empty()) << m_last.out;
  bool bError = false;
  for (const test::JsonValue& e : m_last.Of("error"))
    bError = bError || e["error"].text == "hardening";
  EXPECT_TRUE(bError) << m_last.out;
  pf::ScopedKey key;
  EXPECT_NE(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNetBtService, 0, KEY_READ | KEY_WOW64_64KEY, key.put()),
            ERROR_SUCCESS);
  EXPECT_FALSE(m_last.records.back()["reboot_required"].b);
}

TEST_F(ExposureLive, HeldMutexIsTheKillSwitchAndTheLineSaysWhatToDo) {
  Stage(kWin7);
  InstallSrv(kWin7.below);
  pf::ScopedHandle mutex(::CreateMutexW(nullptr, FALSE, L"Global\\MsWinZonesCacheCounterMutexW"));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(Exposure()["kill_switch"].text, "held") << m_last.out;
  const Result text = RunScan({L"--lang", L"en"});
  EXPECT_NE(text.out.find("Exposure: MS17-010 missing, SMBv1 server on, kill switch held \xE2\x80\x94 the worm can "
                          "come back; run with --harden and install the update"),
            std::string::npos)
      << text.out;
}

} // namespace
} // namespace sk
