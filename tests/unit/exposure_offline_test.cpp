// The exposure of a mounted Windows disk and its hardening: the srv.sys version read from
// the file's resources (malformed images included), the record of each release's disk, and
// --harden writing exactly the named value in every control set through the rescue's commit.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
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

CScan RunScanner(const std::string& args, const std::string& shellPrefix = "") {
  CScan scan;
  scan.text = Capture(shellPrefix + std::string(SK_SCAN_EXE) + " --json --threads 1 " + args, &scan.status);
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

constexpr const char* kServiceProgram = "Program Files/sweepkit/PelmoraSvc.exe";

// The immunization's registration as the rescue writes it.
std::vector<hivefix::CValue> ImmunizationService() {
  return {DwordValue("Type", 0x10), DwordValue("Start", 2), DwordValue("ErrorControl", 1),
          hivefix::ExpandSz("ImagePath", "\"%ProgramFiles%\\sweepkit\\PelmoraSvc.exe\" -service")};
}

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
    MakeHive(kSoftware, {{"Microsoft\\Windows NT\\CurrentVersion", cv},
                         {"Microsoft\\Windows\\CurrentVersion", {Sz("ProgramFilesDir", "C:\\Program Files")}}});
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
    if (bImmunized) {
      system.push_back({"ControlSet001\\Services\\PelmoraSvc", ImmunizationService()});
      m_dir.Write(kServiceProgram, samples::MakeVersionImage({1, 0, 0, 0}));
    }
    MakeHive(kSystem, system);
    if (srv)
      m_dir.Write(kSrvSys, samples::MakeVersionImage(*srv));
    else
      m_dir.MakeFolder("Windows/System32/drivers");
  }

  const std::string& Root() const { return m_dir.Path(); }
  std::string Path(const std::string& relative) const { return m_dir.Sub(relative); }
  const test::CTempDir& Dir() const { return m_dir; }

  void MakeHive(const std::string& relative, const std::vector<CKey>& keys) const {
    const std::string path = m_dir.Write(relative, {});
    ASSERT_TRUE(hivefix::WriteEmptyHive(path, "ROOT"));
    std::string error;
    ASSERT_TRUE(hivefix::AddKeys(path, keys, error)) << error;
  }

 private:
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

// A srv.sys that is not one plain file of that name is no evidence of anything: unknown,
// never "not installed", and the run goes on. A large one is read only where its headers
// and resources are.
TEST(ExposureOffline, SrvSysAnomaliesAreUnknownAndLargeOnesAreReadInPart) {
  using Make = void (*)(const CExposureDisk&);
  const struct {
    const char* what;
    Make make;
    const char* patch;
  } kCases[] = {
      {"a folder", [](const CExposureDisk& d) { d.Dir().MakeFolder(kSrvSys); }, "unknown"},
      {"a FIFO", [](const CExposureDisk& d) { ASSERT_EQ(::mkfifo(d.Path(kSrvSys).c_str(), 0644), 0); }, "unknown"},
      {"two spellings, the lower-case one patched",
       [](const CExposureDisk& d) {
         d.Dir().Write(kSrvSys, samples::MakeVersionImage({6, 1, 7601, 23689}));
         d.Dir().Write("Windows/System32/drivers/SRV.SYS", samples::MakeVersionImage({6, 1, 7601, 23688}));
       },
       "unknown"},
      {"3 GiB of nothing",
       [](const CExposureDisk& d) {
         d.Dir().Write(kSrvSys, {});
         ASSERT_EQ(::truncate(d.Path(kSrvSys).c_str(), off_t(3) << 30), 0);
       },
       "unknown"},
      {"a patched image with 3 GiB behind it",
       [](const CExposureDisk& d) {
         d.Dir().Write(kSrvSys, samples::MakeVersionImage({6, 1, 7601, 23689}));
         ASSERT_EQ(::truncate(d.Path(kSrvSys).c_str(), off_t(3) << 30), 0);
       },
       "patched"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const CExposureDisk disk(kWin7, nullptr);
    c.make(disk);
    // Under an address-space limit well below the file's size, as on a small rescue system
    // (not where the sanitizer's shadow memory needs the space).
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 1048576 && ";
#endif
    const CScan scan = RunScanner("--windows-root " + Quote(disk.Root()), limit);
    const std::vector<test::JsonValue> records = scan.Of("exposure");
    ASSERT_EQ(records.size(), 1u) << scan.text;
    EXPECT_EQ(records[0]["ms17_010"].text, c.patch) << scan.text;
    EXPECT_NE(records[0]["smb1_server"].text, "disabled") << scan.text;
    ASSERT_FALSE(scan.records.empty());
    EXPECT_EQ(scan.records.back()["record"].text, "summary") << scan.text;
  }
}

// Offline the kill switch is held only by a service that will start when the disk's Windows
// does: automatic start, a process of its own, not marked for deletion, its program there.
TEST(ExposureOffline, KillSwitchIsHeldOnlyByAServiceThatWillStart) {
  using hivefix::ExpandSz;
  auto with = [](std::vector<hivefix::CValue> values, const hivefix::CValue& v) {
    for (hivefix::CValue& have : values)
      if (have.name == v.name) {
        have = v;
        return values;
      }
    values.push_back(v);
    return values;
  };
  const std::vector<hivefix::CValue> good = ImmunizationService();
  const struct {
    const char* what;
    std::vector<hivefix::CValue> values;
    bool bProgram;
    const char* state;
  } kCases[] = {
      {"registered as the rescue does", good, true, "held"},
      {"its program missing", good, false, "absent"},
      {"marked for deletion", with(good, DwordValue("DeleteFlag", 1)), true, "absent"},
      {"boot start", with(good, DwordValue("Start", 0)), true, "absent"},
      {"demand start", with(good, DwordValue("Start", 3)), true, "absent"},
      {"a shared process", with(good, DwordValue("Type", 0x20)), true, "absent"},
      {"no Type", {DwordValue("Start", 2), good[3]}, true, "absent"},
      {"Start of another type", with(good, Sz("Start", "2")), true, "unknown"},
      {"a program on another drive", with(good, ExpandSz("ImagePath", "\"D:\\sweepkit\\PelmoraSvc.exe\" -service")),
       true, "unknown"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const samples::CFileVersion below{6, 1, 7601, 23688};
    CExposureDisk disk(kWin7, &below);
    disk.MakeHive(kSystem, {{"Select", {DwordValue("Current", 1)}},
                            {"ControlSet001\\Services\\LanmanServer\\Parameters", {}},
                            {"ControlSet001\\Services\\PelmoraSvc", c.values}});
    if (c.bProgram)
      disk.Dir().Write(kServiceProgram, samples::MakeVersionImage({1, 0, 0, 0}));
    const CScan scan = RunScanner("--windows-root " + Quote(disk.Root()));
    ASSERT_EQ(scan.Of("exposure").size(), 1u) << scan.text;
    const test::JsonValue r = scan.Of("exposure")[0];
    EXPECT_EQ(r["kill_switch"].text, c.state) << scan.text;
    EXPECT_EQ(r["kill_switch_reason"].eType == test::JsonValue::EType::kNull, std::string(c.state) == "held")
        << scan.text;
  }
  // Through a link the program is not looked at.
  const samples::CFileVersion below{6, 1, 7601, 23688};
  CExposureDisk disk(kWin7, &below, {}, true);
  test::CTempDir outside;
  const std::string program = disk.Path(kServiceProgram);
  ASSERT_EQ(::unlink(program.c_str()), 0);
  ASSERT_EQ(::symlink(outside.Write("PelmoraSvc.exe", {'M', 'Z'}).c_str(), program.c_str()), 0);
  const CScan scan = RunScanner("--windows-root " + Quote(disk.Root()));
  ASSERT_EQ(scan.Of("exposure").size(), 1u) << scan.text;
  EXPECT_EQ(scan.Of("exposure")[0]["kill_switch"].text, "unknown") << scan.text;
}

// Offline the report is the disk's machine's: its own computer name is the host, and the
// machine that read it is scanned_from.
TEST(ExposureOffline, TheStartRecordNamesTheDisksComputer) {
  const samples::CFileVersion below{6, 1, 7601, 23688};
  CExposureDisk disk(kWin7, &below);
  const CScan unnamed = RunScanner("--windows-root " + Quote(disk.Root()));
  ASSERT_FALSE(unnamed.records.empty());
  EXPECT_EQ(unnamed.records[0]["record"].text, "start");
  EXPECT_EQ(unnamed.records[0]["host"].eType, test::JsonValue::EType::kNull) << unnamed.text;
  disk.MakeHive(kSystem, {{"Select", {DwordValue("Current", 2)}},
                          {"ControlSet001\\Control\\ComputerName\\ComputerName", {Sz("ComputerName", "OLD-NAME")}},
                          {"ControlSet002\\Control\\ComputerName\\ComputerName", {Sz("ComputerName", "WS-0142")}}});
  const CScan scan = RunScanner("--windows-root " + Quote(disk.Root()));
  ASSERT_FALSE(scan.records.empty());
  const test::JsonValue start = scan.records[0];
  EXPECT_EQ(start["host"].text, "WS-0142") << scan.text;
  char self[256] = {};
  ASSERT_EQ(::gethostname(self, sizeof(self) - 1), 0);
  EXPECT_EQ(start["scanned_from"].text, self) << scan.text;
}

// A hive larger than its cells can address is refused before any of it is read.
TEST(ExposureOffline, AHiveLargerThanTwoGibibytesIsRefusedUnread) {
  const samples::CFileVersion below{6, 1, 7601, 23688};
  const CExposureDisk disk(kWin7, &below, {DwordValue("SMB1", 1)});
  ASSERT_EQ(::truncate(disk.Path(kSystem).c_str(), (off_t(2) << 30) + 4096), 0);
  const CScan scan = RunScanner("--harden --windows-root " + Quote(disk.Root()));
  EXPECT_EQ(scan.status, 2) << scan.text;
  ASSERT_EQ(scan.Of("exposure").size(), 1u) << scan.text;
  EXPECT_EQ(scan.Of("exposure")[0]["smb1_server"].text, "unknown") << scan.text;
  EXPECT_NE(scan.text.find("more than a hive can address"), std::string::npos) << scan.text;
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

// A setting of another type that the hardening replaces is recorded with its type and data,
// so that the undo gives back what was there, not a deletion.
TEST(ExposureOffline, AReplacedSettingOfAnotherTypeKeepsItsTypeAndData) {
  const samples::CFileVersion below{6, 1, 7601, 23688};
  const struct {
    hivefix::CValue value;
    const char *type, *old;
  } kCases[] = {
      {Sz("SMB1", "0"), "REG_SZ", "0"},
      {hivefix::ExpandSz("SMB1", "1"), "REG_EXPAND_SZ", "1"},
      {DwordValue("SMB1", 1), "REG_DWORD", "1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    const CExposureDisk disk(kWin7, &below, {c.value});
    const CScan scan = RunScanner("--harden --windows-root " + Quote(disk.Root()));
    EXPECT_EQ(scan.status, 0) << scan.text;
    const std::vector<test::JsonValue> changes = scan.Of("hardening");
    ASSERT_EQ(changes.size(), 2u) << scan.text;
    EXPECT_EQ(changes[0]["key"].text, "ControlSet001\\Services\\LanmanServer\\Parameters");
    EXPECT_EQ(changes[0]["old_type"].text, c.type) << scan.text;
    const test::JsonValue& old = changes[0]["old"];
    EXPECT_EQ(old.eType == test::JsonValue::EType::kNumber ? std::to_string(static_cast<int>(old.number)) : old.text,
              c.old)
        << scan.text;
    // The set without the value: nothing to give back.
    EXPECT_EQ(changes[1]["old_type"].eType, test::JsonValue::EType::kNull) << scan.text;
    EXPECT_EQ(changes[1]["old"].eType, test::JsonValue::EType::kNull) << scan.text;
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

// The exposure record and line are the disk as the run leaves it, with what was found first
// kept in "before"; the closing line asks for the disk's Windows to be started, not for a
// restart of a removal that did not happen.
TEST(ExposureOffline, TheRecordIsTheDiskAsTheRunLeavesIt) {
  const samples::CFileVersion below{6, 1, 7601, 23688};
  CExposureDisk disk(kWin7, &below);
  disk.Dir().MakeFolder("Program Files");
  disk.MakeHive("Windows/System32/config/DEFAULT", {});
  test::CTempDir build;
  const std::string exe = build.Write("PelmoraSvc.exe", samples::MakeVersionImage({1, 0, 0, 0}, false));
  const std::string args =
      "--clean --immunize --harden --service-exe " + Quote(exe) + " --windows-root " + Quote(disk.Root());
  const CScan scan = RunScanner(args);
  EXPECT_EQ(scan.status, 0) << scan.text;
  ASSERT_EQ(scan.Of("exposure").size(), 1u) << scan.text;
  const test::JsonValue r = scan.Of("exposure")[0];
  EXPECT_EQ(r["smb1_server"].text, "disabled") << scan.text;
  EXPECT_EQ(r["kill_switch"].text, "held") << scan.text;
  EXPECT_TRUE(r["reboot_required"].b) << scan.text;
  EXPECT_EQ(r["before"]["smb1_server"].text, "enabled") << scan.text;
  EXPECT_EQ(r["before"]["kill_switch"].text, "absent") << scan.text;
  EXPECT_EQ(r["before"]["ms17_010"].text, "missing") << scan.text;
  ASSERT_FALSE(scan.records.empty());
  EXPECT_EQ(scan.records.back()["message"].text, "done; start the disk's Windows for its new settings to take effect")
      << scan.text;

  CExposureDisk again(kWin7, &below);
  again.Dir().MakeFolder("Program Files");
  again.MakeHive("Windows/System32/config/DEFAULT", {});
  const std::string text =
      Capture(std::string(SK_SCAN_EXE) + " --lang en --threads 1 --clean --immunize --harden --service-exe " +
              Quote(exe) + " --windows-root " + Quote(again.Root()));
  EXPECT_NE(text.find("Exposure: MS17-010 missing, SMBv1 server off, kill switch held — install the update (before "
                      "this run: SMBv1 server on, kill switch absent)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("the worm can come back"), std::string::npos) << text;
  EXPECT_EQ(text.find("restart the computer"), std::string::npos) << text;
  EXPECT_NE(text.find("start the disk's Windows"), std::string::npos) << text;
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
  // Nothing was written: the changes a run would make are counted as such alone.
  EXPECT_EQ(scan.records.back()["registry_changes"].number, 0) << scan.text;
  EXPECT_EQ(scan.records.back()["registry_would_change"].number, 2) << scan.text;
  ASSERT_EQ(scan.Of("exposure").size(), 1u) << scan.text;
  EXPECT_EQ(scan.Of("exposure")[0]["smb1_server"].text, "enabled") << scan.text;
  EXPECT_FALSE(scan.Of("exposure")[0].Has("before")) << scan.text;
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
  // XP and Server 2003 keep SMBv1; their setting closes the worm's port, which is what is said.
  const samples::CFileVersion xpBelow{5, 1, 2600, 7207};
  const CExposureDisk xp(kXp, &xpBelow, {DwordValue("SmbDeviceEnabled", 0)});
  const std::string xpText = Capture(std::string(SK_SCAN_EXE) + " --lang en --windows-root " + Quote(xp.Root()));
  EXPECT_NE(xpText.find("Exposure: MS17-010 missing, port 445 closed, kill switch absent — install the update\n"),
            std::string::npos)
      << xpText;
  const CScan xpScan = RunScanner("--windows-root " + Quote(xp.Root()));
  ASSERT_EQ(xpScan.Of("exposure").size(), 1u) << xpScan.text;
  EXPECT_NE(xpScan.Of("exposure")[0]["smb1_reason"].text.find("port 445 closed; SMB over NetBT (port 139) stays"),
            std::string::npos)
      << xpScan.text;
  const CExposureDisk xpOpen(kXp, &xpBelow);
  const std::string xpOpenText =
      Capture(std::string(SK_SCAN_EXE) + " --lang en --windows-root " + Quote(xpOpen.Root()));
  EXPECT_NE(xpOpenText.find("Exposure: MS17-010 missing, port 445 open, kill switch absent"), std::string::npos)
      << xpOpenText;
  const std::string zh = Capture(std::string(SK_SCAN_EXE) + " --lang zh --windows-root " + Quote(disk.Root()));
  EXPECT_NE(zh.find("暴露面: MS17-010 未修补，SMBv1 服务器开启"), std::string::npos) << zh;
}

} // namespace
} // namespace sk::offline
