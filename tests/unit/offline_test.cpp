// The offline clean and immunization on a small Windows disk tree with real hive files,
// read back with libhivex's own tools (hivexregedit, hivexget).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/link_confine.h"
#include "rescue/hive.h"
#include "rescue/hive_child.h"
#include "rescue/journal.h"
#include "rescue/ntfs_acl.h"
#include "rescue/offline.h"
#include "tests/common/shell.h"
#include "tests/common/test_support.h"
#include "tests/unit/json_reader.h"
#include "tools/hive/empty_hive.h"

namespace sk::offline {
namespace {

using hivefix::CKey;
using hivefix::DwordValue;
using hivefix::ExpandSz;
using hivefix::Sz;

constexpr const char* kSoftware = "Windows/System32/config/SOFTWARE";
constexpr const char* kSystem = "Windows/System32/config/SYSTEM";
constexpr const char* kDefault = "Windows/System32/config/DEFAULT";
constexpr const char* kBobHive = "Users/Bob/ntuser.dat";
constexpr const char* kRun = "Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kUserRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

using test::Capture;
using test::EStderr;
using test::ExportHive;
using test::Quote;
using Export = test::HiveExport;

// What the export of a hive must be after the changes: the same, less what was deleted.
Export Without(Export before, const std::vector<CChange>& changes) {
  for (const CChange& c : changes) {
    if (c.action != "deleted")
      continue;
    if (!c.value.empty()) {
      before[c.key].erase(c.value);
      continue;
    }
    for (auto it = before.begin(); it != before.end();)
      it = it->first == c.key || it->first.rfind(c.key + "\\", 0) == 0 ? before.erase(it) : std::next(it);
  }
  return before;
}

class CRecorder final : public IReport {
 public:
  void Change(const CChange& c) override { changes.push_back(c); }
  void Error(const std::string& path, const std::string& what) override { errors.push_back(path + ": " + what); }
  void Note(const std::string& path, const std::string& what) override { notes.push_back(path + ": " + what); }
  void PassedOver(const std::string& path, const std::string& what) override { passed.push_back(path + ": " + what); }

  std::set<std::string> Lines() const {
    std::set<std::string> out;
    for (const CChange& c : changes)
      out.insert(c.hive + "|" + c.key + "|" + c.value + "|" + c.action);
    return out;
  }
  std::vector<CChange> In(const std::string& hive) const {
    std::vector<CChange> out;
    for (const CChange& c : changes)
      if (c.hive == hive)
        out.push_back(c);
    return out;
  }
  std::string All() const {
    std::string s;
    for (const std::string& e : errors)
      s += "error " + e + "\n";
    for (const std::string& n : notes)
      s += "note " + n + "\n";
    for (const std::string& n : passed)
      s += "passed over " + n + "\n";
    return s;
  }
  // The lines of `list` holding `words`.
  static size_t Count(const std::vector<std::string>& list, const std::string& words) {
    size_t n = 0;
    for (const std::string& line : list)
      n += line.find(words) != std::string::npos;
    return n;
  }

  std::vector<CChange> changes;
  std::vector<std::string> errors, notes, passed;
};

std::vector<uint8_t> ReadBytes(const std::string& path) {
  samples::Bytes bytes;
  test::ReadAll(path, bytes);
  return bytes;
}

// A PE header with nothing behind it but the machine type: enough to tell the builds apart.
samples::Bytes ServiceExe(uint16_t machine) {
  samples::Bytes b(0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x40;
  b[0x40] = 'P';
  b[0x41] = 'E';
  b[0x44] = static_cast<uint8_t>(machine);
  b[0x45] = static_cast<uint8_t>(machine >> 8);
  return b;
}

struct CDiskShape {
  const char* arch = "AMD64"; // PROCESSOR_ARCHITECTURE, or "" for none
  bool bSysWow64 = true;
  bool bSysArm32 = false; // what an ARM64 Windows has beside SysWOW64
};

// A small Windows system disk: the three machine hives, one profile, two matched samples.
class CDisk {
 public:
  explicit CDisk(const CDiskShape& shape = {}) {
    const bool b64 = shape.bSysWow64;
    MakeHive(kSoftware,
             {{"Microsoft\\Windows NT\\CurrentVersion", {Sz("SystemRoot", "C:\\WINDOWS")}},
              {"Microsoft\\Windows\\CurrentVersion",
               b64 ? std::vector<hivefix::CValue>{Sz("ProgramFilesDir", "C:\\Program Files"),
                                                  Sz("ProgramFilesDir (x86)", "C:\\Program Files (x86)")}
                   : std::vector<hivefix::CValue>{Sz("ProgramFilesDir", "C:\\Program Files")}},
              {kRun,
               {Sz("AVServe", "C:\\WINDOWS\\avserve.exe"),
                ExpandSz("SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe"),
                Sz("QQ音乐", "C:\\Program Files\\QQ\\qq.exe"), Sz("Updater", "c:\\windows\\MSSECSVC.EXE -m security"),
                Sz("skynetav", "C:\\x.exe"), Sz("AVSER", "C:\\y.exe")}},
              {std::string("Wow6432Node\\") + kRun,
               {Sz("lsasss.exe", "C:\\x\\lsasss.exe"), Sz("LSASSSvc", "C:\\x\\l.exe"),
                Sz("Steam", "\"C:\\Program Files (x86)\\Steam\\steam.exe\" -silent")}},
              {"Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
               {Sz("tasks", "\"C:\\Users\\bob\\AppData\\Local\\tasksche.exe\"")}},
              {"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
               {ExpandSz("ProgramData", "%SystemDrive%\\ProgramData")}},
              {"Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1001",
               {ExpandSz("ProfileImagePath", "%SystemDrive%\\Users\\bob")}},
              {"Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1002",
               {ExpandSz("ProfileImagePath", "C:\\Users\\gone")}},
              {"Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1003",
               {ExpandSz("ProfileImagePath", "D:\\Users\\eve")}},
              {"Classes\\txtfile\\shell\\open\\command",
               {ExpandSz("", "%SystemRoot%\\system32\\NOTEPAD.EXE %1"), Sz("说明", "文本")}}});
    std::vector<CKey> system = {
        {"Select", {DwordValue("Current", 1), DwordValue("Default", 1), DwordValue("LastKnownGood", 2)}},
        {"ControlSet001\\Control\\Session Manager\\Environment", {ExpandSz("TEMP", "%SystemRoot%\\TEMP")}},
        {"ControlSet001\\Services\\RpcTftpd", {ExpandSz("ImagePath", "C:\\Windows\\tftpd.exe")}},
        {"ControlSet001\\Services\\RpcTftpd\\Parameters", {DwordValue("Port", 69)}},
        {"ControlSet001\\Services\\RpcPatch", {DwordValue("Start", 2)}},
        {"ControlSet001\\Services\\mssecsvc2.0", {ExpandSz("ImagePath", "%SystemRoot%\\mssecsvc.exe -m security")}},
        {"ControlSet001\\Services\\Tcpip",
         {ExpandSz("ImagePath", "\\SystemRoot\\System32\\drivers\\tcpip.sys"), DwordValue("Start", 0)}},
        {"ControlSet001\\Services\\Spooler", {ExpandSz("ImagePath", "%SystemRoot%\\System32\\spoolsv.exe")}},
        {"ControlSet002\\Services\\rpctftpd", {DwordValue("Start", 2)}},
        {"ControlSet002\\Services\\Tcpip", {ExpandSz("ImagePath", "\\SystemRoot\\System32\\drivers\\tcpip.sys")}},
    };
    if (shape.arch[0])
      system[1].values.push_back(Sz("PROCESSOR_ARCHITECTURE", shape.arch));
    MakeHive(kSystem, system);
    MakeHive(kDefault, {{kUserRun, {Sz("SkyNetAV", "C:\\s.exe"), Sz("ctfmon", "C:\\Windows\\system32\\ctfmon.exe")}}});
    MakeHive(kBobHive,
             {{kUserRun,
               {Sz("avserve.exe", "C:\\a.exe"), ExpandSz("Loader", "%USERPROFILE%\\AppData\\Local\\tasksche.exe /i"),
                Sz("OneDrive", "\"%LOCALAPPDATA%\\Microsoft\\OneDrive\\OneDrive.exe\" /background")}},
              {"Environment", {ExpandSz("TEMP", "%USERPROFILE%\\AppData\\Local\\Temp")}}});
    matched = {m_dir.Write("Windows/mssecsvc.exe", samples::MakeSignatureImage(1)),
               m_dir.Write("Users/Bob/AppData/Local/tasksche.exe", samples::MakeSignatureImage(2))};
    if (b64)
      m_dir.MakeFolder("Windows/SysWOW64");
    if (shape.bSysArm32)
      m_dir.MakeFolder("Windows/SysArm32");
    m_dir.MakeFolder("Program Files/Common Files");
    if (b64)
      m_dir.MakeFolder("Program Files (x86)");
  }

  const std::string& Root() const { return m_dir.Path(); }
  std::string Path(const std::string& relative) const { return m_dir.Sub(relative); }
  std::string Write(const std::string& relative, const samples::Bytes& bytes) const {
    return m_dir.Write(relative, bytes);
  }
  std::string MakeFolder(const std::string& relative) const { return m_dir.MakeFolder(relative); }

  void MakeHive(const std::string& relative, const std::vector<CKey>& keys) const {
    const std::string path = m_dir.Write(relative, {});
    ASSERT_TRUE(hivefix::WriteEmptyHive(path));
    std::string error;
    ASSERT_TRUE(hivefix::AddKeys(path, keys, error)) << error;
  }

  int Run(COptions options, CRecorder& report) const {
    if (options.windowsRoot.empty())
      options.windowsRoot = Root();
    return offline::Run(options, matched, report);
  }

  std::vector<std::string> matched;

 private:
  test::CTempDir m_dir;
};

COptions Clean() {
  COptions o;
  o.bClean = true;
  return o;
}

// Every change the clean of the standard disk makes.
std::set<std::string> CleanLines() {
  const std::string wow = std::string("Wow6432Node\\") + kRun;
  return {
      std::string(kSoftware) + "|" + kRun + "|AVServe|deleted",
      std::string(kSoftware) + "|" + kRun + "|skynetav|deleted",
      std::string(kSoftware) + "|" + kRun + "|Updater|deleted",
      std::string(kSoftware) + "|" + wow + "|lsasss.exe|deleted",
      std::string(kSoftware) + "|" + wow + "|LSASSSvc|deleted",
      std::string(kSoftware) + "|Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce|tasks|deleted",
      std::string(kSystem) + "|ControlSet001\\Services\\RpcTftpd||deleted",
      std::string(kSystem) + "|ControlSet001\\Services\\RpcPatch||deleted",
      std::string(kSystem) + "|ControlSet001\\Services\\mssecsvc2.0||deleted",
      std::string(kSystem) + "|ControlSet002\\Services\\rpctftpd||deleted",
      std::string(kDefault) + "|" + kUserRun + "|SkyNetAV|deleted",
      std::string(kBobHive) + "|" + kUserRun + "|avserve.exe|deleted",
      std::string(kBobHive) + "|" + kUserRun + "|Loader|deleted",
  };
}

TEST(OfflineClean, RemovesWormEntriesAndWhatStartsMatchedFilesAndNothingElse) {
  CDisk disk;
  const std::vector<std::string> hives = {kSoftware, kSystem, kDefault, kBobHive};
  std::map<std::string, Export> before;
  std::map<std::string, std::vector<uint8_t>> bytes;
  for (const std::string& hive : hives) {
    before[hive] = ExportHive(disk.Path(hive));
    bytes[hive] = ReadBytes(disk.Path(hive));
  }
  // An older backup is never overwritten.
  disk.Write(std::string(kSoftware) + ".sweepkit-backup", {'o', 'l', 'd'});
  // A replaced hive keeps its mode and extended attributes.
  ASSERT_EQ(::chmod(disk.Path(kSystem).c_str(), 0640), 0);
  const bool bXattr = ::setxattr(disk.Path(kSystem).c_str(), "user.sweepkit-test", "kept", 4, 0) == 0;

  CRecorder report;
  ASSERT_EQ(disk.Run(Clean(), report), 0) << report.All();
  EXPECT_TRUE(report.errors.empty()) << report.All();

  const std::set<std::string> expected = CleanLines();

  EXPECT_EQ(report.Lines(), expected);

  for (const std::string& hive : hives) {
    EXPECT_EQ(ExportHive(disk.Path(hive)), Without(before[hive], report.In(hive))) << hive;
    const std::string backup = disk.Path(hive + (hive == kSoftware ? ".sweepkit-backup.1" : ".sweepkit-backup"));
    EXPECT_EQ(ReadBytes(backup), bytes[hive]) << backup;
  }
  EXPECT_EQ(ReadBytes(disk.Path(std::string(kSoftware) + ".sweepkit-backup")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  struct stat st {};
  ASSERT_EQ(::stat(disk.Path(kSystem).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (bXattr) {
    char value[8] = {};
    EXPECT_EQ(::getxattr(disk.Path(kSystem).c_str(), "user.sweepkit-test", value, sizeof(value)), 4);
    EXPECT_STREQ(value, "kept");
  }
  // Nothing temporary is left beside the hives.
  for (const auto& entry : std::filesystem::directory_iterator(disk.Path("Windows/System32/config")))
    EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << entry.path();

  // The profiles that are not on this disk or have no hive are said, not guessed.
  EXPECT_EQ(CRecorder::Count(report.passed, "S-1-5-21-1-1002"), 1u) << report.All();
  EXPECT_EQ(CRecorder::Count(report.passed, "S-1-5-21-1-1003"), 1u) << report.All();

  // Cleaning again finds nothing and writes nothing.
  CRecorder again;
  EXPECT_EQ(disk.Run(Clean(), again), 0) << again.All();
  EXPECT_TRUE(again.changes.empty());
  EXPECT_FALSE(test::IsFile(disk.Path(std::string(kSystem) + ".sweepkit-backup.1")));
}

// The registry scan's rules on the values of one run key, for the matched C:\data\sample.exe.
TEST(OfflineClean, AutoStartValuesFollowTheRegistryScanRules) {
  const struct {
    const char* name;
    std::vector<hivefix::CValue> values;
    std::set<std::string> kept;
    const char* systemRoot = "C:\\Windows";
  } kCases[] = {
      {"full path, other case, with arguments", {Sz("A", "C:\\DATA\\SAMPLE.EXE /x")}, {}},
      {"the drive letter is the disk's own",
       {Sz("A", "C:\\data\\sample.exe"), Sz("B", "e:\\DATA\\sample.exe")},
       {"A"},
       "E:\\WINDOWS"},
      {"quoted path", {Sz("A", "\"C:\\data\\sample.exe\" -b"), Sz("B", "C:\\b.exe")}, {"B"}},
      {"name pass takes a file of the same name, never a longer name",
       {Sz("A", "C:\\data\\sample.exe"), Sz("B", "C:\\tools\\sample.dll /i"), Sz("C", "C:\\tools\\sample-viewer.exe")},
       {"C"}},
      {"no name pass after a last value that matched",
       {Sz("B", "C:\\tools\\sample-viewer.exe"), Sz("A", "C:\\data\\sample.exe")},
       {"B"}},
      {"default value", {Sz("", "C:\\data\\sample.exe -q"), Sz("B", "C:\\b.exe")}, {"B"}},
      {"expanded for the comparison", {ExpandSz("A", "%SystemDrive%\\data\\sample.exe"), Sz("B", "C:\\b.exe")}, {"B"}},
      {"other types and unrelated values stay; the name pass takes the whole name only",
       {DwordValue("N", 1), Sz("B", "C:\\b.exe"), Sz("C", "C:\\data\\samples.txt"), Sz("D", "C:\\old\\sample.txt")},
       {"N", "B", "C"}},
  };
  for (const auto& c : kCases) {
    CDisk disk;
    disk.MakeHive(kSoftware, {{"Microsoft\\Windows NT\\CurrentVersion", {Sz("SystemRoot", c.systemRoot)}},
                              {"Microsoft\\Windows\\CurrentVersion\\RunServices", c.values}});
    disk.matched = {disk.Write("data/sample.exe", samples::MakeSignatureImage(3))};
    CRecorder report;
    ASSERT_EQ(disk.Run(Clean(), report), 0) << c.name << "\n" << report.All();
    const Export after = ExportHive(disk.Path(kSoftware));
    std::set<std::string> kept;
    for (const auto& [name, line] : after.at("Microsoft\\Windows\\CurrentVersion\\RunServices"))
      kept.insert(name);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

// Samples with short names at the disk's root and in its system folder: the boot-critical
// services and the start-up values of a working machine stay, in every hive; the worm's
// own entries that name the sample go.
TEST(OfflineClean, SystemEntriesSurviveShortSampleNames) {
  const std::vector<CKey> systemKeys = {
      {"Select", {DwordValue("Current", 1)}},
      {"ControlSet001\\Services\\disk", {ExpandSz("ImagePath", "System32\\drivers\\disk.sys")}},
      {"ControlSet001\\Services\\Ntfs", {ExpandSz("ImagePath", "\\SystemRoot\\System32\\Drivers\\Ntfs.sys")}},
      {"ControlSet001\\Services\\Tcpip", {ExpandSz("ImagePath", "\\SystemRoot\\System32\\drivers\\tcpip.sys")}},
      {"ControlSet001\\Services\\RpcSs", {ExpandSz("ImagePath", "%SystemRoot%\\system32\\svchost.exe -k rpcss -p")}},
      {"ControlSet001\\Services\\Spooler", {ExpandSz("ImagePath", "%SystemRoot%\\System32\\spoolsv.exe")}},
      {"ControlSet001\\Services\\WinDefend",
       {ExpandSz("ImagePath", "\"%ProgramData%\\Microsoft\\Windows Defender\\platform\\4.18.1-0\\MsMpEng.exe\"")}},
      {"ControlSet001\\Services\\WdNisSvc",
       {ExpandSz("ImagePath", "\"%ProgramFiles%\\Windows Defender\\NisSrv.exe\"")}},
      {"ControlSet001\\Services\\Agent", {ExpandSz("ImagePath", "C:\\Program Files\\Vendor Tools\\agent.exe")}},
  };
  const std::vector<hivefix::CValue> machineRun = {
      ExpandSz("SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe"),
      Sz("RtkAudio", "\"C:\\Program Files\\Realtek\\Audio\\HDA\\RtkNGUI64.exe\" -s"),
      Sz("SunJavaUpdateSched", "C:\\Program Files\\Common Files\\Java\\Java Update\\jusched.exe"),
      Sz("winemenubuilder", "C:\\windows\\system32\\winemenubuilder.exe -a -r"),
  };
  const std::vector<hivefix::CValue> userRun = {
      Sz("OneDrive", "\"%LOCALAPPDATA%\\Microsoft\\OneDrive\\OneDrive.exe\" /background"),
  };
  for (const char* sample :
       {"W", "Program", "Windows/System32/d", "d", "m.exe", "u.wnry", "Windows/u.wnry", "Users/Bob/d"}) {
    CDisk disk;
    disk.MakeHive(kSoftware, {{"Microsoft\\Windows NT\\CurrentVersion", {Sz("SystemRoot", "C:\\Windows")}},
                              {"Microsoft\\Windows\\CurrentVersion", {Sz("ProgramFilesDir", "C:\\Program Files")}},
                              {"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                               {ExpandSz("ProgramData", "%SystemDrive%\\ProgramData")}},
                              {"Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1001",
                               {ExpandSz("ProfileImagePath", "%SystemDrive%\\Users\\Bob")}},
                              {kRun, machineRun},
                              {std::string("Wow6432Node\\") + kRun, machineRun}});
    disk.MakeHive(kSystem, systemKeys);
    disk.MakeHive(kDefault, {{kUserRun, userRun}});
    disk.MakeHive(kBobHive, {{kUserRun, userRun}});
    disk.matched = {disk.Write(sample, samples::MakeSignatureImage(1))};
    CRecorder report;
    ASSERT_EQ(disk.Run(Clean(), report), 0) << sample << "\n" << report.All();
    EXPECT_TRUE(report.changes.empty()) << sample << ": " << *report.Lines().begin();
  }

  // The worm's service and start-up values that name the sample.
  CDisk disk;
  disk.MakeHive(kSystem,
                {{"Select", {DwordValue("Current", 1)}},
                 {"ControlSet001\\Services\\qwerty",
                  {ExpandSz("ImagePath", "cmd.exe /c \"%SystemDrive%\\ProgramData\\qwerty\\tasksche.exe\"")}},
                 {"ControlSet001\\Services\\Spooler", {ExpandSz("ImagePath", "%SystemRoot%\\System32\\spoolsv.exe")}}});
  disk.MakeHive(kBobHive, {{kUserRun,
                            {Sz("qwerty", "\"C:\\ProgramData\\qwerty\\tasksche.exe\""),
                             Sz("OneDrive", "\"%LOCALAPPDATA%\\Microsoft\\OneDrive\\OneDrive.exe\" /background")}}});
  disk.matched = {disk.Write("ProgramData/qwerty/tasksche.exe", samples::MakeSignatureImage(1))};
  CRecorder report;
  ASSERT_EQ(disk.Run(Clean(), report), 0) << report.All();
  const std::set<std::string> lines = report.Lines();
  EXPECT_EQ(lines.count(std::string(kSystem) + "|ControlSet001\\Services\\qwerty||deleted"), 1u);
  EXPECT_EQ(lines.count(std::string(kBobHive) + "|" + kUserRun + "|qwerty|deleted"), 1u);
  for (const std::string& line : lines)
    EXPECT_TRUE(line.find("Spooler") == std::string::npos && line.find("OneDrive") == std::string::npos) << line;
}

// A hive that cannot be read or safely written is reported and left as it is; the others
// are still cleaned.
TEST(OfflineClean, DamagedHivesAreLeftUntouched) {
  auto truncate = [](std::vector<uint8_t>& b) { b.resize(6000); };
  auto checksum = [](std::vector<uint8_t>& b) { b[100] ^= 0x55; };
  auto notHive = [](std::vector<uint8_t>& b) { b.assign(100, 'x'); };
  auto bin = [](std::vector<uint8_t>& b) { b[0x1000] = 'X'; };
  // Unequal sequence numbers: the hive's last changes are still in its logs. The checksum
  // is made right again, so that only the pending log tells.
  auto dirty = [](std::vector<uint8_t>& b) {
    b[4] ^= 1;
    uint32_t sum = 0;
    for (size_t i = 0; i < 508; i += 4)
      sum ^= uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
    for (int k = 0; k < 4; ++k)
      b[508 + k] = static_cast<uint8_t>(sum >> (8 * k));
  };
  const struct {
    const char* hive;
    void (*damage)(std::vector<uint8_t>&);
    const char* words; // in the error
  } kCases[] = {
      {kSoftware, +truncate, "truncated"}, {kSystem, +checksum, "parse"},     {kDefault, +notHive, "not a registry"},
      {kDefault, +bin, "parse"},           {kBobHive, +dirty, "transaction"}, {kSystem, +dirty, "transaction"},
  };
  for (const auto& c : kCases) {
    CDisk disk;
    std::vector<uint8_t> bytes = ReadBytes(disk.Path(c.hive));
    c.damage(bytes);
    disk.Write(c.hive, bytes);
    CRecorder report;
    EXPECT_EQ(disk.Run(Clean(), report), 2) << c.hive;
    EXPECT_EQ(ReadBytes(disk.Path(c.hive)), bytes) << c.hive;
    EXPECT_FALSE(test::IsFile(disk.Path(std::string(c.hive) + ".sweepkit-backup"))) << c.hive;
    EXPECT_TRUE(report.In(c.hive).empty()) << c.hive;
    ASSERT_EQ(report.errors.size(), 1u) << report.All();
    EXPECT_EQ(report.errors[0].rfind(c.hive, 0), 0u) << report.errors[0];
    EXPECT_NE(report.errors[0].find(c.words), std::string::npos) << report.errors[0];
    const char* other = std::string(c.hive) == kDefault ? kBobHive : kDefault;
    EXPECT_FALSE(report.In(other).empty()) << c.hive << ": " << other << " was not cleaned";
  }
}

// libhivex writes every value's data as one cell; hives of format 1.4 and later keep large
// data in big-data records, so a key holding such a value is not rewritten there.
TEST(OfflineClean, KeysWithLargeValuesAreRewrittenOnlyWhereTheFormatAllows) {
  const struct {
    uint32_t minor;
    int rc;
  } kCases[] = {{3, 0}, {5, 2}};
  for (const auto& c : kCases) {
    CDisk disk;
    const std::string path = disk.Path(kDefault);
    ASSERT_TRUE(hivefix::WriteEmptyHive(path, "ROOT", c.minor));
    std::string error;
    ASSERT_TRUE(hivefix::AddKeys(
        path,
        {{kUserRun,
          {Sz("SkyNetAV", "C:\\s.exe"), hivefix::CValue{"Blob", hivefix::kBinary, std::vector<uint8_t>(20000, 7)}}}},
        error))
        << error;
    const Export before = ExportHive(path);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    CRecorder report;
    EXPECT_EQ(disk.Run(Clean(), report), c.rc) << c.minor << "\n" << report.All();
    if (c.rc == 0) {
      EXPECT_EQ(ExportHive(path), Without(before, report.In(kDefault)));
      EXPECT_EQ(report.In(kDefault).size(), 1u);
    } else {
      EXPECT_EQ(ReadBytes(path), bytes);
      EXPECT_TRUE(report.In(kDefault).empty());
      ASSERT_EQ(report.errors.size(), 1u) << report.All();
      EXPECT_NE(report.errors[0].find("20000 bytes"), std::string::npos) << report.errors[0];
      EXPECT_FALSE(report.In(kSystem).empty()); // the other hives are still cleaned
    }
  }
}

// The walk reports paths as it reached them; the disk's root may be given through a link.
TEST(OfflineClean, MatchedPathsMapThroughLinksToTheRoot) {
  for (bool bRootLinked : {true, false}) {
    CDisk disk;
    test::CTempDir links;
    const std::string link = links.Sub("disk");
    ASSERT_EQ(::symlink(disk.Root().c_str(), link.c_str()), 0);
    COptions options = Clean();
    std::vector<std::string> matched;
    options.windowsRoot = bRootLinked ? link + "/" : disk.Root();
    matched = {bRootLinked ? disk.Path("Windows/mssecsvc.exe") : link + "/Windows//mssecsvc.exe"};
    CRecorder report;
    ASSERT_EQ(offline::Run(options, matched, report), 0) << report.All();
    EXPECT_EQ(report.Lines().count(std::string(kSystem) + "|ControlSet001\\Services\\mssecsvc2.0||deleted"), 1u)
        << bRootLinked << "\n"
        << report.All();
  }
}

TEST(OfflineClean, DryRunChangesNothingAndReportsWhatARunWould) {
  CDisk dry, real;
  const std::string exe = dry.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
  real.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
  COptions options = Clean();
  options.bImmunize = true;
  options.serviceExe = exe;
  const test::TreeSnapshot snapshot = test::Snapshot(dry.Root());

  CRecorder wouldReport, didReport;
  options.bDryRun = true;
  ASSERT_EQ(dry.Run(options, wouldReport), 0) << wouldReport.All();
  EXPECT_EQ(test::Snapshot(dry.Root()), snapshot);
  options.bDryRun = false;
  options.serviceExe = real.Path("build/PelmoraSvc.exe");
  ASSERT_EQ(real.Run(options, didReport), 0) << didReport.All();

  std::set<std::string> would, did;
  for (CChange c : wouldReport.changes) {
    EXPECT_EQ(c.action.rfind("would_", 0), 0u) << c.action;
    would.insert(c.hive + "|" + c.key + "|" + c.value + "|" + c.action.substr(6));
  }
  for (CChange c : didReport.changes) {
    did.insert(c.hive + "|" + c.key + "|" + c.value + "|" +
               (c.action == "deleted"  ? "delete"
                : c.action == "copied" ? "copy"
                                       : "write"));
  }
  EXPECT_EQ(would, did);
  EXPECT_EQ(did.size(), 16u); // 13 deletions, the copy, the service in two control sets
}

TEST(OfflineClean, ReadOnlyMountIsReportedAndNothingChanges) {
  if (::geteuid() != 0 || std::system("unshare -m --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "a read-only bind mount needs a private mount namespace (root)";
  CDisk disk;
  const test::TreeSnapshot snapshot = test::Snapshot(disk.Root());
  const std::string root = Quote(disk.Root());
  int status = -1;
  const std::string out = Capture("unshare -m --propagation private sh -c \"mount --bind " + root + " " + root +
                                      " && mount -o remount,bind,ro " + root + " && " + SK_OFFLINE_DRIVER +
                                      " --clean --windows-root " + root + " " + Quote(disk.matched[0]) + "\"",
                                  &status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_EQ(out.find("change "), std::string::npos) << out;
  for (const char* hive : {kSoftware, kSystem, kDefault, kBobHive})
    EXPECT_NE(out.find(std::string("error ") + hive + "|the disk is mounted read-only"), std::string::npos) << out;
  EXPECT_EQ(test::Snapshot(disk.Root()), snapshot);
}

TEST(OfflineClean, RootMustHoldTheWindowsConfigFolder) {
  test::CTempDir dir;
  dir.MakeFolder("good/Windows/System32/config");
  dir.MakeFolder("mixed/WINDOWS/system32/Config");
  dir.MakeFolder("noconfig/Windows/System32");
  dir.Write("file/Windows/System32/config", {});
  dir.MakeFolder("elsewhere/Windows/System32/config");
  dir.MakeFolder("linked");
  ASSERT_EQ(::symlink(dir.Sub("elsewhere/Windows").c_str(), dir.Sub("linked/Windows").c_str()), 0);
  const struct {
    const char* root;
    bool bOk;
  } kCases[] = {{"good", true},  {"mixed", true},   {"noconfig", false},
                {"file", false}, {"linked", false}, {"missing", false}};
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_EQ(CheckRoot(dir.Sub(c.root), error), c.bOk) << c.root << ": " << error;
    EXPECT_EQ(error.empty(), c.bOk) << c.root;
  }
  CRecorder report;
  COptions options = Clean();
  options.windowsRoot = dir.Sub("noconfig");
  EXPECT_EQ(offline::Run(options, {}, report), 2);
  EXPECT_EQ(report.errors.size(), 1u);
}

// --- Hostile hives, large keys, interrupted runs -------------------------------------------

// The base block's checksum over its first 508 bytes, made right after a patch.
void FixChecksum(std::vector<uint8_t>& b) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 508; i += 4)
    sum ^= hivefix::Get32At(b, i);
  hivefix::Put32At(b, 508, sum);
}

std::vector<std::string> TempsIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().find(".sweepkit-tmp-") != std::string::npos)
      out.push_back(entry.path().filename().string());
  return out;
}

// Each changed key is written once with all its changes: libhivex never reuses the cells it
// frees, so a key rewritten once per matched file grew the hive by the whole key each time.
TEST(OfflineClean, AKeyWithManyValuesIsRewrittenOnceForAllItsChanges) {
  CDisk disk;
  constexpr int kValues = 3000, kMatched = 40;
  std::vector<hivefix::CValue> values;
  disk.matched.clear();
  for (int i = 0; i < kValues; ++i) {
    char number[8];
    std::snprintf(number, sizeof(number), "%04d", i);
    const bool bMatched = i % (kValues / kMatched) == 7;
    values.push_back(Sz(std::string("v") + number, bMatched
                                                       ? std::string("C:\\data\\s") + number + ".exe /q"
                                                       : std::string("C:\\Program Files\\App\\a") + number + ".exe"));
    if (bMatched)
      disk.matched.push_back(disk.Write(std::string("data/s") + number + ".exe", {}));
  }
  disk.MakeHive(kSoftware,
                {{"Microsoft\\Windows NT\\CurrentVersion", {Sz("SystemRoot", "C:\\Windows")}}, {kRun, values}});
  const Export before = ExportHive(disk.Path(kSoftware));
  const size_t bytesBefore = ReadBytes(disk.Path(kSoftware)).size();
  CRecorder report;
  ASSERT_EQ(disk.Run(Clean(), report), 0) << report.All();
  EXPECT_EQ(report.In(kSoftware).size(), size_t(kMatched));
  EXPECT_EQ(ExportHive(disk.Path(kSoftware)), Without(before, report.In(kSoftware)));
  EXPECT_LE(ReadBytes(disk.Path(kSoftware)).size(), 2 * bytesBefore);
}

TEST(OfflineHive, ACommitPastItsSizeBoundIsRefused) {
  test::CTempDir dir;
  const std::string path = dir.Write("HIVE", {});
  ASSERT_TRUE(hivefix::WriteEmptyHive(path));
  std::string error;
  ASSERT_TRUE(hivefix::AddKeys(path, {{"K", {Sz("a", "b")}}}, error)) << error;
  CHive hive;
  ASSERT_TRUE(hive.Open(path, error)) << error;
  const hive_node_h key = hive.Find(hive.Root(), "k");
  ASSERT_NE(key, 0u);
  const std::vector<CHiveValue> big = {{"big", hive_t_REG_BINARY, std::vector<uint8_t>(200000, 1)}};
  ASSERT_TRUE(hive.SetValues(key, big, error)) << error;
  std::vector<CHiveValue> seen;
  ASSERT_TRUE(hive.Values(key, seen));
  EXPECT_EQ(seen.size(), 1u); // what is to be written is what a read now gives
  EXPECT_FALSE(hive.CommitTo(dir.Sub("small"), 100000, error));
  EXPECT_NE(error.find("larger than 100000 bytes"), std::string::npos) << error;
  CHive again;
  ASSERT_TRUE(again.Open(path, error)) << error;
  ASSERT_TRUE(again.SetValues(again.Find(again.Root(), "K"), big, error)) << error;
  ASSERT_TRUE(again.CommitTo(dir.Sub("fits"), HiveSizeBound(ReadBytes(path).size()), error)) << error;
  CHive back;
  ASSERT_TRUE(back.Open(dir.Sub("fits"), error)) << error;
  ASSERT_TRUE(back.Values(back.Find(back.Root(), "K"), seen));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].data, big[0].data);
  EXPECT_EQ(HiveSizeBound(uint64_t(1) << 30), kMaxHiveBytes);
  EXPECT_EQ(HiveSizeBound(1000), 2000u + (uint64_t(64) << 20));
}

// libhivex aborts, overflows its stack, fails to read or writes where the hive says on these hives. Each one is
// reported once, naming every change it would have carried, and left byte for byte as it
// was; the run goes on with the other hives.
TEST(OfflineClean, HostileHivesAreReportedOnceAndLeftUntouched) {
  using Patch = void (*)(std::vector<uint8_t>&);
  const Patch classNameOutsideTheHive = [](std::vector<uint8_t>& b) {
    const size_t cell = hivefix::FindKeyCell(b, "RpcTftpd");
    hivefix::Put32At(b, cell + hivefix::kKeyClassNameField, 0x7FFFFF00);
  };
  const Patch twoValuesShareOneDataCell = [](std::vector<uint8_t>& b) {
    const size_t a = hivefix::FindValueCell(b, "AVServe"), k = hivefix::FindValueCell(b, "skynetav");
    hivefix::Put32At(b, k + hivefix::kValueDataOffsetField, hivefix::Get32At(b, a + hivefix::kValueDataOffsetField));
  };
  const Patch dataOutsideTheHive = [](std::vector<uint8_t>& b) {
    hivefix::Put32At(b, hivefix::FindValueCell(b, "skynetav") + hivefix::kValueDataOffsetField, 0x7FFFFF00);
  };
  const Patch loneSurrogateInAName = [](std::vector<uint8_t>& b) {
    const size_t cell = hivefix::FindValueCell(b, "QQ音乐"); // stored as UTF-16: 音 becomes a lone D800
    b[cell + hivefix::kValueNameField + 4] = 0x00;
    b[cell + hivefix::kValueNameField + 5] = 0xD8;
  };
  const Patch unreadableElsewhere = [](std::vector<uint8_t>& b) {
    const size_t cell = hivefix::FindValueCell(b, "说明"); // a key the clean has no reason to read
    b[cell + hivefix::kValueNameField] = 0x00;
    b[cell + hivefix::kValueNameField + 1] = 0xDC;
  };
  // "open" lists "shell", its own parent, in place of "command": a walk that followed it
  // would never end.
  const Patch subkeyCycle = [](std::vector<uint8_t>& b) {
    const size_t open = hivefix::FindKeyCell(b, "open"), shell = hivefix::FindKeyCell(b, "shell");
    const size_t list = 0x1000 + hivefix::Get32At(b, open + hivefix::kKeySubkeyListField);
    hivefix::Put32At(b, list + 8, static_cast<uint32_t>(shell - 0x1000)); // the first entry's offset
  };
  // The key's security cell is used by it alone, and its chain names places that are no
  // security cells: the library would write through them when the key goes, far outside
  // the hive, or into two other keys.
  const Patch securityChainOutsideTheHive = [](std::vector<uint8_t>& b) {
    const size_t sk = 0x1000 + hivefix::Get32At(b, hivefix::FindKeyCell(b, "RpcTftpd") + hivefix::kKeySecurityField);
    hivefix::Put32At(b, sk + hivefix::kSecurityRefCountField, 1);
    hivefix::Put32At(b, sk + hivefix::kSecurityNextField, 0x7FFFFF00);
    hivefix::Put32At(b, sk + hivefix::kSecurityPrevField, 0x7FFFFE00);
  };
  const Patch securityChainIntoOtherKeys = [](std::vector<uint8_t>& b) {
    const size_t sk = 0x1000 + hivefix::Get32At(b, hivefix::FindKeyCell(b, "RpcTftpd") + hivefix::kKeySecurityField);
    hivefix::Put32At(b, sk + hivefix::kSecurityRefCountField, 1);
    hivefix::Put32At(b, sk + hivefix::kSecurityNextField,
                     static_cast<uint32_t>(hivefix::FindKeyCell(b, "Spooler") - 0x1000));
    hivefix::Put32At(b, sk + hivefix::kSecurityPrevField,
                     static_cast<uint32_t>(hivefix::FindKeyCell(b, "Tcpip") - 0x1000));
  };
  const Patch pendingLog = [](std::vector<uint8_t>& b) {
    b[4] ^= 1;
    FixChecksum(b);
  };
  const std::string wowRun = std::string("Wow6432Node\\") + kRun;
  const struct {
    const char* name;
    const char* hive;
    Patch patch;
    const char* words;   // in the error
    std::string notMade; // one of the changes the error names
  } kCases[] = {
      {"class name", kSystem, classNameOutsideTheHive, "signal", "delete the key ControlSet001\\Services\\RpcTftpd"},
      {"shared data", kSoftware, twoValuesShareOneDataCell, "signal",
       std::string("delete the value \"skynetav\" of ") + kRun},
      {"data offset", kSoftware, dataOutsideTheHive, "\"skynetav\"", "delete the value \"lsasss.exe\" of " + wowRun},
      {"lone surrogate", kSoftware, loneSurrogateInAName, "cannot read the name of a value",
       "delete the value \"LSASSSvc\" of " + wowRun},
      {"unread key", kSoftware, unreadableElsewhere, "cannot be read in full: Classes\\txtfile\\shell\\open\\command",
       std::string("delete the value \"AVServe\" of ") + kRun},
      {"cycle", kSoftware, subkeyCycle, "reached twice", std::string("delete the value \"AVServe\" of ") + kRun},
      {"security chain outside", kSystem, securityChainOutsideTheHive, "security record is damaged",
       "delete the key ControlSet001\\Services\\RpcTftpd"},
      {"security chain into keys", kSystem, securityChainIntoOtherKeys, "security record is damaged",
       "delete the key ControlSet001\\Services\\RpcTftpd"},
      {"pending log", kBobHive, pendingLog, "transaction", std::string("delete the value \"Loader\" of ") + kUserRun},
  };
  for (const auto& c : kCases) {
    CDisk disk;
    std::vector<uint8_t> bytes = ReadBytes(disk.Path(c.hive));
    const std::vector<uint8_t> original = bytes;
    c.patch(bytes);
    ASSERT_NE(bytes, original) << c.name;
    disk.Write(c.hive, bytes);
    COptions dry = Clean();
    dry.bDryRun = true;
    CRecorder would; // a dry run fails as the run does
    EXPECT_EQ(disk.Run(dry, would), 2) << c.name;
    EXPECT_TRUE(would.In(c.hive).empty()) << c.name;
    EXPECT_EQ(would.errors.size(), 1u) << c.name << "\n" << would.All();
    CRecorder report;
    EXPECT_EQ(disk.Run(Clean(), report), 2) << c.name;
    EXPECT_EQ(ReadBytes(disk.Path(c.hive)), bytes) << c.name;
    EXPECT_FALSE(test::IsFile(disk.Path(std::string(c.hive) + ".sweepkit-backup"))) << c.name;
    EXPECT_TRUE(report.In(c.hive).empty()) << c.name;
    ASSERT_EQ(report.errors.size(), 1u) << c.name << "\n" << report.All();
    EXPECT_EQ(report.errors[0].rfind(c.hive, 0), 0u) << report.errors[0];
    EXPECT_NE(report.errors[0].find(c.words), std::string::npos) << c.name << ": " << report.errors[0];
    EXPECT_NE(report.errors[0].find(c.notMade), std::string::npos) << c.name << ": " << report.errors[0];
    const char* other = std::string(c.hive) == kDefault ? kBobHive : kDefault;
    EXPECT_FALSE(report.In(other).empty()) << c.name << ": " << other << " was not cleaned";
    EXPECT_TRUE(TempsIn(disk.Path("Windows/System32/config")).empty()) << c.name;
  }
}

// The hive fuzzer's way, the library in this process: its assertion on a hostile hive ends
// only that hive, which is reported and left as it was, as in a real run; the other hives
// are still cleaned.
TEST(OfflineClean, InOneProcessTheLibrarysAssertionEndsOnlyItsHive) {
  struct CInProcess {
    CInProcess() { hivechild::ServeInProcess(true); }
    ~CInProcess() { hivechild::ServeInProcess(false); }
  } inProcess;
  const auto classNameOutsideTheHive = [](std::vector<uint8_t>& b) {
    const size_t cell = hivefix::FindKeyCell(b, "RpcTftpd");
    hivefix::Put32At(b, cell + hivefix::kKeyClassNameField, 0x7FFFFF00);
  };
  const auto twoValuesShareOneDataCell = [](std::vector<uint8_t>& b) {
    const size_t a = hivefix::FindValueCell(b, "AVServe"), k = hivefix::FindValueCell(b, "skynetav");
    hivefix::Put32At(b, k + hivefix::kValueDataOffsetField, hivefix::Get32At(b, a + hivefix::kValueDataOffsetField));
  };
  const struct {
    const char* hive;
    void (*patch)(std::vector<uint8_t>&);
  } kCases[] = {{kSystem, classNameOutsideTheHive}, {kSoftware, twoValuesShareOneDataCell}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hive);
    CDisk disk;
    std::vector<uint8_t> bytes = ReadBytes(disk.Path(c.hive));
    c.patch(bytes);
    disk.Write(c.hive, bytes);
    CRecorder report;
    EXPECT_EQ(disk.Run(Clean(), report), 2);
    EXPECT_EQ(ReadBytes(disk.Path(c.hive)), bytes);
    EXPECT_FALSE(test::IsFile(disk.Path(std::string(c.hive) + ".sweepkit-backup")));
    ASSERT_EQ(report.errors.size(), 1u) << report.All();
    EXPECT_EQ(report.errors[0].rfind(c.hive, 0), 0u) << report.errors[0];
    EXPECT_NE(report.errors[0].find("assertion"), std::string::npos) << report.errors[0];
    EXPECT_FALSE(report.In(kDefault).empty()) << report.All();
    EXPECT_TRUE(TempsIn(disk.Path("Windows/System32/config")).empty());
  }
}

// The library's walk of what it deletes recurses once per level; a tree far deeper than
// Windows makes is read without recursion first and deleted in parts.
TEST(OfflineClean, AServiceWithAHundredThousandNestedSubkeysIsDeleted) {
  CDisk disk;
  std::string error;
  ASSERT_TRUE(hivefix::AddNestedKeys(disk.Path(kSystem), "ControlSet001\\Services\\RpcPatch", 100000, error)) << error;
  CRecorder report;
  ASSERT_EQ(disk.Run(Clean(), report), 0) << report.All();
  EXPECT_EQ(report.Lines(), CleanLines());
  const Export after = ExportHive(disk.Path(kSystem));
  EXPECT_EQ(after.count("ControlSet001\\Services\\Spooler"), 1u);
  for (const auto& entry : after)
    EXPECT_EQ(entry.first.find("RpcPatch"), std::string::npos) << entry.first;
}

// A run after one that neutralised the files but stopped before the registry was cleaned
// (a refused hive, a crash, a kill) finds the files' entries through what the
// neutralisation left in their place.
// What the console writes to the disk's journal before it neutralises a matched file.
void JournalMatches(const CDisk& d) {
  for (const std::string& m : d.matched) {
    struct stat st {};
    ASSERT_EQ(::stat(m.c_str(), &st), 0) << m;
    std::string error;
    ASSERT_TRUE(JournalFile(d.Root(), m, st.st_ino, static_cast<uint64_t>(st.st_size), error)) << error;
  }
}

TEST(OfflineClean, ARerunFindsTheEntriesOfFilesAnEarlierCleanNeutralised) {
  using Shape = void (*)(const CDisk&);
  const Shape emptyFolders = [](const CDisk& d) {
    for (const std::string& m : d.matched)
      ASSERT_TRUE(::unlink(m.c_str()) == 0 && ::mkdir(m.c_str(), 0755) == 0) << m;
  };
  const Shape asideFiles = [](const CDisk& d) {
    ASSERT_EQ(::rename(d.matched[0].c_str(), (d.matched[0] + ".~ak").c_str()), 0);
    ASSERT_EQ(::rename(d.matched[1].c_str(), (d.matched[1] + ".3.~AK").c_str()), 0);
  };
  // Files of the aside names with the same bytes, which are not the files the clean moved.
  const Shape asideCopies = [](const CDisk& d) {
    for (const std::string& m : d.matched) {
      d.Write(m.substr(d.Root().size() + 1) + ".~ak", ReadBytes(m)); // while the file still holds its inode
      ASSERT_EQ(::unlink(m.c_str()), 0);
    }
  };
  const Shape fullFolders = [](const CDisk& d) {
    for (const std::string& m : d.matched) {
      ASSERT_EQ(::unlink(m.c_str()), 0);
      d.Write(m.substr(d.Root().size() + 1) + "/inside.txt", {'x'});
    }
  };
  const Shape linkedFolders = [](const CDisk& d) {
    d.Write("elsewhere/keep", {});
    const std::string empty = d.Path("elsewhere/empty");
    ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
    for (const std::string& m : d.matched)
      ASSERT_TRUE(::unlink(m.c_str()) == 0 && ::symlink(empty.c_str(), m.c_str()) == 0) << m;
  };
  std::set<std::string> wormOnly = CleanLines();
  for (const std::string& line :
       {std::string(kSoftware) + "|" + kRun + "|Updater|deleted",
        std::string(kSoftware) + "|Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce|tasks|deleted",
        std::string(kSystem) + "|ControlSet001\\Services\\mssecsvc2.0||deleted",
        std::string(kBobHive) + "|" + kUserRun + "|Loader|deleted"})
    ASSERT_EQ(wormOnly.erase(line), 1u) << line;
  const struct {
    const char* name;
    Shape shape;
    bool bJournal;
    bool bTrace;
  } kCases[] = {{"empty folders", emptyFolders, true, true},
                {"aside files", asideFiles, true, true},
                {"empty folders the journal does not name", emptyFolders, false, false},
                {"aside files the journal does not name", asideFiles, false, false},
                {"other files under the aside names", asideCopies, true, false},
                {"folders with something in them", fullFolders, true, false},
                {"links to an empty folder", linkedFolders, true, false}};
  for (const auto& c : kCases) {
    CDisk disk;
    if (c.bJournal)
      JournalMatches(disk);
    c.shape(disk);
    CRecorder report;
    COptions options = Clean();
    options.windowsRoot = disk.Root();
    ASSERT_EQ(offline::Run(options, {}, report), 0) << c.name << "\n" << report.All();
    EXPECT_EQ(report.Lines(), c.bTrace ? CleanLines() : wormOnly) << c.name << "\n" << report.All();
    EXPECT_EQ(report.All().find("the registry entries that start it are removed") != std::string::npos, c.bTrace)
        << c.name << "\n"
        << report.All();
    // A dry run finds the same.
    CDisk dryDisk;
    if (c.bJournal)
      JournalMatches(dryDisk);
    c.shape(dryDisk);
    CRecorder would;
    options.windowsRoot = dryDisk.Root();
    options.bDryRun = true;
    ASSERT_EQ(offline::Run(options, {}, would), 0) << c.name << "\n" << would.All();
    EXPECT_EQ(would.changes.size(), (c.bTrace ? CleanLines() : wormOnly).size()) << c.name << "\n" << would.All();
  }
  // Files neutralised by this run's own walk are its matches, not traces of another run.
  CDisk disk;
  JournalMatches(disk);
  emptyFolders(disk);
  CRecorder report;
  ASSERT_EQ(disk.Run(Clean(), report), 0) << report.All();
  EXPECT_EQ(report.Lines(), CleanLines());
  EXPECT_EQ(report.All().find("the registry entries that start it are removed"), std::string::npos) << report.All();
}

// What any user can make on the disk (values in his own hive, empty folders and aside names
// in his profile or in ProgramData) never counts as an earlier clean: the entries of other
// programs that share those names stay.
TEST(OfflineClean, NamesAndFoldersAnyoneCanMakeAreNoTraces) {
  CDisk disk;
  const std::string avRun = "\"C:\\Program Files\\AV\\avtray.exe\" /minimized";
  disk.MakeHive(
      kSoftware,
      {{"Microsoft\\Windows NT\\CurrentVersion", {Sz("SystemRoot", "C:\\Windows")}},
       {"Microsoft\\Windows\\CurrentVersion", {Sz("ProgramFilesDir", "C:\\Program Files")}},
       {kRun,
        {ExpandSz("SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe"), Sz("AVTray", avRun),
         Sz("Agent", "C:\\ProgramData\\Agent\\agent.exe"), Sz("Sync", "C:\\Tools\\sync.exe"),
         Sz("Vendor", "C:\\Program Files\\Vendor\\vendor.exe -q")}},
       {"Microsoft\\Windows NT\\CurrentVersion\\ProfileList", {ExpandSz("ProgramData", "%SystemDrive%\\ProgramData")}},
       {"Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1001",
        {ExpandSz("ProfileImagePath", "%SystemDrive%\\Users\\bob")}}});
  disk.MakeHive(kSystem, {{"Select", {DwordValue("Current", 1)}},
                          {"ControlSet001\\Services\\AgentSvc",
                           {ExpandSz("ImagePath", "C:\\ProgramData\\Agent\\agentsvc.exe"), DwordValue("Start", 2)}}});
  disk.MakeHive(kDefault, {{kUserRun, {Sz("ctfmon", "C:\\Windows\\system32\\ctfmon.exe")}}});
  disk.MakeHive(kBobHive, {{kUserRun,
                            {Sz("a", "C:\\Users\\bob\\SecurityHealthSystray.exe"),
                             Sz("b", "C:\\Users\\bob\\x\\avtray.exe"), Sz("c", "C:\\Users\\bob\\sync.exe")}}});
  disk.Write("Windows/System32/SecurityHealthSystray.exe", {'M', 'Z'});
  disk.Write("Program Files/AV/avtray.exe", {'M', 'Z'});
  disk.Write("Tools/sync.exe", {'M', 'Z'});
  disk.MakeFolder("Users/Bob/SecurityHealthSystray.exe");
  disk.MakeFolder("Users/Bob/x/avtray.exe");
  disk.Write("Users/Bob/sync.exe.3.~ak", {'M', 'Z'});
  disk.MakeFolder("ProgramData/Agent/agent.exe");
  disk.MakeFolder("ProgramData/Agent/agentsvc.exe");
  disk.MakeFolder("Program");
  disk.MakeFolder("Program.~ak");
  const std::map<std::string, Export> before = {{kSoftware, ExportHive(disk.Path(kSoftware))},
                                                {kSystem, ExportHive(disk.Path(kSystem))},
                                                {kDefault, ExportHive(disk.Path(kDefault))},
                                                {kBobHive, ExportHive(disk.Path(kBobHive))}};
  for (bool bDryRun : {true, false}) {
    COptions options = Clean();
    options.bDryRun = bDryRun;
    CRecorder report;
    EXPECT_EQ(disk.Run(options, report), 0) << report.All();
    EXPECT_TRUE(report.changes.empty()) << report.All();
    EXPECT_EQ(report.All().find("the registry entries that start it are removed"), std::string::npos) << report.All();
  }
  for (const auto& [hive, exported] : before)
    EXPECT_EQ(ExportHive(disk.Path(hive)), exported) << hive;
}

// A journal that is not a plain file of ours is not read, and says so.
TEST(OfflineClean, AJournalThatCannotBeTrustedIsAnError) {
  const struct {
    const char* name;
    void (*make)(const CDisk&, const std::string& journal);
  } kCases[] = {
      {"a link",
       [](const CDisk& d, const std::string& j) { ASSERT_EQ(::symlink(d.matched[0].c_str(), j.c_str()), 0); }},
      {"a folder", [](const CDisk&, const std::string& j) { ASSERT_EQ(::mkdir(j.c_str(), 0700), 0); }},
      {"larger than its bound",
       [](const CDisk&, const std::string& j) {
         ASSERT_EQ(::truncate(j.c_str(), static_cast<off_t>(kMaxJournalBytes) + 1), 0);
       }},
      {"a line not of ours",
       [](const CDisk&, const std::string& j) {
         std::ofstream(j, std::ios::app) << "neutralised\t2027-01-01T00:00:00Z\t1\t2\t../../etc/passwd\n";
       }},
  };
  for (const auto& c : kCases) {
    CDisk disk;
    JournalMatches(disk);
    const std::string journal = disk.Path(std::string("Windows/System32/config/") + kJournalName);
    if (std::string(c.name) == "a link" || std::string(c.name) == "a folder") {
      ASSERT_EQ(::unlink(journal.c_str()), 0);
    }
    c.make(disk, journal);
    for (const std::string& m : disk.matched)
      ASSERT_TRUE(::unlink(m.c_str()) == 0 && ::mkdir(m.c_str(), 0755) == 0) << m;
    CRecorder report;
    COptions options = Clean();
    options.windowsRoot = disk.Root();
    EXPECT_EQ(offline::Run(options, {}, report), 2) << c.name << "\n" << report.All();
    EXPECT_EQ(CRecorder::Count(report.errors, "no earlier clean is taken from it"), 1u) << c.name << "\n"
                                                                                        << report.All();
    EXPECT_EQ(report.All().find("the registry entries that start it are removed"), std::string::npos) << c.name;
  }
}

// The journal: owner-only, one line for each neutralisation, the last one for a place
// deciding, and its lines read back as written whatever the place's bytes.
TEST(OfflineJournal, LinesReadBackAndTheFileIsTheOwners) {
  CDisk disk;
  std::string error;
  ASSERT_TRUE(JournalFile(disk.Root(), disk.Path("Users/Bob/a\tb\nc%d.exe"), 7, 9, error)) << error;
  ASSERT_TRUE(JournalFile(disk.Root(), disk.Path("Windows/x.exe"), 1, 2, error)) << error;
  ASSERT_TRUE(JournalFile(disk.Root(), disk.Path("Windows/./x.exe"), 3, 4, error)) << error;
  EXPECT_FALSE(JournalFile(disk.Root(), "/etc/passwd", 1, 1, error));
  const std::string journal = disk.Path(std::string("Windows/System32/config/") + kJournalName);
  struct stat st {};
  ASSERT_EQ(::lstat(journal.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A line cut short by a run that was killed while writing it names nothing.
  std::ofstream(journal, std::ios::app) << "neutralised\t2027";
  std::vector<CJournalEntry> entries;
  ASSERT_EQ(ReadJournal(disk.Root(), entries, error), 1) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].place, "Users/Bob/a\tb\nc%d.exe");
  EXPECT_EQ(entries[0].nInode, 7u);
  EXPECT_EQ(entries[1].place, "Windows/x.exe");
  EXPECT_EQ(entries[1].nInode, 3u);
  EXPECT_EQ(entries[1].nSize, 4u);
  CDisk none;
  EXPECT_EQ(ReadJournal(none.Root(), entries, error), 0);
}

// A commit killed before its rename leaves its temporary and its backup: the next run
// removes the temporary and keeps that backup instead of adding another.
TEST(OfflineClean, WhatAnInterruptedCommitLeftIsRemovedAndItsBackupServesAgain) {
  CDisk disk;
  const std::vector<uint8_t> system = ReadBytes(disk.Path(kSystem));
  const std::string temp = disk.Write(std::string(kSystem) + ".sweepkit-tmp-Ab12Cd", {1, 2, 3});
  disk.Write(std::string(kSystem) + ".sweepkit-backup", system);
  // Not of that form, or not a file: left alone.
  const std::string link = disk.Path(std::string(kSoftware) + ".sweepkit-tmp-XyZ789");
  ASSERT_EQ(::symlink(disk.Path(kSystem).c_str(), link.c_str()), 0);
  const std::string other = disk.Write(std::string(kSoftware) + ".sweepkit-tmp-1234567", {1});

  COptions dry = Clean();
  dry.bDryRun = true;
  CRecorder would;
  ASSERT_EQ(disk.Run(dry, would), 0) << would.All();
  EXPECT_TRUE(test::IsFile(temp));
  EXPECT_NE(would.All().find("would be removed"), std::string::npos) << would.All();

  CRecorder report;
  ASSERT_EQ(disk.Run(Clean(), report), 0) << report.All();
  EXPECT_EQ(report.Lines(), CleanLines());
  EXPECT_FALSE(test::IsFile(temp));
  EXPECT_NE(report.All().find(std::string(kSystem) + ".sweepkit-tmp-Ab12Cd: a temporary file left"), std::string::npos)
      << report.All();
  struct stat st {};
  EXPECT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(test::IsFile(other));
  EXPECT_EQ(ReadBytes(disk.Path(std::string(kSystem) + ".sweepkit-backup")), system);
  EXPECT_FALSE(test::IsFile(disk.Path(std::string(kSystem) + ".sweepkit-backup.1")));
  EXPECT_NE(report.All().find(std::string(kSystem) + ".sweepkit-backup: backup of " + kSystem), std::string::npos)
      << report.All();
}

// --- Immunize ------------------------------------------------------------------------------

std::string HexLine(const std::string& name, const char* kind, const std::vector<uint8_t>& data) {
  std::string line = "\"" + name + "\"=" + kind + ":";
  char hex[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(hex, sizeof(hex), "%02x", data[i]);
    line += (i ? "," : "") + std::string(hex);
  }
  return line;
}

std::map<std::string, std::string> ServiceExport(const std::string& imagePath) {
  return {
      {"Type", "\"Type\"=dword:00000010"},
      {"Start", "\"Start\"=dword:00000002"},
      {"ErrorControl", "\"ErrorControl\"=dword:00000001"},
      {"ImagePath", HexLine("ImagePath", "hex(2)", hivefix::Utf16z("\"" + imagePath + "\" -service"))},
      {"DisplayName", HexLine("DisplayName", "hex(1)", hivefix::Utf16z("PelmoraSvc"))},
      {"Group", HexLine("Group", "hex(1)", hivefix::Utf16z("TDI"))},
      {"ObjectName", HexLine("ObjectName", "hex(1)", hivefix::Utf16z("LocalSystem"))},
      {"Description", HexLine("Description", "hex(1)", hivefix::Utf16z("澜汐(Wanna)勒索病毒免疫服务."))},
  };
}

TEST(OfflineImmunize, CopiesTheFittingBuildAndRegistersItInEveryControlSet) {
  const struct {
    CDiskShape shape;
    uint16_t machine;
    const char* folder; // where the copy goes; nullptr: refused
  } kCases[] = {
      {{"AMD64", true}, 0x8664, "Program Files"},
      {{"AMD64", true}, 0x014C, "Program Files (x86)"},
      {{"", true}, 0x014C, "Program Files (x86)"}, // 64-bit told by SysWOW64 alone
      {{"x86", false}, 0x014C, "Program Files"},
      {{"x86", false}, 0x8664, nullptr},
      // The service is built for x86 and x64 only: an ARM64 disk is refused, whatever the build.
      {{"ARM64", true}, 0x8664, nullptr},
      {{"ARM64", true}, 0x014C, nullptr},
      {{"IA64", true}, 0x014C, nullptr},
      {{"", true, true}, 0x014C, nullptr}, // ARM64 told by SysArm32
  };
  for (const auto& c : kCases) {
    CDisk disk(c.shape);
    const samples::Bytes exeBytes = ServiceExe(c.machine);
    COptions options;
    options.bImmunize = true;
    options.serviceExe = disk.Write("build/PelmoraSvc.exe", exeBytes);
    const std::string label = std::string(c.shape.arch) + "/" + std::to_string(c.machine);
    const std::vector<uint8_t> systemBefore = ReadBytes(disk.Path(kSystem));
    CRecorder report;
    const int rc = disk.Run(options, report);
    if (!c.folder) {
      EXPECT_EQ(rc, 2) << label;
      EXPECT_TRUE(report.changes.empty()) << label;
      ASSERT_EQ(report.errors.size(), 1u) << label << "\n" << report.All();
      if (c.shape.arch != std::string("x86")) {
        EXPECT_NE(report.errors[0].find(c.shape.arch[0] ? c.shape.arch : "ARM64"), std::string::npos)
            << report.errors[0];
      }
      EXPECT_EQ(ReadBytes(disk.Path(kSystem)), systemBefore) << label;
      EXPECT_FALSE(test::IsFolder(disk.Path("Program Files/sweepkit"))) << label;
      continue;
    }
    ASSERT_EQ(rc, 0) << label << "\n" << report.All();
    const std::string copy = disk.Path(std::string(c.folder) + "/sweepkit/PelmoraSvc.exe");
    EXPECT_EQ(ReadBytes(copy), exeBytes) << label;
    const Export after = ExportHive(disk.Path(kSystem));
    const auto expected = ServiceExport(std::string("C:\\") + c.folder + "\\sweepkit\\PelmoraSvc.exe");
    for (const char* set : {"ControlSet001", "ControlSet002"}) {
      const auto it = after.find(std::string(set) + "\\Services\\PelmoraSvc");
      ASSERT_NE(it, after.end()) << label << " " << set;
      EXPECT_EQ(it->second, expected) << label << " " << set;
    }
    // The copy is named as Windows names it, as the registration does.
    const std::set<std::string> lines = {std::string("|C:\\") + c.folder + "\\sweepkit\\PelmoraSvc.exe||copied",
                                         std::string(kSystem) + "|ControlSet001\\Services\\PelmoraSvc||written",
                                         std::string(kSystem) + "|ControlSet002\\Services\\PelmoraSvc||written"};
    EXPECT_EQ(report.Lines(), lines) << label;
    EXPECT_EQ(ReadBytes(disk.Path(std::string(kSystem) + ".sweepkit-backup")), systemBefore) << label;

    // Immunizing again finds everything in place.
    CRecorder again;
    EXPECT_EQ(disk.Run(options, again), 0) << label;
    EXPECT_TRUE(again.changes.empty()) << label;
    EXPECT_FALSE(test::IsFile(disk.Path(std::string(kSystem) + ".sweepkit-backup.1"))) << label;
  }
}

TEST(OfflineImmunize, UpdatesAnOlderRegistrationAndKeepsWhatItDoesNotSet) {
  CDisk disk;
  std::string error;
  ASSERT_TRUE(
      hivefix::AddKeys(disk.Path(kSystem),
                       {{"ControlSet001\\Services\\PelmoraSvc",
                         {ExpandSz("ImagePath", "\"E:\\stick\\PelmoraSvc.exe\" -service"), DwordValue("Start", 3),
                          hivefix::CValue{"FailureActions", hivefix::kBinary, {1, 2, 3}}}}},
                       error))
      << error;
  COptions options;
  options.bImmunize = true;
  options.serviceExe = disk.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
  CRecorder report;
  ASSERT_EQ(disk.Run(options, report), 0) << report.All();
  auto expected = ServiceExport("C:\\Program Files\\sweepkit\\PelmoraSvc.exe");
  expected["FailureActions"] = "\"FailureActions\"=hex(3):01,02,03";
  EXPECT_EQ(ExportHive(disk.Path(kSystem)).at("ControlSet001\\Services\\PelmoraSvc"), expected);
}

TEST(OfflineImmunize, MissingServiceProgramIsAFailure) {
  CDisk disk;
  COptions options;
  options.bImmunize = true;
  options.serviceExe = disk.Path("build/none.exe");
  const test::TreeSnapshot snapshot = test::Snapshot(disk.Root());
  CRecorder report;
  EXPECT_EQ(disk.Run(options, report), 2);
  EXPECT_EQ(report.errors.size(), 1u) << report.All();
  EXPECT_EQ(test::Snapshot(disk.Root()), snapshot);
}

// Only the hives a run needs are opened: a damaged user hive does not fail an immunization,
// and a run with neither clean nor immunize opens none.
TEST(OfflineImmunize, OpensOnlyTheHivesItNeeds) {
  const struct {
    bool bImmunize;
    const char* damaged;
  } kCases[] = {{true, kDefault}, {true, kBobHive}, {false, kSoftware}, {false, kSystem}};
  for (const auto& c : kCases) {
    CDisk disk;
    disk.Write(c.damaged, {'x'});
    COptions options;
    options.bImmunize = c.bImmunize;
    options.serviceExe = disk.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
    CRecorder report;
    EXPECT_EQ(disk.Run(options, report), 0) << c.damaged << "\n" << report.All();
    EXPECT_TRUE(report.errors.empty()) << report.All();
    EXPECT_EQ(report.changes.size(), c.bImmunize ? 3u : 0u) << c.damaged;
  }
}

// --- Through the scanner ---------------------------------------------------------------

struct CScan {
  int status = -1;
  std::vector<test::JsonValue> records;
  std::string text;
};

CScan RunScanner(const std::string& args, bool bWithErrors = false) {
  CScan scan;
  scan.text = Capture(std::string(SK_SCAN_EXE) + " --json --threads 1 " + args, &scan.status,
                      bWithErrors ? EStderr::kMerge : EStderr::kDiscard);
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

CScan RunScannerText(const std::string& args) {
  CScan scan;
  scan.text = Capture(std::string(SK_SCAN_EXE) + " --threads 1 " + args, &scan.status);
  return scan;
}

std::set<std::string> RegistryLines(const CScan& scan) {
  std::set<std::string> out;
  for (const test::JsonValue& r : scan.records)
    if (r["record"].text == "registry")
      out.insert(r["hive"].text + "|" + r["key"].text + "|" + r["value"].text + "|" + r["action"].text);
  return out;
}

// The text report names each change by one path with Windows' separator (the hive file,
// then the key below it), and a whole key or a copied file has no value column.
TEST(OfflineScan, TextRegistryLinesNameOnePathWithOneSeparator) {
  CDisk disk(CDiskShape{"AMD64", true});
  const std::string exe = disk.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
  const CScan scan =
      RunScannerText("--clean --immunize --service-exe " + Quote(exe) + " --windows-root " + Quote(disk.Root()));
  for (const char* line : {
           "\nregistry "
           "Windows\\System32\\config\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\tAVServe\tdeleted\n",
           "\nregistry Windows\\System32\\config\\SYSTEM\\ControlSet001\\Services\\RpcTftpd\tdeleted\n",
           "\nregistry "
           "Users\\Bob\\ntuser.dat\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\tavserve.exe\tdeleted\n",
           "\nregistry C:\\Program Files\\sweepkit\\PelmoraSvc.exe\tcopied\n",
       })
    EXPECT_NE(scan.text.find(line), std::string::npos) << line << "\n" << scan.text;
  std::istringstream lines(scan.text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("registry ", 0) == 0) {
      EXPECT_EQ(line.find('/'), std::string::npos) << line;
    }
  }
}

TEST(OfflineScan, CleanOfTheDiskCleansItsRegistry) {
  CDisk disk;
  const Export software = ExportHive(disk.Path(kSoftware));
  const CScan scan = RunScanner("--clean --windows-root " + Quote(disk.Root()));
  EXPECT_EQ(scan.status, 1) << scan.text; // found and cleaned
  EXPECT_EQ(RegistryLines(scan), CleanLines()) << scan.text;
  for (const std::string& matched : disk.matched)
    EXPECT_TRUE(test::IsFolder(matched)) << matched; // the walk neutralised the files
  std::vector<CChange> changes;
  for (const std::string& line : CleanLines()) {
    if (line.rfind(kSoftware, 0) != 0)
      continue;
    const size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
    changes.push_back({kSoftware, line.substr(a + 1, b - a - 1), line.substr(b + 1, c - b - 1), "deleted"});
  }
  EXPECT_EQ(ExportHive(disk.Path(kSoftware)), Without(software, changes));
  ASSERT_FALSE(scan.records.empty());
  EXPECT_EQ(scan.records.back()["registry_changes"].text, std::to_string(CleanLines().size())) << scan.text;

  // Each neutralised file is in the disk's journal; a run after a clean whose hives were
  // not written (here: put back from their backups) finds the entries that start them.
  std::vector<CJournalEntry> journal;
  std::string error;
  ASSERT_EQ(ReadJournal(disk.Root(), journal, error), 1) << error;
  EXPECT_EQ(journal.size(), disk.matched.size());
  for (const char* hive : {kSoftware, kSystem, kDefault, kBobHive})
    ASSERT_EQ(::rename(disk.Path(std::string(hive) + ".sweepkit-backup").c_str(), disk.Path(hive).c_str()), 0);
  const CScan again = RunScanner("--clean --windows-root " + Quote(disk.Root()));
  EXPECT_EQ(RegistryLines(again), CleanLines()) << again.text;
  EXPECT_NE(again.text.find("(this tool's journal)"), std::string::npos) << again.text;
}

// A disk mounted read-only (a hibernated Windows) is said once, first, with the reason; its
// matches are not removed for that reason, no hive is tried, and the run fails.
TEST(OfflineScan, AReadOnlyDiskIsSaidOnceAndNothingIsChanged) {
  if (::geteuid() != 0 || std::system("unshare -m --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "a read-only bind mount needs a private mount namespace (root)";
  CDisk disk;
  disk.Write("hiberfil.sys", std::vector<uint8_t>(4096, 'h'));
  const test::TreeSnapshot snapshot = test::Snapshot(disk.Root());
  const std::string root = Quote(disk.Root());
  int status = -1;
  const std::string out = Capture("unshare -m --propagation private sh -c \"mount --bind " + root + " " + root +
                                      " && mount -o remount,bind,ro " + root + " && " + SK_SCAN_EXE +
                                      " --json --threads 1 --clean --harden --windows-root " + root + "\"",
                                  &status);
  EXPECT_EQ(status, 2) << out;
  std::vector<test::JsonValue> records;
  for (size_t start = 0; start < out.size();) {
    const size_t end = std::min(out.find('\n', start), out.size());
    test::JsonValue value;
    std::string error;
    if (test::CJsonReader::Parse(out.substr(start, end - start), value, error))
      records.push_back(value);
    start = end + 1;
  }
  ASSERT_GE(records.size(), 2u) << out;
  EXPECT_EQ(records[1]["record"].text, "error") << out;
  EXPECT_EQ(records[1]["error"].text, "read_only") << out;
  EXPECT_NE(records[1]["message"].text.find("hiberfil.sys holds a hibernated session"), std::string::npos) << out;
  size_t errors = 0, notRemoved = 0;
  for (const test::JsonValue& r : records) {
    errors += r["record"].text == "error";
    EXPECT_NE(r["record"].text, "registry") << out;
    EXPECT_NE(r["record"].text, "hardening") << out;
    if (r["record"].text == "finding") {
      EXPECT_EQ(r["result"].text, "not_removed") << out;
      EXPECT_EQ(r["reason"].text, "read_only") << out;
      ++notRemoved;
    }
  }
  EXPECT_EQ(errors, 1u) << out;
  EXPECT_EQ(notRemoved, disk.matched.size()) << out;
  EXPECT_EQ(records.back()["message"].text, "nothing was changed: the disk is read-only") << out;
  EXPECT_EQ(test::Snapshot(disk.Root()), snapshot);
}

// The release's layouts: the Linux bundle keeps the two service builds in x64/ and x86/
// beside the scanner, the Debian package in /usr/lib/sweepkit/x64 and x86 beside /usr/bin.
// Without --service-exe the scanner copied into either layout takes the build that fits
// the disk from there.
TEST(OfflineScan, ImmunizeFindsTheServiceBuildsOfTheReleaseLayouts) {
  const struct {
    const char* scanner;
    const char* x64;
    const char* x86;
  } kLayouts[] = {
      {"bundle/sweepkit-scan", "bundle/x64/PelmoraSvc.exe", "bundle/x86/PelmoraSvc.exe"},
      {"usr/bin/sweepkit-scan", "usr/lib/sweepkit/x64/PelmoraSvc.exe", "usr/lib/sweepkit/x86/PelmoraSvc.exe"},
  };
  const samples::Bytes scanner = ReadBytes(SK_SCAN_EXE);
  ASSERT_FALSE(scanner.empty());
  samples::Bytes x64 = ServiceExe(0x8664), x86 = ServiceExe(0x014C);
  x64[0x100] = 64;
  x86[0x100] = 32;
  for (const auto& layout : kLayouts) {
    test::CTempDir tree;
    const std::string exe = tree.Write(layout.scanner, scanner);
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    tree.Write(layout.x64, x64);
    tree.Write(layout.x86, x86);
    for (const bool b64 : {true, false}) {
      CDisk disk(b64 ? CDiskShape{"AMD64", true} : CDiskShape{"x86", false});
      int status = -1;
      const std::string text = Capture(
          Quote(exe) + " --json --threads 1 --immunize --windows-root " + Quote(disk.Root()), &status, EStderr::kMerge);
      EXPECT_NE(status, 2) << layout.scanner << "\n" << text;
      EXPECT_EQ(ReadBytes(disk.Path("Program Files/sweepkit/PelmoraSvc.exe")), b64 ? x64 : x86)
          << layout.scanner << (b64 ? " x64" : " x86") << "\n"
          << text;
    }
  }
}

// A scanner with no service build beside it names every folder it looked in.
TEST(OfflineScan, ImmunizeWithoutAServiceBuildNamesTheFoldersLookedIn) {
  test::CTempDir tree;
  const std::string exe = tree.Write("alone/sweepkit-scan", ReadBytes(SK_SCAN_EXE));
  ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  CDisk disk(CDiskShape{"AMD64", true});
  int status = -1;
  const std::string text =
      Capture(Quote(exe) + " --threads 1 --immunize --windows-root " + Quote(disk.Root()), &status, EStderr::kMerge);
  EXPECT_NE(status, 0) << text; // the two findings say 1 before the error's 2
  char* real = ::realpath(tree.Sub("alone").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string self = real;
  std::free(real);
  EXPECT_NE(text.find("no PelmoraSvc.exe for this disk's x64 Windows in " + self + ", " + self + "/x64, " + self +
                      "/x86, " + self + "/../lib/sweepkit/x64, "),
            std::string::npos)
      << text;
  EXPECT_FALSE(test::IsFolder(disk.Path("Program Files/sweepkit"))) << text;
}

TEST(OfflineScan, DryRunWithImmunizeChangesNothing) {
  CDisk disk;
  const std::string exe = disk.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
  const test::TreeSnapshot snapshot = test::Snapshot(disk.Root());
  const CScan scan =
      RunScanner("--clean --dry-run --immunize --service-exe " + Quote(exe) + " --windows-root " + Quote(disk.Root()));
  EXPECT_EQ(test::Snapshot(disk.Root()), snapshot);
  const std::set<std::string> lines = RegistryLines(scan);
  EXPECT_EQ(lines.size(), CleanLines().size() + 3) << scan.text;
  for (const std::string& line : lines)
    EXPECT_NE(line.find("|would_"), std::string::npos) << line;
  EXPECT_EQ(lines.count(std::string(kSystem) + "|ControlSet002\\Services\\PelmoraSvc||would_write"), 1u);
  // What a dry run would change is not counted as changed.
  ASSERT_FALSE(scan.records.empty());
  EXPECT_EQ(scan.records.back()["registry_changes"].text, "0") << scan.text;
  EXPECT_EQ(scan.records.back()["registry_would_change"].text, std::to_string(lines.size())) << scan.text;
  const CScan text = RunScannerText("--clean --dry-run --windows-root " + Quote(disk.Root()));
  EXPECT_NE(text.text.find("Registry changes: 0\n"), std::string::npos) << text.text;
  EXPECT_NE(text.text.find("Registry changes a run would make (dry run): " + std::to_string(CleanLines().size())),
            std::string::npos)
      << text.text;
}

// The library aborting on one hive ends neither the scanner nor its report: the hive is an
// error, the others are cleaned and the summary is written.
TEST(OfflineScan, AHiveTheLibraryCrashesOnIsAnErrorAndTheRunEnds) {
  CDisk disk;
  std::vector<uint8_t> bytes = ReadBytes(disk.Path(kSystem));
  hivefix::Put32At(bytes, hivefix::FindKeyCell(bytes, "RpcTftpd") + hivefix::kKeyClassNameField, 0x7FFFFF00);
  disk.Write(kSystem, bytes);
  const CScan scan = RunScanner("--clean --windows-root " + Quote(disk.Root()));
  EXPECT_EQ(scan.status, 1) << scan.text; // found and cleaned, with an error
  EXPECT_EQ(ReadBytes(disk.Path(kSystem)), bytes);
  std::set<std::string> expected;
  for (const std::string& line : CleanLines())
    if (line.rfind(kSystem, 0) != 0)
      expected.insert(line);
  EXPECT_EQ(RegistryLines(scan), expected) << scan.text;
  ASSERT_FALSE(scan.records.empty()) << scan.text;
  EXPECT_EQ(scan.records.back()["record"].text, "summary") << scan.text;
  EXPECT_EQ(scan.records.back()["errors"].text, "1") << scan.text;
}

TEST(OfflineScan, DamagedHiveIsAnError) {
  CDisk disk;
  std::vector<uint8_t> bytes = ReadBytes(disk.Path(kSoftware));
  bytes.resize(5000);
  disk.Write(kSoftware, bytes);
  const CScan scan = RunScanner("--windows-root " + Quote(disk.Root()) + " --clean", true);
  EXPECT_NE(scan.status, 0) << scan.text;
  bool bReported = false;
  for (const test::JsonValue& r : scan.records)
    bReported = bReported || (r["record"].text == "error" && r["message"].text.find("truncated") != std::string::npos);
  EXPECT_TRUE(bReported) << scan.text;
  EXPECT_EQ(ReadBytes(disk.Path(kSoftware)), bytes);
}

// --- Nothing passed over in silence ------------------------------------------------------

// Windows takes ".." out of a profile path before it reaches the disk; so does the clean.
TEST(OfflineClean, ProfilePathWithDotDotIsTheFolderWindowsMeans) {
  CDisk disk;
  std::string error;
  ASSERT_TRUE(hivefix::AddKeys(disk.Path(kSoftware),
                               {{"Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1004",
                                 {ExpandSz("ProfileImagePath", "C:\\Users\\Public\\..\\carol")}},
                                {"Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1005",
                                 {ExpandSz("ProfileImagePath", "C:\\..\\..\\Users\\.\\dave")}}},
                               error))
      << error;
  disk.MakeHive("Users/carol/NTUSER.DAT", {{kUserRun, {Sz("avserve", "C:\\a.exe"), Sz("keep", "C:\\k.exe")}}});
  disk.MakeHive("Users/dave/NTUSER.DAT", {{kUserRun, {Sz("LSASSS.EXE", "C:\\l.exe")}}});
  CRecorder report;
  ASSERT_EQ(disk.Run(Clean(), report), 0) << report.All();
  const std::set<std::string> lines = report.Lines();
  EXPECT_EQ(lines.count(std::string("Users/carol/NTUSER.DAT|") + kUserRun + "|avserve|deleted"), 1u) << report.All();
  EXPECT_EQ(lines.count(std::string("Users/dave/NTUSER.DAT|") + kUserRun + "|LSASSS.EXE|deleted"), 1u) << report.All();
  EXPECT_EQ(CRecorder::Count(report.passed, "S-1-5-21-1-1004"), 0u) << report.All();
}

// Every profile whose hive is not examined is reported as passed over, through the scanner
// too (a run that says "Errors: 0, done" while a user's worm value stays must say why).
TEST(OfflineScan, EveryProfilePassedOverIsReported) {
  const struct {
    const char* name;
    void (*shape)(CDisk&, const test::CTempDir& elsewhere);
    const char* sid;
    const char* words;
  } kCases[] = {
      {"Users is a link",
       [](CDisk& d, const test::CTempDir& elsewhere) {
         std::filesystem::rename(d.Path("Users"), elsewhere.Sub("Users"));
         ASSERT_EQ(::symlink(elsewhere.Sub("Users").c_str(), d.Path("Users").c_str()), 0);
       },
       "S-1-5-21-1-1001", "symbolic link"},
      {"profile on another drive", [](CDisk&, const test::CTempDir&) {}, "S-1-5-21-1-1003", "not on this disk"},
      {"profile without its hive", [](CDisk&, const test::CTempDir&) {}, "S-1-5-21-1-1002", "not found"},
      {"profile naming no folder",
       [](CDisk& d, const test::CTempDir&) {
         std::string error;
         ASSERT_TRUE(hivefix::AddKeys(
             d.Path(kSoftware),
             {{"Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1009", {Sz("Flags", "0")}}}, error))
             << error;
       },
       "S-1-5-21-1-1009", "names no folder"},
  };
  for (const auto& c : kCases) {
    CDisk disk;
    test::CTempDir elsewhere;
    c.shape(disk, elsewhere);
    const CScan scan = RunScanner("--clean --windows-root " + Quote(disk.Root()));
    size_t found = 0;
    for (const test::JsonValue& r : scan.records)
      found += r["record"].text == "passed_over" && r["message"].text.find(c.sid) != std::string::npos &&
               r["message"].text.find(c.words) != std::string::npos;
    EXPECT_EQ(found, 1u) << c.name << "\n" << scan.text;
    ASSERT_FALSE(scan.records.empty()) << c.name;
    EXPECT_NE(scan.records.back()["passed_over"].text, "0") << c.name;
    const CScan text = RunScannerText("--windows-root " + Quote(disk.Root()) + " --clean --dry-run");
    EXPECT_NE(text.text.find(std::string("passed over\t")), std::string::npos) << c.name << "\n" << text.text;
    EXPECT_EQ(text.text.find("Passed over: 0"), std::string::npos) << c.name << "\n" << text.text;
  }
}

// Notes reach the console: a second immunization says what is already in place, a clean
// names its backups.
TEST(OfflineScan, NotesReachTheConsole) {
  CDisk disk;
  const std::string exe = disk.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
  RunScanner("--immunize --service-exe " + Quote(exe) + " --windows-root " + Quote(disk.Root()));
  const CScan again =
      RunScanner("--immunize --clean --service-exe " + Quote(exe) + " --windows-root " + Quote(disk.Root()));
  std::set<std::string> messages;
  for (const test::JsonValue& r : again.records)
    if (r["record"].text == "offline_note")
      messages.insert(r["message"].text);
  EXPECT_EQ(messages.count("already registered"), 1u) << again.text;
  EXPECT_EQ(messages.count("already in place"), 1u) << again.text;
  EXPECT_EQ(messages.count(std::string("backup of ") + kSoftware), 1u) << again.text;
}

// Only "ControlSet" and three digits is a control set; a key named like one is left alone.
TEST(OfflineImmunize, OnlyControlSetAndThreeDigitsIsAControlSet) {
  CDisk disk;
  std::string error;
  ASSERT_TRUE(hivefix::AddKeys(disk.Path(kSystem),
                               {{"ControlSetXYZ", {DwordValue("x", 1)}},
                                {"ControlSet01A\\Services", {DwordValue("x", 1)}},
                                {"ControlSet0001", {DwordValue("x", 1)}}},
                               error))
      << error;
  COptions options;
  options.bImmunize = true;
  options.serviceExe = disk.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
  CRecorder report;
  ASSERT_EQ(disk.Run(options, report), 0) << report.All();
  EXPECT_TRUE(report.errors.empty()) << report.All();
  const Export after = ExportHive(disk.Path(kSystem));
  for (const char* set : {"ControlSetXYZ", "ControlSet01A", "ControlSet0001"})
    EXPECT_EQ(after.count(std::string(set) + "\\Services\\PelmoraSvc"), 0u) << set;
  EXPECT_EQ(after.count("ControlSet002\\Services\\PelmoraSvc"), 1u);
}

// --- Immunize writes what Windows will start -------------------------------------------

// A planted key that the service manager would delete at boot, or whose start would wait
// for a service that does not exist, is not "already registered".
TEST(OfflineImmunize, ClearsWhatWouldKeepTheServiceFromStarting) {
  CDisk disk;
  const std::string imagePath = "C:\\Program Files\\sweepkit\\PelmoraSvc.exe";
  const auto want = ServiceExport(imagePath);
  std::vector<hivefix::CValue> planted = {
      DwordValue("Type", 0x10),
      DwordValue("Start", 2),
      DwordValue("ErrorControl", 1),
      ExpandSz("ImagePath", "\"" + imagePath + "\" -service"),
      Sz("DisplayName", "PelmoraSvc"),
      Sz("Group", "TDI"),
      Sz("ObjectName", "LocalSystem"),
      Sz("Description", "澜汐(Wanna)勒索病毒免疫服务."),
      DwordValue("DeleteFlag", 1),
      hivefix::CValue{"DependOnService", hivefix::kMultiSz, hivefix::Utf16z("NoSuchSvc")},
      hivefix::CValue{"dependongroup", hivefix::kMultiSz, hivefix::Utf16z("NoSuchGroup")},
  };
  std::string error;
  ASSERT_TRUE(hivefix::AddKeys(disk.Path(kSystem), {{"ControlSet001\\Services\\PelmoraSvc", planted}}, error)) << error;
  COptions options;
  options.bImmunize = true;
  options.serviceExe = disk.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
  CRecorder report;
  ASSERT_EQ(disk.Run(options, report), 0) << report.All();
  EXPECT_EQ(report.Lines().count(std::string(kSystem) + "|ControlSet001\\Services\\PelmoraSvc||written"), 1u)
      << report.All();
  EXPECT_EQ(ExportHive(disk.Path(kSystem)).at("ControlSet001\\Services\\PelmoraSvc"), want);
}

// On Windows names that differ only in case are one path: a link, a file or a second
// spelling beside the name the immunization would write is refused, and nothing is written.
TEST(OfflineImmunize, RefusesACaseVariantNameItCannotUse) {
  const struct {
    const char* name;
    void (*plant)(CDisk&, const std::string& outside);
    const char* words;
  } kCases[] = {
      {"folder as a link",
       [](CDisk& d, const std::string& outside) {
         ASSERT_EQ(::symlink(outside.c_str(), d.Path("Program Files/SweepKit").c_str()), 0);
       },
       "symbolic link"},
      {"folder as a file", [](CDisk& d, const std::string&) { d.Write("Program Files/SWEEPKIT", {'x'}); },
       "not a folder"},
      {"two spellings of the folder",
       [](CDisk& d, const std::string&) {
         d.Write("Program Files/SweepKit/PelmoraSvc.exe", {'a'});
         d.Write("Program Files/sweepkiT/PelmoraSvc.exe", {'b'});
       },
       "without regard to case"},
      {"program as a link",
       [](CDisk& d, const std::string& outside) {
         d.Write("Program Files/sweepkit/readme.txt", {'r'});
         ASSERT_EQ(::symlink((outside + "/victim").c_str(), d.Path("Program Files/sweepkit/PELMORASVC.EXE").c_str()),
                   0);
       },
       "symbolic link"},
  };
  for (const auto& c : kCases) {
    CDisk disk;
    test::CTempDir outside;
    outside.Write("victim", {'v'});
    c.plant(disk, outside.Path());
    COptions options;
    options.bImmunize = true;
    options.serviceExe = disk.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
    const test::TreeSnapshot before = test::Snapshot(disk.Root());
    const test::TreeSnapshot outsideBefore = test::Snapshot(outside.Path());
    CRecorder report;
    EXPECT_EQ(disk.Run(options, report), 2) << c.name;
    EXPECT_TRUE(report.changes.empty()) << c.name << "\n" << report.All();
    ASSERT_EQ(report.errors.size(), 1u) << c.name << "\n" << report.All();
    EXPECT_NE(report.errors[0].find(c.words), std::string::npos) << c.name << ": " << report.errors[0];
    EXPECT_EQ(test::Snapshot(disk.Root()), before) << c.name;
    EXPECT_EQ(test::Snapshot(outside.Path()), outsideBefore) << c.name;
  }
  // A folder of the name in another case, alone, is the folder Windows will use.
  CDisk disk;
  disk.MakeFolder("Program Files/SweepKit");
  COptions options;
  options.bImmunize = true;
  options.serviceExe = disk.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
  CRecorder report;
  ASSERT_EQ(disk.Run(options, report), 0) << report.All();
  EXPECT_TRUE(test::IsFile(disk.Path("Program Files/SweepKit/PelmoraSvc.exe")));
  EXPECT_FALSE(test::IsFolder(disk.Path("Program Files/sweepkit")));
}

// The program is put in place only once its registration is on disk; a registration that
// cannot be written leaves neither program nor folder behind.
TEST(OfflineImmunize, NoProgramIsLeftWhenTheRegistrationFails) {
  const struct {
    const char* name;
    void (*spoil)(CDisk&);
  } kCases[] = {
      {"the hive cannot be written (no free backup name)",
       [](CDisk& d) {
         d.Write(std::string(kSystem) + ".sweepkit-backup", {});
         for (int n = 1; n < 1000; ++n)
           d.Write(std::string(kSystem) + ".sweepkit-backup." + std::to_string(n), {});
       }},
      {"the key cannot be rewritten (a large value in a 1.5 hive)",
       [](CDisk& d) {
         const std::string path = d.Path(kSystem);
         ASSERT_TRUE(hivefix::WriteEmptyHive(path, "ROOT", 5));
         std::string error;
         ASSERT_TRUE(hivefix::AddKeys(
             path,
             {{"Select", {DwordValue("Current", 1)}},
              {"ControlSet001\\Control\\Session Manager\\Environment", {Sz("PROCESSOR_ARCHITECTURE", "AMD64")}},
              {"ControlSet001\\Services\\PelmoraSvc",
               {hivefix::CValue{"Blob", hivefix::kBinary, std::vector<uint8_t>(20000, 7)}}}},
             error))
             << error;
       }},
  };
  for (const auto& c : kCases) {
    CDisk disk;
    c.spoil(disk);
    COptions options;
    options.bImmunize = true;
    options.serviceExe = disk.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
    const std::vector<uint8_t> system = ReadBytes(disk.Path(kSystem));
    CRecorder report;
    EXPECT_EQ(disk.Run(options, report), 2) << c.name;
    EXPECT_FALSE(test::IsFolder(disk.Path("Program Files/sweepkit"))) << c.name << "\n" << report.All();
    for (const CChange& change : report.changes)
      EXPECT_NE(change.action, "copied") << c.name;
    EXPECT_EQ(ReadBytes(disk.Path(kSystem)), system) << c.name;
    for (const auto& entry : std::filesystem::directory_iterator(disk.Path("Program Files")))
      EXPECT_EQ(entry.path().filename().string().find("sweepkit"), std::string::npos) << c.name << entry.path();
  }
}

// A shared-process service is started through the DLL its host loads: a service whose
// ServiceDll is the matched file is removed as one whose image is.
TEST(OfflineClean, ServicesStartedThroughServiceDllAreExamined) {
  CDisk disk;
  std::string error;
  ASSERT_TRUE(hivefix::AddKeys(
      disk.Path(kSystem),
      {{"ControlSet001\\Services\\netsvc1", {ExpandSz("ImagePath", "%SystemRoot%\\System32\\svchost.exe -k netsvcs")}},
       {"ControlSet001\\Services\\netsvc1\\Parameters", {ExpandSz("ServiceDll", "%SystemRoot%\\mssecsvc.exe")}},
       {"ControlSet002\\Services\\netsvc2",
        {ExpandSz("ImagePath", "%SystemRoot%\\System32\\svchost.exe -k netsvcs"),
         ExpandSz("ServiceDll", "C:\\WINDOWS\\MSSECSVC.EXE")}},
       {"ControlSet001\\Services\\Themes", {ExpandSz("ImagePath", "%SystemRoot%\\System32\\svchost.exe -k netsvcs")}},
       {"ControlSet001\\Services\\Themes\\Parameters",
        {ExpandSz("ServiceDll", "%SystemRoot%\\System32\\themeservice.dll")}}},
      error))
      << error;
  CRecorder report;
  ASSERT_EQ(disk.Run(Clean(), report), 0) << report.All();
  std::set<std::string> expected = CleanLines();
  expected.insert(std::string(kSystem) + "|ControlSet001\\Services\\netsvc1||deleted");
  expected.insert(std::string(kSystem) + "|ControlSet002\\Services\\netsvc2||deleted");
  EXPECT_EQ(report.Lines(), expected);
  EXPECT_EQ(ExportHive(disk.Path(kSystem)).count("ControlSet001\\Services\\Themes\\Parameters"), 1u);
}

// --- Access lists --------------------------------------------------------------------------

// A self-relative descriptor read back field by field, as Windows reads one.
struct CParsedAce {
  uint8_t type = 0, flags = 0;
  uint32_t mask = 0;
  std::string sid;
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size()
             ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
             : 0xFFFFFFFF;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0xFFFF;
}

std::string SidAt(const std::vector<uint8_t>& b, size_t at, size_t limit) {
  if (at + 8 > limit || b[at] != 1)
    return "bad";
  const size_t count = b[at + 1];
  if (at + 8 + 4 * count > limit)
    return "bad";
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i)
    authority = authority << 8 | b[at + i];
  std::string sid = "S-1-" + std::to_string(authority);
  for (size_t i = 0; i < count; ++i)
    sid += "-" + std::to_string(Le32(b, at + 8 + 4 * i));
  return sid;
}

TEST(OfflineAcl, ServiceDescriptorGrantsWritesToSystemAndAdministratorsOnly) {
  for (bool bFolder : {true, false}) {
    const std::vector<uint8_t> d = ServiceDescriptor(bFolder);
    ASSERT_GE(d.size(), 20u);
    EXPECT_EQ(d[0], 1);            // revision
    EXPECT_EQ(Le16(d, 2), 0x9004); // self-relative, DACL present and protected
    EXPECT_EQ(Le32(d, 12), 0u);    // no SACL
    EXPECT_EQ(SidAt(d, Le32(d, 4), d.size()), "S-1-5-32-544");
    EXPECT_EQ(SidAt(d, Le32(d, 8), d.size()), "S-1-5-18");
    const size_t acl = Le32(d, 16);
    ASSERT_LE(acl + 8, d.size());
    EXPECT_EQ(d[acl], 2); // ACL revision
    const size_t aclSize = Le16(d, acl + 2);
    ASSERT_LE(acl + aclSize, d.size());
    std::vector<CParsedAce> aces;
    size_t at = acl + 8;
    for (uint16_t i = 0; i < Le16(d, acl + 4); ++i) {
      ASSERT_LE(at + 8, acl + aclSize);
      const size_t size = Le16(d, at + 2);
      ASSERT_LE(at + size, acl + aclSize);
      aces.push_back({d[at], d[at + 1], Le32(d, at + 4), SidAt(d, at + 8, at + size)});
      at += size;
    }
    EXPECT_EQ(at, acl + aclSize);
    const uint8_t inherit = bFolder ? 0x03 : 0x00;
    ASSERT_EQ(aces.size(), 3u);
    const struct {
      const char* sid;
      uint32_t mask;
    } kWanted[] = {{"S-1-5-18", 0x001F01FF}, {"S-1-5-32-544", 0x001F01FF}, {"S-1-5-32-545", 0x001200A9}};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(aces[i].type, 0) << i; // access allowed
      EXPECT_EQ(aces[i].flags, inherit) << i;
      EXPECT_EQ(aces[i].sid, kWanted[i].sid) << i;
      EXPECT_EQ(aces[i].mask, kWanted[i].mask) << i;
    }
    // Users may read and run the program, never write, delete it or change its access list.
    EXPECT_EQ(aces[2].mask & (0x2 | 0x4 | 0x10 | 0x100 | 0x10000 | 0x40000 | 0x80000), 0u);
  }
}

// A folder that keeps no NTFS access lists is said in the report.
TEST(OfflineImmunize, SaysWhenTheMountCannotCarryAccessLists) {
  CDisk disk;
  COptions options;
  options.bImmunize = true;
  options.serviceExe = disk.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
  CRecorder report;
  ASSERT_EQ(disk.Run(options, report), 0) << report.All();
  EXPECT_EQ(CRecorder::Count(report.notes, "cannot carry NTFS access lists"), 1u) << report.All();
}

// On a real NTFS volume through ntfs-3g: the folder and the program get the service's
// descriptor, each hive backup its hive's own.
TEST(OfflineImmunize, OnNtfsTheFolderProgramAndBackupsGetTheirOwnAccessLists) {
  if (::geteuid() != 0 || std::system("command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null") != 0)
    GTEST_SKIP() << "needs root, mkntfs and ntfs-3g";
  test::CTempDir work;
  const std::string image = work.Sub("disk.img"), mount = work.MakeFolder("mnt");
  ASSERT_EQ(
      std::system(
          ("truncate -s 24M " + Quote(image) + " && mkntfs -F -Q -q " + Quote(image) + " >/dev/null 2>&1").c_str()),
      0);
  if (std::system(("ntfs-3g " + Quote(image) + " " + Quote(mount) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "ntfs-3g cannot mount here (no FUSE)";
  struct CUnmount {
    std::string path;
    ~CUnmount() { std::system(("umount " + Quote(path)).c_str()); }
  } unmount{mount};

  CDisk source;
  ASSERT_EQ(std::system(("cp -r " + Quote(source.Root()) + "/. " + Quote(mount)).c_str()), 0);
  const std::string system = mount + "/" + kSystem;
  std::vector<uint8_t> defaultAcl(4096);
  const ssize_t got = ::getxattr(system.c_str(), "system.ntfs_acl", defaultAcl.data(), defaultAcl.size());
  ASSERT_GT(got, 0) << "ntfs-3g keeps no descriptor";
  defaultAcl.resize(static_cast<size_t>(got));
  ASSERT_NE(defaultAcl, ServiceDescriptor(false));
  // A descriptor of the hive's own, unlike the one ntfs-3g gives a new file.
  const std::vector<uint8_t> own = ServiceDescriptor(true);
  ASSERT_EQ(::setxattr(system.c_str(), "system.ntfs_acl", own.data(), own.size(), 0), 0) << std::strerror(errno);

  COptions options;
  options.bImmunize = true;
  options.windowsRoot = mount;
  options.serviceExe = source.Write("build/PelmoraSvc.exe", ServiceExe(0x8664));
  CRecorder report;
  ASSERT_EQ(offline::Run(options, {}, report), 0) << report.All();
  EXPECT_EQ(CRecorder::Count(report.notes, "cannot carry"), 0u) << report.All();
  auto acl = [](const std::string& path) {
    std::vector<uint8_t> value(4096);
    const ssize_t n = ::getxattr(path.c_str(), "system.ntfs_acl", value.data(), value.size());
    value.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return value;
  };
  EXPECT_EQ(acl(mount + "/Program Files/sweepkit"), ServiceDescriptor(true));
  EXPECT_EQ(acl(mount + "/Program Files/sweepkit/PelmoraSvc.exe"), ServiceDescriptor(false));
  EXPECT_EQ(acl(system + ".sweepkit-backup"), own);
  EXPECT_EQ(acl(system), own);

  // A program already in place with the access list a new file gets is given the service's.
  const std::string program = mount + "/Program Files/sweepkit/PelmoraSvc.exe";
  ASSERT_EQ(::setxattr(program.c_str(), "system.ntfs_acl", defaultAcl.data(), defaultAcl.size(), 0), 0);
  CRecorder again;
  ASSERT_EQ(offline::Run(options, {}, again), 0) << again.All();
  EXPECT_TRUE(again.changes.empty()) << again.All();
  EXPECT_EQ(CRecorder::Count(again.notes, "access list set"), 1u) << again.All();
  EXPECT_EQ(acl(program), ServiceDescriptor(false));
}

// --- The offline walk never reads the host ---------------------------------------------

// With --windows-root, a link on the disk that leads outside it is no file of the disk:
// its target is never read. A link that stays on the disk is followed as before.
TEST(OfflineScan, TheWalkFollowsNoLinkOutOfTheDisk) {
  CDisk disk;
  test::CTempDir host;
  const std::string outside = host.Write("host-sample.exe", samples::MakeSignatureImage(1));
  const std::string inside = disk.Write("data/inside.exe", samples::MakeSignatureImage(2));
  for (const auto& [name, target] : std::vector<std::pair<std::string, std::string>>{
           {"Windows/k.exe", outside},
           {"Windows/env.exe", "/proc/self/environ"},
           {"Windows/up.exe", "../../" + host.Path().substr(1) + "/host-sample.exe"},
           {"Windows/in.exe", "../data/inside.exe"}})
    ASSERT_EQ(::symlink(target.c_str(), disk.Path(name).c_str()), 0) << name;
  const test::TreeSnapshot hostBefore = test::Snapshot(host.Path());
  const CScan scan = RunScanner("--verbose --windows-root " + Quote(disk.Root()));
  std::set<std::string> found;
  for (const test::JsonValue& r : scan.records)
    if (r["record"].text == "finding")
      found.insert(r["path"].text.substr(disk.Root().size() + 1));
  const std::set<std::string> expected = {"Windows/mssecsvc.exe", "Users/Bob/AppData/Local/tasksche.exe",
                                          "data/inside.exe", "Windows/in.exe"};
  EXPECT_EQ(found, expected) << scan.text;
  EXPECT_EQ(test::Snapshot(host.Path()), hostBefore);
}

// The platform's own rule, at the open: a stream is never opened through a link that leads
// out of the root, even when the link was pointed there after the listing.
TEST(OfflineScan, AStreamIsNeverOpenedThroughALinkOutOfTheRoot) {
  test::CTempDir root, host;
  const std::string outside = host.Write("secret", {'s'});
  root.Write("data/f", {'f'});
  ASSERT_EQ(::symlink(outside.c_str(), root.Sub("out").c_str()), 0);
  ASSERT_EQ(::symlink("data/f", root.Sub("in").c_str()), 0);
  struct CClear {
    ~CClear() { pf::ConfineLinksBelow(nullptr); }
  } clear;
  ASSERT_TRUE(pf::ConfineLinksBelow(root.Path().c_str()));
  pf::CFolder folder;
  ASSERT_TRUE(folder.Open(root.Path().c_str()));
  std::map<std::string, pf::EEntryKind> kinds;
  pf::CFolderEntry entry;
  while (folder.Next(entry))
    kinds[entry.name] = entry.eKind;
  EXPECT_EQ(kinds["out"], pf::EEntryKind::kOther);
  EXPECT_EQ(kinds["in"], pf::EEntryKind::kFile);
  for (auto mode : {pf::CStream::EMode::kRead, pf::CStream::EMode::kReadWrite}) {
    pf::CStream out, in;
    EXPECT_FALSE(out.OpenAt({&folder, "out"}, mode));
    EXPECT_EQ(errno, EXDEV);
    EXPECT_TRUE(in.OpenAt({&folder, "in"}, mode));
  }
  pf::ConfineLinksBelow(nullptr);
  pf::CStream free;
  EXPECT_TRUE(free.OpenAt({&folder, "out"}, pf::CStream::EMode::kRead)); // without a root, as before
}

} // namespace
} // namespace sk::offline
