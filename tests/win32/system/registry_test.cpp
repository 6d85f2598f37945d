// The registry scan of a matched file, and the run-key cleanup and target check, against
// the real registry: values and service keys staged with the registry and SCM calls.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "platform/walk_thread.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/system/system.h"
#include "tests/common/test_support.h"
#include "tests/win32/system/system_test_util.h"

namespace sk {
namespace {

using systest::CStagedValues;
constexpr REGSAM k32 = KEY_WOW64_32KEY, k64 = KEY_WOW64_64KEY;

const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kServices = "SYSTEM\\CurrentControlSet\\Services";
// The nine auto-start keys the registry scan reads: Run, RunOnce and RunServices of the
// machine, the user and the default profile.
const std::pair<HKEY, std::string> kNineKeys[] = {
    {HKEY_LOCAL_MACHINE, kRun},
    {HKEY_LOCAL_MACHINE, kRun + "Once"},
    {HKEY_LOCAL_MACHINE, kRun + "Services"},
    {HKEY_CURRENT_USER, kRun},
    {HKEY_CURRENT_USER, kRun + "Once"},
    {HKEY_CURRENT_USER, kRun + "Services"},
    {HKEY_USERS, ".DEFAULT\\" + kRun},
    {HKEY_USERS, ".DEFAULT\\" + kRun + "Once"},
    {HKEY_USERS, ".DEFAULT\\" + kRun + "Services"},
};

class RegistryScanTest : public ::testing::Test {
 protected:
  // The matched file need not exist: the scan only compares texts.
  std::string token = systest::UniqueToken("sksample");
  std::string path = "C:\\data\\" + token + ".exe";
  CStagedValues values;
  CRegistryCleaner cleaner;
};

TEST_F(RegistryScanTest, ValueInEachOfTheNineKeysIsDeleted) {
  for (const auto& [root, subKey] : kNineKeys)
    ASSERT_TRUE(values.Set(root, subKey, token, path + " /x"));
  cleaner.ScanRegistryForFile(path.c_str());
  for (std::size_t i = 0; i < std::size(kNineKeys); ++i)
    EXPECT_TRUE(values.Deleted(i)) << kNineKeys[i].second;
}

TEST_F(RegistryScanTest, FullPathMatchOnLastValueSkipsTheNamePass) {
  // Upper-cased data against a lower-cased path; the first value only names a file of the
  // same name elsewhere.
  // (The registry lists a key's values by name, so the second one is examined last.)
  const std::string upper = systest::UpperA(path);
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, token + "a-name", "D:\\elsewhere\\" + token + ".exe"));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, token + "b-plain", upper + " /x"));
  cleaner.ScanRegistryForFile(path.c_str());
  EXPECT_FALSE(values.Deleted(0)) << "no name pass after a match on the last value";
  EXPECT_TRUE(values.Deleted(1));
}

TEST_F(RegistryScanTest, NamePassDeletesValuesNamingAFileOfTheSameName) {
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "a", "rundll32.exe \"D:\\x\\" + token + ".dll\",Go"));
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "b", "D:\\tools\\" + token + " /i"));
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "c", "C:\\other\\unrelated.exe"));
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "d", "D:\\tools\\" + token + "-helper.exe"));
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "e", "D:\\" + token + ".d\\x.exe"));
  cleaner.ScanRegistryForFile(path.c_str());
  EXPECT_TRUE(values.Deleted(0)) << "the same name with another extension, elsewhere";
  EXPECT_TRUE(values.Deleted(1)) << "the same name without an extension";
  EXPECT_FALSE(values.Deleted(2));
  EXPECT_FALSE(values.Deleted(3)) << "a longer name";
  EXPECT_FALSE(values.Deleted(4)) << "a folder of that name";
}

TEST_F(RegistryScanTest, ConsecutiveMatchesAreAllDeleted) {
  // The value that moves into a deleted value's index is examined too.
  for (const char* suffix : {"1", "2", "3"})
    ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + suffix, path));
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "q1", "\"" + path + "\""));
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "q2", "\"" + path + "\" -b"));
  cleaner.ScanRegistryForFile(path.c_str());
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(values.Deleted(i)) << i;
  // Quoted, with or without arguments, the data starts with the path as well.
  EXPECT_TRUE(values.Deleted(3));
  EXPECT_TRUE(values.Deleted(4));
}

TEST_F(RegistryScanTest, DefaultValueIsExamined) {
  const std::string key = ".DEFAULT\\" + kRun + "Services";
  ASSERT_TRUE(values.Set(HKEY_USERS, key, "", path + " -s"));
  cleaner.ScanRegistryForFile(path.c_str());
  EXPECT_TRUE(values.Deleted(0));
}

TEST_F(RegistryScanTest, NonStringDataIsReadAsText) {
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "x", path, REG_EXPAND_SZ));
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "b", path, REG_BINARY));
  cleaner.ScanRegistryForFile(path.c_str());
  EXPECT_TRUE(values.Deleted(0));
  EXPECT_TRUE(values.Deleted(1));
}

TEST_F(RegistryScanTest, MachineKeysAreExaminedInBothViews) {
  // What a 32-bit program writes lands in the 32-bit view, where a 64-bit one does not see it.
  const std::string subKeys[] = {kRun, kRun + "Once", kRun + "Services"};
  for (const std::string& subKey : subKeys) {
    ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, subKey, token + "-32", path, REG_SZ, k32));
    ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, subKey, token + "-64", path, REG_SZ, k64));
    ASSERT_FALSE(CStagedValues::Exists(HKEY_LOCAL_MACHINE, subKey, token + "-32", k64)) << "views apart";
  }
  systest::CActionView actions;
  cleaner.SetView(&actions);
  cleaner.ScanRegistryForFile(path.c_str());
  for (std::size_t i = 0; i < 2 * std::size(subKeys); ++i)
    EXPECT_TRUE(values.Deleted(i)) << i;
  ASSERT_EQ(actions.actions.size(), 6u);
  for (const auto& a : actions.actions) {
    EXPECT_EQ(a.action, ESystemAction::kRunValueDeleted);
    EXPECT_TRUE(a.bDone) << a.where << " " << a.name;
    const bool bRedirected = systest::UpperA(a.where).find("\\WOW6432NODE\\") != std::string::npos;
    EXPECT_EQ(bRedirected, a.name == token + "-32") << a.where << " " << a.name;
  }
}

TEST_F(RegistryScanTest, EachKeyIsExaminedOnceInEachView) {
  // A second look at one key would run its name pass after the first look's deletion and
  // take the first value, which only names a file of the same name.
  const struct {
    HKEY root;
    std::string subKey;
    REGSAM samView;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, kRun, k64},
      {HKEY_LOCAL_MACHINE, kRun + "Once", k32},
      {HKEY_CURRENT_USER, kRun, k32}, // shared by both views
      {HKEY_CURRENT_USER, kRun + "Services", k64},
      {HKEY_USERS, ".DEFAULT\\" + kRun, k32},
      {HKEY_USERS, ".DEFAULT\\" + kRun + "once", k64},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string name = token + "-" + std::to_string(i), file = "C:\\data\\" + name + ".exe";
    CStagedValues staged;
    ASSERT_TRUE(staged.Set(c.root, c.subKey, name + "a", "D:\\other\\" + name + ".exe", REG_SZ, c.samView));
    ASSERT_TRUE(staged.Set(c.root, c.subKey, name + "b", file, REG_SZ, c.samView));
    cleaner.ScanRegistryForFile(file.c_str());
    EXPECT_FALSE(staged.Deleted(0)) << c.subKey << " examined twice";
    EXPECT_TRUE(staged.Deleted(1)) << c.subKey;
  }
}

TEST(RegistryViewTest, SharedKeysOpenOnceRedirectedOnesTwice) {
  CStagedValues staged;
  ASSERT_TRUE(staged.Set(HKEY_USERS, ".DEFAULT\\" + kRun, systest::UniqueToken("skview"), "x"));
  const struct {
    HKEY root;
    std::string subKey;
    std::vector<std::string> where;
  } cases[] = {
      {HKEY_LOCAL_MACHINE,
       kRun,
       {"HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN",
        "HKLM\\SOFTWARE\\WOW6432NODE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN"}},
      {HKEY_CURRENT_USER, kRun, {"HKCU\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN"}},
      {HKEY_USERS, ".DEFAULT\\" + kRun, {"HKU\\.DEFAULT\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN"}},
      {HKEY_LOCAL_MACHINE, kServices, {"HKLM\\SYSTEM\\CURRENTCONTROLSET\\SERVICES"}},
      {HKEY_LOCAL_MACHINE, "Software\\" + systest::UniqueToken("SkMissing"), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> where;
    for (const CViewKey& key : OpenKeyInEachView(c.root, c.subKey.c_str(), KEY_READ)) {
      EXPECT_TRUE(key.key) << c.subKey;
      where.push_back(systest::UpperA(key.whereA));
    }
    EXPECT_EQ(where, c.where) << c.subKey;
  }
}

// The machine type in the PE header of a system file, as the calling thread sees it.
WORD SystemFileMachine() {
  char system[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return 0;
  pf::ScopedFile file(::CreateFileA((std::string(system) + "\\kernel32.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
  BYTE header[1024] = {};
  DWORD cb = 0;
  if (!file || !::ReadFile(file.get(), header, sizeof(header), &cb, nullptr) || cb < 0x40)
    return 0;
  const DWORD peOffset = header[0x3C] | header[0x3D] << 8;
  if (peOffset > cb - 6)
    return 0;
  return static_cast<WORD>(header[peOffset + 4] | header[peOffset + 5] << 8);
}

// The same, read through the platform layer, as the walk reads files.
WORD SystemFileMachineThroughPlatform() {
  char system[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return 0;
  pf::CStream file;
  if (!file.Open((std::string(system) + "\\kernel32.dll").c_str(), pf::CStream::EMode::kRead))
    return 0;
  uint8_t header[1024] = {};
  const std::size_t cb = file.ReadAt(0, header, sizeof(header));
  if (cb < 0x40)
    return 0;
  const uint32_t peOffset = header[0x3C] | header[0x3D] << 8;
  if (peOffset > cb - 6)
    return 0;
  return static_cast<WORD>(header[peOffset + 4] | header[peOffset + 5] << 8);
}

TEST(Wow64Test, WalkThreadSeesTheSystemFolderItself) {
  // A 32-bit build on 64-bit Windows sees SysWOW64 under the name System32: a walking
  // thread's file calls through the platform layer see the real System32, while every
  // other call of that thread (a library load, a message box) keeps the redirection.
  const WORD own = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
  ASSERT_EQ(SystemFileMachine(), own);
  ASSERT_EQ(SystemFileMachineThroughPlatform(), own);
  {
    pf::CWalkThreadScope walk;
    EXPECT_EQ(walk.Active(), pf::IsWow64());
    EXPECT_EQ(SystemFileMachine(), own) << "redirected outside the platform's file calls";
    if (pf::IsWow64()) {
      EXPECT_NE(SystemFileMachineThroughPlatform(), own) << "the 64-bit System32";
    } else {
      EXPECT_EQ(SystemFileMachineThroughPlatform(), own);
    }
    {
      pf::CSystemFilesScope systemFiles;
      EXPECT_EQ(SystemFileMachineThroughPlatform(), own);
    }
    EXPECT_EQ(SystemFileMachineThroughPlatform() == own, !pf::IsWow64()) << "off again after the inner scope";
    EXPECT_EQ(SystemFileMachine(), own);
  }
  EXPECT_EQ(SystemFileMachineThroughPlatform(), own);
  EXPECT_EQ(HasTwoRegistryViews(), sizeof(void*) == 8 || pf::IsWow64());
}

TEST(RegistryTextTest, AnsiDataIsMatchedByWholePathsAndNames) {
  const struct {
    const char* data;
    const char* path;
    bool bStarts, bStem;
  } cases[] = {
      {"C:\\WINDOWS\\SAMPLE.EXE /x", "c:\\windows\\sample.exe", true, true},
      {"\"C:\\data\\sample.exe\"", "C:\\data\\sample.exe", true, true},
      {"C:\\data\\sample", "C:\\data\\sample.exe", false, true},
      {"C:\\data\\sample-viewer.exe", "C:\\data\\sample.exe", false, false},
      {"anything", "C:\\data\\.exe", false, false},                    // empty base name
      {"C:\\a\\ARCHIVE.TAR -x", "C:\\b\\archive.tar.gz", false, true}, // only the last extension goes
      {"C:\\x\\sample.exe", "sample.exe", false, true},                // no folder at all
  };
  for (const auto& c : cases) {
    const CRegistryMatch match(c.path, AnsiTextForm());
    EXPECT_EQ(match.StartsWithPath(c.data), c.bStarts) << c.data << " / " << c.path;
    EXPECT_EQ(match.NamesFileStem(c.data), c.bStem) << c.data << " / " << c.path;
  }
  // In code page 936 (the tests' Wine), 0x81 0x5C is one character whose trail byte equals '\'.
  const CRegistryMatch match("C:\\d\\\201\\ab.exe", AnsiTextForm());
  EXPECT_TRUE(match.NamesFileStem("run \201\\AB"));
  EXPECT_FALSE(match.NamesFileStem("run AB"));
  EXPECT_FALSE(CRegistryMatch("C:\\d\\ab.exe", AnsiTextForm()).NamesFileStem("run \201\\AB"));
}

class ServiceKeyTest : public RegistryScanTest {
 protected:
  ~ServiceKeyTest() override {
    for (const auto& name : made)
      ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kServices + "\\" + name).c_str());
  }
  bool MakeServiceKey(const std::string& name, const std::string& imagePath) {
    made.push_back(name);
    CStagedValues v;
    pf::ScopedKey key;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kServices + "\\" + name + "\\Parameters").c_str(), 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
      return false;
    return ::RegSetKeyValueA(HKEY_LOCAL_MACHINE, (kServices + "\\" + name).c_str(), "ImagePath", REG_EXPAND_SZ,
                             imagePath.c_str(), static_cast<DWORD>(imagePath.size() + 1)) == ERROR_SUCCESS;
  }
  static bool KeyExists(const std::string& name) {
    pf::ScopedKey key;
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kServices + "\\" + name).c_str(), 0, KEY_READ, key.put()) ==
           ERROR_SUCCESS;
  }
  std::vector<std::string> made;
};

TEST_F(ServiceKeyTest, ServicesNamingThePathAreDeletedWithTheirSubKeys) {
  // Adjacent keys: each one that moves into a deleted key's index is examined as well.
  ASSERT_TRUE(MakeServiceKey(token + "a", "cmd.exe /c \"" + path + "\""));
  ASSERT_TRUE(MakeServiceKey(token + "b", systest::UpperA(path)));
  ASSERT_TRUE(MakeServiceKey(token + "c", path + " -service"));
  ASSERT_TRUE(MakeServiceKey(token + "d", "%SystemRoot%\\" + token + ".exe"));
  ASSERT_TRUE(MakeServiceKey(token + "e", "C:\\data\\other.exe"));
  systest::CRecordingCalls calls;
  CRegistryCleaner counted(calls);
  systest::CActionView actions;
  counted.SetView(&actions);
  counted.ScanRegistryForFile(path.c_str());
  EXPECT_FALSE(KeyExists(token + "a"));
  EXPECT_FALSE(KeyExists(token + "b"));
  EXPECT_FALSE(KeyExists(token + "c"));
  EXPECT_TRUE(KeyExists(token + "d")) << "an environment variable is not the literal path";
  EXPECT_TRUE(KeyExists(token + "e"));
  EXPECT_EQ(calls.nLoads, 3);
  EXPECT_EQ(calls.nFrees, calls.nLoads) << "shlwapi.dll is released after each deletion";
  std::vector<std::string> shown;
  for (const auto& a : actions.actions) {
    EXPECT_EQ(a.action, ESystemAction::kServiceDeleted);
    EXPECT_TRUE(a.bDone);
    shown.push_back(a.name);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{token + "a", token + "b", token + "c"}));
}

// Every service name and every value of the nine auto-start keys, in each view.
std::set<std::string> AutoStartEntries() {
  std::set<std::string> out;
  pf::ScopedKey services;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServices.c_str(), 0, KEY_READ, services.put()) == ERROR_SUCCESS) {
    char name[512];
    for (DWORD i = 0; ::RegEnumKeyA(services.get(), i, name, sizeof(name)) == ERROR_SUCCESS; ++i)
      out.insert("service " + systest::UpperA(name));
  }
  for (const auto& [root, subKey] : kNineKeys) {
    for (const CViewKey& view : OpenKeyInEachView(root, subKey.c_str(), KEY_READ)) {
      char name[512];
      DWORD cch = sizeof(name);
      for (DWORD i = 0; (cch = sizeof(name), ::RegEnumValueA(view.key.get(), i, name, &cch, nullptr, nullptr, nullptr,
                                                             nullptr)) == ERROR_SUCCESS;
           ++i)
        out.insert(view.whereA + " | " + name);
    }
  }
  return out;
}

TEST_F(ServiceKeyTest, SystemEntriesSurviveShortSampleNames) {
  // The machine's own entries (Wine's services, its winemenubuilder value), and staged ones
  // as Windows writes them.
  const struct {
    const char* name;
    const char* imagePath;
  } services[] = {
      {"disk", "System32\\drivers\\disk.sys"},
      {"Ntfs", "\\SystemRoot\\System32\\Drivers\\Ntfs.sys"},
      {"Tcpip", "\\??\\C:\\Windows\\System32\\drivers\\tcpip.sys"},
      {"RpcSs", "C:\\Windows\\system32\\svchost.exe -k rpcss -p"},
      {"Spooler", "C:\\Windows\\System32\\spoolsv.exe"},
      {"WinDefend", "\"C:\\ProgramData\\Microsoft\\Windows Defender\\platform\\4.18.1-0\\MsMpEng.exe\""},
      {"WinDefend2", "\"C:\\Program Files\\Windows Defender\\MsMpEng.exe\""},
      {"Unquoted", "C:\\Program Files\\Vendor Tools\\agent.exe"},
  };
  for (const auto& service : services)
    ASSERT_TRUE(MakeServiceKey(token + service.name, service.imagePath));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, token + "SecurityHealth",
                         "%windir%\\system32\\SecurityHealthSystray.exe", REG_EXPAND_SZ));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, token + "SecurityHealth2",
                         "C:\\Windows\\system32\\SecurityHealthSystray.exe"));
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "OneDrive",
                         "\"C:\\Users\\u\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe\" /background"));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, token + "Audio",
                         "\"C:\\Program Files\\Realtek\\Audio\\HDA\\RtkNGUI64.exe\" -s"));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, token + "Java",
                         "C:\\Program Files\\Common Files\\Java\\Java Update\\jusched.exe"));
  const std::set<std::string> before = AutoStartEntries();
  ASSERT_GT(before.size(), std::size(services) + 5);
  for (const char* sample : {"C:\\W", "C:\\Program", "C:\\windows\\system32\\d", "C:\\Windows\\System32\\d", "C:\\d",
                             "C:\\m.exe", "C:\\u.wnry", "C:\\windows\\u.wnry"}) {
    systest::CActionView actions;
    cleaner.SetView(&actions);
    cleaner.ScanRegistryForFile(sample);
    for (const auto& a : actions.actions)
      ADD_FAILURE() << sample << " deleted " << a.where << " " << a.name;
  }
  cleaner.SetView(nullptr);
  EXPECT_EQ(AutoStartEntries(), before);
}

TEST_F(ServiceKeyTest, WormEntriesNamingTheSampleAreDeleted) {
  const std::string folder = "C:\\ProgramData\\" + token;
  const std::string tasksche = folder + "\\tasksche.exe";
  ASSERT_TRUE(MakeServiceKey(token, "cmd.exe /c \"" + tasksche + "\""));
  ASSERT_TRUE(MakeServiceKey(token + "mssecsvc", "C:\\WINDOWS\\" + token + "mssecsvc.exe -m security"));
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token, "\"" + tasksche + "\""));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, token, "cmd.exe /c \"" + systest::UpperA(tasksche) + "\""));
  cleaner.ScanRegistryForFile(tasksche.c_str());
  EXPECT_FALSE(KeyExists(token));
  EXPECT_TRUE(values.Deleted(0)) << "starts with the quoted path";
  EXPECT_TRUE(values.Deleted(1)) << "names the file in the name pass";
  EXPECT_TRUE(KeyExists(token + "mssecsvc"));
  cleaner.ScanRegistryForFile(("c:\\windows\\" + token + "mssecsvc.exe").c_str());
  EXPECT_FALSE(KeyExists(token + "mssecsvc"));
}

TEST_F(ServiceKeyTest, ServiceMadeThroughTheManagerIsDeleted) {
  pf::ScopedService manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(manager);
  const std::string name = token + "scm";
  const std::string binary = "cmd.exe /c \"" + path + "\"";
  pf::ScopedService service(::CreateServiceA(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                             binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(service);
  made.push_back(name);
  cleaner.ScanRegistryForFile(path.c_str());
  EXPECT_FALSE(KeyExists(name));
  ::DeleteService(service.get());
}

class RunKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(0); }
  void TearDown() override { g_bStop = 0; }
  test::CRecordingView view;
  CScanRun run{view};
  systest::CRecordingProcessList processList;
  CSystemCleaner cleaner{run, processList};
  CStagedValues values;
  test::CTempDir dir;
};

TEST_F(RunKeyTest, CleanRunKeysDeletesTheWormValuesOnly) {
  const struct {
    const char* name;
    bool bDeleted;
  } cases[] = {
      {"AVServe", true},
      {"avserve.exe", true},
      {"SkyNetAV", true},
      {"lsasss.exe", true},
      {"LSASSSvc", true},
      {"AVSER", false},
      {"Sky", false},
      {"AVSERX", false},
      {"xAVSERVE", false},
      // Three in a row: none is skipped.
      {"AVSERV1", true},
      {"AVSERV2", true},
      {"AVSERV3", true},
  };
  for (const auto& c : cases)
    ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, c.name, "C:\\x.exe"));
  cleaner.CleanRunKeys();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(values.Deleted(i), cases[i].bDeleted) << cases[i].name;
  EXPECT_TRUE(view.rows.empty());
}

TEST_F(RunKeyTest, CheckRunKeyTargetsReadsBothViews) {
  const std::string infected = dir.Write("target.exe", samples::MakeSignatureImage(1));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, "TASKMAN", infected, REG_SZ, k32));
  cleaner.CheckRunKeyTargets();
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[0], infected);
}

TEST_F(RunKeyTest, CheckRunKeyTargetsReportsInfectedTargets) {
  const std::string infected = dir.Write("target.exe", samples::MakeSignatureImage(2));
  const std::string clean = dir.Write("clean.exe", samples::MakeCleanImage());
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, "TaskMan", infected));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, "MESSNGER", clean));
  cleaner.CheckRunKeyTargets();
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[0], infected);
  EXPECT_EQ(view.rows[0].cells[1], "ransom.wanacry.a");
  EXPECT_EQ(view.rows[0].cells[2], "发现病毒");
  EXPECT_EQ(g_nVirusCount, 1);
  EXPECT_FALSE(values.Deleted(0)) << "the check changes nothing";
}

TEST_F(RunKeyTest, TargetsAreReadByTheWholeMarkerName) {
  const std::string infected = dir.Write("target.exe", samples::MakeSignatureImage(4));
  // TaskBar qualifies by its first four letters but names the value TASKMAN, absent here.
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, "TaskBar", infected));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, "Messages", "\"" + infected + "\""));
  cleaner.CheckRunKeyTargets();
  EXPECT_TRUE(view.rows.empty());
  // With TASKMAN present it is examined once for each qualifying name.
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, "TASKMAN", infected));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, "MESSNGER", "\"" + infected + "\""));
  cleaner.CheckRunKeyTargets();
  EXPECT_EQ(view.rows.size(), 2u) << "quoted data names no file that can be opened";
}

TEST(RunKeyViewTest, WormValuesOfBothViewsAreDeletedAndShown) {
  ResetRunState(0);
  systest::CActionView actions;
  CScanRun run{actions};
  systest::CRecordingProcessList processList;
  CSystemCleaner cleaner{run, processList};
  CStagedValues values;
  // As the worm writes it: a 32-bit program's value, here through reg.exe's 32-bit view.
  const std::string worm = "SkyNet" + systest::UniqueToken("x");
  ASSERT_EQ(systest::RunReg("add \"HKLM\\" + kRun + "\" /v " + worm + " /d C:\\x.exe /f /reg:32"), 0);
  values.Track(HKEY_LOCAL_MACHINE, kRun, worm, k32);
  ASSERT_FALSE(CStagedValues::Exists(HKEY_LOCAL_MACHINE, kRun, worm, k64));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, "AVServe", "C:\\x.exe", REG_SZ, k64));
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, kRun, "AVSER", "C:\\x.exe", REG_SZ, k32));
  cleaner.CleanRunKeys();
  EXPECT_TRUE(values.Deleted(0));
  EXPECT_TRUE(values.Deleted(1));
  EXPECT_FALSE(values.Deleted(2));
  ASSERT_EQ(actions.actions.size(), 2u);
  EXPECT_EQ(actions.actions[0].name, "AVServe");
  EXPECT_EQ(actions.actions[1].name, worm);
  EXPECT_NE(systest::UpperA(actions.actions[1].where).find("\\WOW6432NODE\\"), std::string::npos)
      << actions.actions[1].where;
  for (const auto& a : actions.actions) {
    EXPECT_EQ(a.action, ESystemAction::kRunValueDeleted);
    EXPECT_TRUE(a.bDone);
    EXPECT_EQ(a.sysError, 0);
  }
}

} // namespace
} // namespace sk
