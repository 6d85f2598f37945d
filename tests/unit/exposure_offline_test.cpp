// The exposure of a mounted Windows disk and its hardening: the srv.sys version read from
// the file's resources (malformed images included), the record of each release's disk, and
// --harden writing exactly the named value in every control set through the rescue's commit.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "rescue/exposure_offline.h"
#include "tests/common/shell.h"
#include "tests/common/test_support.h"
#include "tests/unit/json_reader.h"
#include "tools/hive/empty_hive.h"
#include "tools/samples/samples.h"
#include "tools/samples/version_image.h"

namespace sk::offline {
namespace {

using hivefix::CKey;
using hivefix::DwordValue;
using hivefix::Sz;

constexpr const char* kSoftware = "Windows/System32/config/SOFTWARE";
constexpr const char* kSystem = "Windows/System32/config/SYSTEM";
constexpr const char* kSrvSys = "Windows/System32/drivers/srv.sys";

using test::Capture;
using test::ExportHive;
using test::Quote;
using Export = test::HiveExport;

struct CScan {
  int status = -1;
  std::string text;
  std::vector<test::JsonValue> records;
  std::vector<test::JsonValue> Of(const std::string& kind) const {
    std::vector<test::JsonValue> out;
    for (const test::JsonValue& r : records)
      if (r["record"].text == kind)
        out.push_back(r);
    return out;
  }
};

CScan RunScanner(const std::string& args) {
  CScan scan;
  scan.text = Capture(std::string(SK_SCAN_EXE) + " --json --threads 1 " + args, &scan.status);
  size_t start = 0;
  while (start < scan.text.size()) {
    size_t end = scan.text.find('\n', start);
    if (end == std::string::npos)
      end = scan.text.size();
    const std::string line = scan.text.substr(start, end - start);
    start = end + 1;
    test::JsonValue value;
    std::string error;
    if (!line.empty() && line[0] == '{' && test::CJsonReader::Parse(line, value, error))
      scan.records.push_back(value);
  }
  return scan;
}

struct CRelease {
  const char* currentVersion; // CurrentVersion of SOFTWARE
  const char* build;
  const char* servicePack; // "" for none
};
constexpr CRelease kWin7 = {"6.1", "7601", "Service Pack 1"};
constexpr CRelease kXp = {"5.1", "2600", "Service Pack 3"};

// A disk of one release: SOFTWARE's version, two control sets (the second with the server's
// Parameters key missing), a srv.sys of the given version (none when revision < 0).
class CExposureDisk {
 public:
  CExposureDisk(const CRelease& release, const samples::CFileVersion* srv, std::vector<hivefix::CValue> setting = {},
                bool bImmunized = false) {
    std::vector<hivefix::CValue> cv = {Sz("CurrentVersion", release.currentVersion),
                                       Sz("CurrentBuildNumber", release.build), Sz("CurrentBuild", release.build),
                                       Sz("SystemRoot", "C:\\Windows")};
    if (release.servicePack[0])
      cv.push_back(Sz("CSDVersion", release.servicePack));
    MakeHive(kSoftware, {{"Microsoft\\Windows NT\\CurrentVersion", cv}});
    const bool bXp = release.currentVersion[0] == '5';
    const std::string server = bXp ? "Services\\NetBT" : "Services\\LanmanServer";
    std::vector<CKey> system = {
        {"Select", {DwordValue("Current", 1), DwordValue("Default", 1)}},
        {"ControlSet001\\" + server, {DwordValue("Start", 2)}},
        {"ControlSet001\\" + server + "\\Parameters", setting},
        {"ControlSet001\\Services\\Tcpip\\Parameters", {DwordValue("SMB1", 1), Sz("Hostname", "ws01")}},
        {"ControlSet002\\" + server, {DwordValue("Start", 2)}},
        {"ControlSet003\\Services\\Tcpip", {DwordValue("Start", 0)}},
    };
    system[2].values.push_back(Sz("Comment", "kept"));
    if (bImmunized)
      system.push_back({"ControlSet001\\Services\\PelmoraSvc", {DwordValue("Start", 2)}});
    MakeHive(kSystem, system);
    if (srv)
      m_dir.Write(kSrvSys, samples::MakeVersionImage(*srv));
    else
      m_dir.MakeFolder("Windows/System32/drivers");
  }

  const std::string& Root() const { return m_dir.Path(); }
  std::string Path(const std::string& relative) const { return m_dir.Sub(relative); }
  const test::CTempDir& Dir() const { return m_dir; }

 private:
  void MakeHive(const std::string& relative, const std::vector<CKey>& keys) const {
    const std::string path = m_dir.Write(relative, {});
    ASSERT_TRUE(hivefix::WriteEmptyHive(path, "ROOT"));
    std::string error;
    ASSERT_TRUE(hivefix::AddKeys(path, keys, error)) << error;
  }

  test::CTempDir m_dir;
};

TEST(ExposureFileVersion, ReadsTheFixedFileInfoOfBothImageKinds) {
  for (bool b64 : {true, false}) {
    const samples::Bytes image = samples::MakeVersionImage({6, 1, 7601, 23689}, b64);
    exposure::CVersion v;
    std::string error;
    ASSERT_TRUE(ReadFileVersion(image, v, error)) << error;
    EXPECT_EQ(v.Text(), "6.1.7601.23689");
  }
}

TEST(ExposureFileVersion, MalformedImagesAreRefusedWithoutReadingOutside) {
  const samples::Bytes good = samples::MakeVersionImage({5, 1, 2600, 7208});
  exposure::CVersion v;
  std::string error;
  // Every cut shorter than the end of the version resource: each read is checked, so none
  // gets past the end (the sanitizer build would report it).
  constexpr size_t kVersionEnd = 0x200 + 0x58 + 92;
  for (size_t n = 0; n < kVersionEnd; ++n) {
    const samples::Bytes cut(good.begin(), good.begin() + n);
    if (ReadFileVersion(cut, v, error)) {
      ADD_FAILURE() << "a cut at " << n << " read as " << v.Text();
      break;
    }
  }
  auto patch32 = [](samples::Bytes b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return b;
  };
  constexpr size_t kRsrc = 0x200; // the generator's .rsrc section in the file
  const struct {
    const char* what;
    samples::Bytes bytes;
  } kCases[] = {
      {"e_lfanew far past the end", patch32(good, 0x3C, 0xFFFFFFF0u)},
      {"no resource directory", patch32(good, 0x80 + 24 + 112 + 16, 0)},
      {"resource directory outside every section", patch32(good, 0x80 + 24 + 112 + 16, 0x9000)},
      {"type entry pointing past the section", patch32(good, kRsrc + 0x14, 0x80000000u | 0xFFFFFF)},
      {"name level pointing at itself as a leaf", patch32(good, kRsrc + 0x18 + 0x14, 0x18)},
      {"data entry outside the file", patch32(good, kRsrc + 0x48, 0x7FFFFFF0u)},
      {"data size too small", patch32(good, kRsrc + 0x48 + 4, 40)},
      {"key that is not VS_VERSION_INFO", patch32(good, kRsrc + 0x58 + 6, 0x00580058)},
      {"no fixed file information signature", patch32(good, kRsrc + 0x58 + 40, 0x12345678)},
      {"65535 entries, none of them the version type",
       patch32(patch32(good, kRsrc + 0x10, 17), kRsrc + 0x0C, 0xFFFF0000u)},
  };
  for (const auto& c : kCases)
    EXPECT_FALSE(ReadFileVersion(c.bytes, v, error)) << c.what << " read as " << v.Text();
}

TEST(ExposureOffline, RecordOfEachDisk) {
  const samples::CFileVersion fixed{6, 1, 7601, 23689}, below{6, 1, 7601, 23688};
  const samples::CFileVersion xpBelow{5, 1, 2600, 7207};
  struct {
    const char* what;
    CRelease release;
    const samples::CFileVersion* srv;
    std::vector<hivefix::CValue> setting;
    bool bImmunized;
    const char *patch, *server, *killSwitch, *srvVersion;
  } const kCases[] = {
      {"win7 fixed, SMB1 absent", kWin7, &fixed, {}, true, "patched", "enabled", "held", "6.1.7601.23689"},
      {"win7 one below, SMB1 absent", kWin7, &below, {}, false, "missing", "enabled", "absent", "6.1.7601.23688"},
      {"win7 one below, SMB1 0", kWin7, &below, {DwordValue("SMB1", 0)}, false, "missing", "disabled", "absent", ""},
      {"win7 no srv.sys", kWin7, nullptr, {}, false, "unknown", "disabled", "absent", ""},
      {"xp one below", kXp, &xpBelow, {}, false, "missing", "enabled", "absent", "5.1.2600.7207"},
      {"xp port 445 off",
       kXp,
       &xpBelow,
       {DwordValue("SmbDeviceEnabled", 0)},
       false,
       "missing",
       "disabled",
       "absent",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const CExposureDisk disk(c.release, c.srv, c.setting, c.bImmunized);
    const test::TreeSnapshot before = test::Snapshot(disk.Root());
    const CScan scan = RunScanner("--windows-root " + Quote(disk.Root()));
    EXPECT_EQ(test::Snapshot(disk.Root()), before); // reading changes nothing
    const std::vector<test::JsonValue> records = scan.Of("exposure");
    ASSERT_EQ(records.size(), 1u) << scan.text;
    const test::JsonValue& r = records[0];
    EXPECT_EQ(r["source"].text, "offline");
    EXPECT_EQ(r["os_version"].text, std::string(c.release.currentVersion) + "." + c.release.build);
    EXPECT_EQ(r["service_pack"].text, c.release.servicePack);
    EXPECT_EQ(r["ms17_010"].text, c.patch) << scan.text;
    EXPECT_EQ(r["smb1_server"].text, c.server) << scan.text;
    EXPECT_EQ(r["kill_switch"].text, c.killSwitch) << scan.text;
    if (c.srvVersion[0]) {
      EXPECT_EQ(r["srv_sys_version"].text, c.srvVersion);
    }
    EXPECT_EQ(r["smb1_setting"].text, c.release.currentVersion[0] == '5' ? "SmbDeviceEnabled" : "SMB1");
  }
}

TEST(ExposureOffline, SrvSysThroughALinkIsNotFollowed) {
  const CExposureDisk disk(kWin7, nullptr);
  test::CTempDir outside;
  const std::string target = outside.Write("srv.sys", samples::MakeVersionImage({6, 1, 7601, 23689}));
  ASSERT_EQ(::symlink(target.c_str(), disk.Path(kSrvSys).c_str()), 0);
  const CScan scan = RunScanner("--windows-root " + Quote(disk.Root()));
  const std::vector<test::JsonValue> records = scan.Of("exposure");
  ASSERT_EQ(records.size(), 1u) << scan.text;
  EXPECT_EQ(records[0]["ms17_010"].text, "unknown") << scan.text;
  EXPECT_TRUE(records[0]["srv_sys_version"].eType == test::JsonValue::EType::kNull);
}

// The export after hardening: the setting 0 in every control set that has the server's key,
// everything else as it was.
Export Hardened(Export before, const std::string& server, const std::string& value) {
  for (const char* set : {"ControlSet001", "ControlSet002"})
    before[std::string(set) + "\\" + server + "\\Parameters"][value] = "\"" + value + "\"=dword:00000000";
  return before;
}

TEST(ExposureOffline, HardenWritesTheSettingInEveryControlSetAndNothingElse) {
  const samples::CFileVersion below{6, 1, 7601, 23688}, xpBelow{5, 1, 2600, 7207};
  struct {
    CRelease release;
    const samples::CFileVersion* srv;
    std::string server, value;
  } const kCases[] = {
      {kWin7, &below, "Services\\LanmanServer", "SMB1"},
      {kXp, &xpBelow, "Services\\NetBT", "SmbDeviceEnabled"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const CExposureDisk disk(c.release, c.srv, {DwordValue(c.value, 1)});
    const Export before = ExportHive(disk.Path(kSystem));
    const samples::Bytes softwareBefore = [&] {
      samples::Bytes b;
      test::ReadAll(disk.Path(kSoftware), b);
      return b;
    }();
    const CScan scan = RunScanner("--harden --windows-root " + Quote(disk.Root()));
    EXPECT_EQ(scan.status, 0) << scan.text;
    EXPECT_EQ(ExportHive(disk.Path(kSystem)), Hardened(before, c.server, c.value));
    samples::Bytes softwareAfter;
    test::ReadAll(disk.Path(kSoftware), softwareAfter);
    EXPECT_EQ(softwareAfter, softwareBefore);
    EXPECT_TRUE(test::IsFile(disk.Path(kSystem) + ".sweepkit-backup"));

    const std::vector<test::JsonValue> changes = scan.Of("hardening");
    ASSERT_EQ(changes.size(), 2u) << scan.text;
    std::map<std::string, std::string> old;
    for (const test::JsonValue& h : changes) {
      EXPECT_EQ(h["hive"].text, kSystem);
      EXPECT_EQ(h["value"].text, c.value);
      EXPECT_EQ(h["new"].text, "0");
      EXPECT_EQ(h["action"].text, "written");
      old[h["key"].text] = h["old"].eType == test::JsonValue::EType::kNull ? "null" : h["old"].text;
    }
    EXPECT_EQ(old, (std::map<std::string, std::string>{{"ControlSet001\\" + c.server + "\\Parameters", "1"},
                                                       {"ControlSet002\\" + c.server + "\\Parameters", "null"}}));
    ASSERT_FALSE(scan.records.empty());
    EXPECT_TRUE(scan.records.back()["reboot_required"].b) << scan.text;

    // The next run reads the server off, and a second hardening has nothing left to do.
    const CScan again = RunScanner("--harden --windows-root " + Quote(disk.Root()));
    ASSERT_EQ(again.Of("exposure").size(), 1u) << again.text;
    EXPECT_EQ(again.Of("exposure")[0]["smb1_server"].text, "disabled") << again.text;
    EXPECT_TRUE(again.Of("hardening").empty()) << again.text;
  }
}

TEST(ExposureOffline, HardenWithImmunizeIsOneCommitOfSystemAndTheNextRunSeesBoth) {
  const samples::CFileVersion below{6, 1, 7601, 23688};
  const CExposureDisk disk(kWin7, &below);
  disk.Dir().MakeFolder("Program Files");
  test::CTempDir build;
  const std::string exe = build.Write("PelmoraSvc.exe", samples::MakeVersionImage({1, 0, 0, 0}, false)); // x86
  const CScan scan =
      RunScanner("--immunize --harden --service-exe " + Quote(exe) + " --windows-root " + Quote(disk.Root()));
  EXPECT_EQ(scan.status, 0) << scan.text;
  EXPECT_EQ(scan.Of("hardening").size(), 2u) << scan.text;
  EXPECT_TRUE(test::IsFile(disk.Path(kSystem) + ".sweepkit-backup"));
  EXPECT_FALSE(test::IsFile(disk.Path(kSystem) + ".sweepkit-backup.1")) << "SYSTEM was written twice";
  const CScan again = RunScanner("--windows-root " + Quote(disk.Root()));
  ASSERT_EQ(again.Of("exposure").size(), 1u) << again.text;
  EXPECT_EQ(again.Of("exposure")[0]["smb1_server"].text, "disabled") << again.text;
  EXPECT_EQ(again.Of("exposure")[0]["kill_switch"].text, "held") << again.text;
}

TEST(ExposureOffline, AMountInsideTheDisksRootIsNeverWalked) {
  // Whatever is mounted below the disk's root is no part of the disk: the walk stays on
  // the disk's own file system without being asked.
  const CExposureDisk disk(kWin7, nullptr);
  const std::string mount = disk.Dir().MakeFolder("Users/mnt");
  if (geteuid() != 0 ||
      std::system(("mount -t tmpfs -o size=1m sk-test-x " + Quote(mount) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "needs a tmpfs mount (root)";
  struct CUnmount {
    std::string at;
    ~CUnmount() { umount(at.c_str()); }
  } unmount{mount};
  const std::string inside = disk.Dir().Write("Users/mnt/a.exe", samples::MakeSignatureImage(2));
  const CScan scan = RunScanner("--verbose --clean --dry-run --windows-root " + Quote(disk.Root()));
  EXPECT_TRUE(scan.Of("finding").empty()) << scan.text;
  const std::vector<test::JsonValue> skipped = scan.Of("skipped");
  ASSERT_EQ(skipped.size(), 1u) << scan.text;
  EXPECT_EQ(skipped[0]["path"].text, mount);
  EXPECT_EQ(skipped[0]["reason"].text, "other_file_system");
  ASSERT_EQ(scan.Of("start").size(), 1u);
  EXPECT_TRUE(scan.Of("start")[0]["options"]["one_file_system"].b);
  EXPECT_TRUE(test::IsFile(inside));
}

TEST(ExposureOffline, DryRunReportsWouldWriteAndChangesNoByte) {
  const samples::CFileVersion below{6, 1, 7601, 23688};
  const CExposureDisk disk(kWin7, &below);
  const test::TreeSnapshot before = test::Snapshot(disk.Root());
  const CScan scan = RunScanner("--harden --dry-run --windows-root " + Quote(disk.Root()));
  EXPECT_EQ(test::Snapshot(disk.Root()), before);
  const std::vector<test::JsonValue> changes = scan.Of("hardening");
  ASSERT_EQ(changes.size(), 2u) << scan.text;
  for (const test::JsonValue& h : changes)
    EXPECT_EQ(h["action"].text, "would_write");
  ASSERT_FALSE(scan.records.empty());
  EXPECT_EQ(scan.records.back()["record"].text, "summary");
  EXPECT_FALSE(scan.records.back()["reboot_required"].b);
}

TEST(ExposureOffline, DamagedSystemHiveIsUnknownAndItsHardeningAnErrorWithExitTwo) {
  // A base block that fails its checksum: nothing is read from the hive and nothing written.
  const samples::CFileVersion below{6, 1, 7601, 23688};
  const CExposureDisk disk(kWin7, &below);
  samples::Bytes hive;
  ASSERT_TRUE(test::ReadAll(disk.Path(kSystem), hive));
  hive[4] ^= 1; // sequence numbers apart
  disk.Dir().Write(kSystem, hive);
  const test::TreeSnapshot before = test::Snapshot(disk.Root());
  const CScan scan = RunScanner("--harden --windows-root " + Quote(disk.Root()));
  EXPECT_EQ(scan.status, 2) << scan.text;
  EXPECT_EQ(test::Snapshot(disk.Root()), before);
  EXPECT_TRUE(scan.Of("hardening").empty()) << scan.text;
  EXPECT_FALSE(scan.Of("error").empty()) << scan.text;
  ASSERT_EQ(scan.Of("exposure").size(), 1u);
  EXPECT_EQ(scan.Of("exposure")[0]["smb1_server"].text, "unknown") << scan.text;
  EXPECT_NE(scan.Of("exposure")[0]["smb1_reason"].text.find("SYSTEM"), std::string::npos) << scan.text;
  EXPECT_EQ(scan.Of("exposure")[0]["kill_switch"].text, "unknown") << scan.text;
}

TEST(ExposureOffline, TextLineInBothLanguages) {
  const samples::CFileVersion below{6, 1, 7601, 23688};
  const CExposureDisk disk(kWin7, &below);
  const std::string en = Capture(std::string(SK_SCAN_EXE) + " --lang en --windows-root " + Quote(disk.Root()));
  EXPECT_NE(en.find("Exposure: MS17-010 missing, SMBv1 server on, kill switch absent — the worm can come back; run "
                    "with --harden and install the update"),
            std::string::npos)
      << en;
  // The advice follows the state: the server off with the update missing, and no server.
  const CExposureDisk off(kWin7, &below, {DwordValue("SMB1", 0)});
  const std::string offText = Capture(std::string(SK_SCAN_EXE) + " --lang en --windows-root " + Quote(off.Root()));
  EXPECT_NE(offText.find("Exposure: MS17-010 missing, SMBv1 server off, kill switch absent — install the update\n"),
            std::string::npos)
      << offText;
  const CExposureDisk none(kWin7, nullptr);
  const std::string noneText = Capture(std::string(SK_SCAN_EXE) + " --lang en --windows-root " + Quote(none.Root()));
  EXPECT_NE(noneText.find("Exposure: MS17-010 unknown, SMBv1 server off, kill switch absent\n"), std::string::npos)
      << noneText;
  const std::string zh = Capture(std::string(SK_SCAN_EXE) + " --lang zh --windows-root " + Quote(disk.Root()));
  EXPECT_NE(zh.find("暴露面: MS17-010 未修补，SMBv1 服务器开启"), std::string::npos) << zh;
}

} // namespace
} // namespace sk::offline
