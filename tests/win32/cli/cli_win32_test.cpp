// sweepkit-scan.exe as a Windows administrator runs it, under Wine: every name is reached
// and reported in UTF-8, however long its path, and scan and clean keep their rules.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cli/console_view.h"
#include "cli/match_store.h"
#include "platform/platform.h"
#include "platform/win32/nt_files.h"
#include "platform/win32/path_change_hook.h"
#include "platform/win32/scoped.h"
#include "removal/scan/parallel_walk.h"
#include "removal/scan/run_state.h"
#include "removal/system/system.h"
#include "tests/common/test_support.h"
#include "tests/common/win32_process.h"
#include "tests/unit/json_reader.h"
#include "tests/win32/core/win32_support.h"
#include "tests/win32/system/system_test_util.h"

namespace sk {
namespace {

// This suite's own files have names the ANSI code page cannot hold: it reaches them as
// the scanner does.
const bool g_bWide = (pf::UseUtf8WidePaths(), true);

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty())
    return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

struct Result {
  int status = -1;
  std::string out;
  std::vector<test::JsonValue> records;
};

// Runs sweepkit-scan.exe with UTF-8 arguments through the wide command line; standard
// output is read, standard error goes to NUL, standard input is a pipe that carries `input`.
Result RunScan(const std::vector<std::string>& args, const std::string& input = "") {
  Result r;
  std::wstring line = L"\"" + test::ProgramFolderW() + L"sweepkit-scan.exe\"";
  for (const std::string& a : args)
    line += L" \"" + Wide(a) + L"\"";
  r.status = test::RunPipedW(line, input, r.out);
  if (r.status == -1)
    return r;
  std::size_t from = 0;
  while (from < r.out.size()) {
    std::size_t end = r.out.find('\n', from);
    if (end == std::string::npos)
      end = r.out.size();
    std::string record = r.out.substr(from, end - from);
    if (!record.empty() && record.back() == '\r')
      record.pop_back();
    from = end + 1;
    if (record.empty() || record[0] != '{')
      continue;
    test::JsonValue v;
    std::string error;
    EXPECT_TRUE(test::CJsonReader::Parse(record, v, error)) << error << ": " << record;
    r.records.push_back(std::move(v));
  }
  return r;
}

std::vector<test::JsonValue> Records(const Result& r, const char* kind) {
  std::vector<test::JsonValue> out;
  for (const test::JsonValue& v : r.records)
    if (v["record"].text == kind)
      out.push_back(v);
  return out;
}

bool WriteFile(const std::string& path, const samples::Bytes& bytes) {
  pf::CStream file;
  return file.Open(path.c_str(), pf::CStream::EMode::kWriteCreate) && file.Write(bytes.data(), bytes.size());
}

bool ReadFile(const std::string& path, samples::Bytes& out) {
  pf::CStream file;
  if (!file.Open(path.c_str(), pf::CStream::EMode::kRead))
    return false;
  uint8_t chunk[4096];
  std::size_t got;
  while ((got = file.ReadAt(out.size(), chunk, sizeof(chunk))) > 0)
    out.insert(out.end(), chunk, chunk + got);
  return true;
}

TEST(Win32Cli, NamesOfEveryScriptAndLongPathsInScanAndClean) {
  ASSERT_TRUE(g_bWide);
  test::CTempDir dir;
  const std::string korean = dir.MakeFolder("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"); // 한국어
  std::string deep = dir.Path();
  for (int i = 0; i < 6; ++i) {
    deep += "\\" + std::string(50, static_cast<char>('a' + i));
    ASSERT_TRUE(pf::CreateDirectoryA(deep.c_str())) << deep.size();
  }
  const std::vector<std::string> infected = {
      korean + "\\\xF0\x9F\x98\x80stra\xC3\x9F"
               "e.exe",                                                                      // 😀straße.exe
      dir.Path() + "\\\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.exe", // Ελληνικά.exe
      deep + "\\\xEB\x8B\xA4\xEC\x9D\x8C.exe",                                               // 다음.exe
  };
  ASSERT_GT(infected.back().size(), 300u);
  for (std::size_t i = 0; i < infected.size(); ++i)
    ASSERT_TRUE(WriteFile(infected[i], samples::MakeSignatureImage(static_cast<int>(i) + 1))) << infected[i];
  const std::string clean = korean + "\\\xEC\x9D\xBD\xEA\xB8\xB0.txt"; // 읽기.txt
  ASSERT_TRUE(WriteFile(clean, {'r', 'e', 'a', 'd'}));
  std::vector<std::string> expected = infected;
  std::sort(expected.begin(), expected.end());

  const auto before = test::Snapshot(dir.Path());
  Result scan = RunScan({"--json", dir.Path()});
  EXPECT_EQ(scan.status, 1) << scan.out;
  std::vector<std::string> found;
  for (const test::JsonValue& f : Records(scan, "finding")) {
    found.push_back(f["path"].text);
    EXPECT_EQ(f["result"].text, "found");
    EXPECT_FALSE(f.Has("path_bytes")) << "Windows names are UTF-8";
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected) << scan.out;
  ASSERT_FALSE(scan.records.empty());
  EXPECT_EQ(scan.records.back()["files"].number, 4) << scan.out;
  EXPECT_EQ(scan.records.back()["errors"].number, 0) << scan.out;
  EXPECT_EQ(test::Snapshot(dir.Path()), before) << "a scan changes nothing";

  Result cleaned = RunScan({"--json", "--clean", dir.Path()});
  EXPECT_EQ(cleaned.status, 1) << cleaned.out;
  const auto rows = Records(cleaned, "finding");
  EXPECT_EQ(rows.size(), infected.size()) << cleaned.out;
  for (const test::JsonValue& f : rows)
    EXPECT_EQ(f["result"].text, "cleaned") << f["path"].text;
  for (const std::string& path : infected)
    EXPECT_TRUE(test::IsFolder(path)) << path;
  samples::Bytes bytes;
  ASSERT_TRUE(ReadFile(clean, bytes));
  EXPECT_EQ(bytes, (samples::Bytes{'r', 'e', 'a', 'd'}));
}

TEST(Win32Cli, TheSingleFileAndTheTextReportInUtf8) {
  test::CTempDir dir;
  const std::string file = dir.Path() + "\\\xE6\x96\x87\xE4\xBB\xB6.exe"; // 文件.exe
  ASSERT_TRUE(WriteFile(file, samples::MakeSignatureImage(2)));
  // Forward slashes from a script are taken as separators.
  std::string slashed = file;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const Result r = RunScan({"--lang", "en", slashed});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(file + "\transom.wanacry.a\tfound"), std::string::npos) << r.out;
}

TEST(Win32Cli, FileListsInUtf16OfBothOrdersAndThroughAPipe) {
  test::CTempDir dir;
  const std::string folder = dir.MakeFolder("\xE6\x96\x87\xF0\x9F\x98\x80"); // 文😀
  const std::string sample = folder + "\\a.exe";
  ASSERT_TRUE(WriteFile(sample, samples::MakeSignatureImage(1)));
  const std::wstring line = Wide(folder) + L"\r\n";
  samples::Bytes le = {0xFF, 0xFE}, be = {0xFE, 0xFF};
  for (wchar_t c : line) {
    le.push_back(static_cast<uint8_t>(c)), le.push_back(static_cast<uint8_t>(c >> 8));
    be.push_back(static_cast<uint8_t>(c >> 8)), be.push_back(static_cast<uint8_t>(c));
  }
  const std::string leList = dir.Path() + "\\le.txt", beList = dir.Path() + "\\be.txt";
  ASSERT_TRUE(WriteFile(leList, le));
  ASSERT_TRUE(WriteFile(beList, be));
  const Result runs[] = {RunScan({"--json", "--file-list", leList}), RunScan({"--json", "--file-list", beList}),
                         RunScan({"--json", "--file-list", "-"}, folder + "\r\n")};
  for (const Result& r : runs) {
    EXPECT_EQ(r.status, 1) << r.out;
    const auto found = Records(r, "finding");
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_EQ(found[0]["path"].text, sample);
    EXPECT_TRUE(Records(r, "error").empty()) << r.out;
  }
  // A folder is no list; nothing is walked in its place, not even every drive.
  const Result folderList = RunScan({"--json", "--file-list", folder});
  EXPECT_EQ(folderList.status, 2) << folderList.out;
  ASSERT_EQ(Records(folderList, "error").size(), 1u) << folderList.out;
  EXPECT_EQ(Records(folderList, "error")[0]["error"].text, "file_list");
  EXPECT_TRUE(Records(folderList, "finding").empty()) << folderList.out;
  ASSERT_FALSE(folderList.records.empty());
  EXPECT_EQ(folderList.records.back()["targets"].number, 0) << folderList.out;
}

TEST(Win32Cli, AHeldFileIsNotRemovedWithItsReasonAndNothingWaitsForTheRestart) {
  // Its owner holds it open sharing only reading: it cannot be moved, so it is reported not
  // removed, with the system's reason, and no name in the user's folder is left for the
  // restart (where a link put in the folder's place would send the removal elsewhere).
  test::CTempDir dir;
  const std::string path = dir.Path() + "\\held.exe";
  ASSERT_TRUE(WriteFile(path, samples::MakeSignatureImage(3)));
  test::CFileHolder holder(path, true);
  ASSERT_TRUE(holder.Holding());
  const Result r = RunScan({"--json", "--lang", "en", "--clean", dir.Path()});
  const auto findings = Records(r, "finding");
  ASSERT_EQ(findings.size(), 1u) << r.out;
  EXPECT_EQ(findings[0]["result"].text, "not_removed") << r.out;
  EXPECT_EQ(findings[0]["code"].number, 3);
  ASSERT_FALSE(r.records.empty());
  const test::JsonValue& summary = r.records.back();
  EXPECT_EQ(summary["errors"].number, 1) << "the reason, told as an error of its own";
  EXPECT_EQ(summary["restart"].number, 0);
  EXPECT_FALSE(summary["reboot_required"].b);
  EXPECT_TRUE(test::IsFile(path));
  EXPECT_FALSE(test::RestartListNamesInside(dir.Path()));
}

TEST(Win32Cli, ALogNameThatIsASecondNameOrAFolderIsRefusedAndNothingIsWritten) {
  test::CTempDir dir;
  const std::string target = dir.MakeFolder("t");
  ASSERT_TRUE(WriteFile(target + "\\a.exe", samples::MakeSignatureImage(1)));
  const std::string victim = dir.Path() + "\\victim.dll";
  ASSERT_TRUE(WriteFile(victim, samples::Bytes{'v'}));
  const std::string second = dir.Path() + "\\second.log";
  ASSERT_TRUE(::CreateHardLinkW(Wide(second).c_str(), Wide(victim).c_str(), nullptr));
  const std::string folder = dir.MakeFolder("folder.log");
  for (const std::string& log : {second, folder}) {
    SCOPED_TRACE(log);
    const Result r = RunScan({"--log", log, target});
    EXPECT_EQ(r.status, 2) << r.out;
  }
  samples::Bytes bytes;
  ASSERT_TRUE(ReadFile(victim, bytes));
  EXPECT_EQ(bytes, samples::Bytes{'v'});
  // A log of its own is still appended to.
  const std::string own = dir.Path() + "\\own.log";
  EXPECT_EQ(RunScan({"--log", own, target}).status, 1);
  EXPECT_EQ(RunScan({"--log", own, target}).status, 1);
  samples::Bytes text;
  ASSERT_TRUE(ReadFile(own, text));
  const std::string logged(text.begin(), text.end());
  EXPECT_NE(logged.find("# sweepkit-scan "), logged.rfind("# sweepkit-scan ")) << logged;
}

TEST(Win32Cli, ARestoreMakesItsFileInTheHeldFolderAndNeverReplacesAnEntry) {
  test::CTempDir dir;
  const samples::Bytes image = samples::MakeSignatureImage(3);
  const std::string target = dir.MakeFolder("t");
  ASSERT_TRUE(WriteFile(target + "\\a.exe", image));
  const std::string q = dir.Path() + "\\quarantine";
  const Result r = RunScan({"--json", "--clean", "--quarantine", q, target});
  const std::vector<test::JsonValue> kept = Records(r, "quarantine");
  ASSERT_EQ(kept.size(), 1u) << r.out;
  const std::string id = kept[0]["id"].text;

  const std::string back = dir.Path() + "\\back.exe";
  const Result restored = RunScan({"--json", "--restore", id, "--quarantine", q, "--to", back});
  EXPECT_EQ(restored.status, 0) << restored.out;
  samples::Bytes bytes;
  ASSERT_TRUE(ReadFile(back, bytes));
  EXPECT_EQ(bytes, image);
  EXPECT_FALSE(test::IsFile(back + ".~skr")) << "the temporary is the restored file itself";
  pf::ScopedFile made(
      ::CreateFileW(Wide(back).c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(pf::OnlyAdministratorsCanChange(made.get()));
  made.reset();

  // An entry at the destination, or at the temporary's name, is never replaced.
  const Result again = RunScan({"--json", "--restore", id, "--quarantine", q, "--to", back});
  EXPECT_EQ(again.status, 2) << again.out;
  const std::string other = dir.Path() + "\\other.exe";
  ASSERT_TRUE(WriteFile(other + ".~skr", samples::Bytes{'u'}));
  const Result taken = RunScan({"--json", "--restore", id, "--quarantine", q, "--to", other});
  EXPECT_EQ(taken.status, 2) << taken.out;
  EXPECT_FALSE(test::IsFile(other));
  samples::Bytes left;
  ASSERT_TRUE(ReadFile(other + ".~skr", left));
  EXPECT_EQ(left, samples::Bytes{'u'});
  // A destination folder that does not exist makes nothing.
  EXPECT_EQ(RunScan({"--json", "--restore", id, "--quarantine", q, "--to", dir.Path() + "\\none\\x.exe"}).status, 2);
}

TEST(Win32Cli, AQuarantineFolderOthersMayChangeIsRefused) {
  test::CTempDir dir;
  // A quarantine folder that everyone may change is refused before anything is cleaned, and
  // nothing is written into it.
  const std::string open = dir.MakeFolder("open-q");
  PSECURITY_DESCRIPTOR pSd = nullptr;
  ASSERT_TRUE(
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &pSd, nullptr));
  pf::ScopedLocal sd(pSd);
  BOOL bPresent = FALSE, bDefaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(pSd, &bPresent, &dacl, &bDefaulted));
  std::wstring openW = Wide(open);
  ASSERT_EQ(
      ::SetNamedSecurityInfoW(openW.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
      static_cast<DWORD>(ERROR_SUCCESS));
  pf::ScopedFile held(::CreateFileW(openW.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(held.valid());
  if (pf::OnlyAdministratorsCanChange(held.get()))
    GTEST_SKIP() << "this system keeps no access list given to a folder";
  held.reset();
  const std::string target = dir.MakeFolder("t");
  const std::string match = target + "\\a.exe";
  ASSERT_TRUE(WriteFile(match, samples::MakeSignatureImage(1)));
  const Result r = RunScan({"--json", "--clean", "--quarantine", open, target});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(Records(r, "finding").empty()) << r.out;
  EXPECT_TRUE(test::IsFile(match));
  // One made by the clean is ours alone.
  const std::string made = dir.Path() + "\\made-q";
  const Result kept = RunScan({"--json", "--clean", "--quarantine", made, target});
  EXPECT_EQ(Records(kept, "finding").size(), 1u) << kept.out;
  pf::ScopedFile madeHandle(::CreateFileW(Wide(made).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  EXPECT_TRUE(pf::OnlyAdministratorsCanChange(madeHandle.get()));
  pf::CFolder listing;
  ASSERT_TRUE(listing.Open(open.c_str()));
  pf::CFolderEntry entry;
  EXPECT_FALSE(listing.Next(entry)) << entry.name;
}

TEST(Win32Cli, AnInfectedProcessIsReportedOncePerRun) {
  test::CTempDir dir;
  const std::string image = dir.Sub("proc\\infected.exe");
  ASSERT_TRUE(systest::PlaceDummy(image, true));
  systest::CDummyProcess dummy(image);
  ASSERT_TRUE(dummy.Started());
  const std::string empty = dir.MakeFolder("walk");
  // Scan mode: the memory check sees it; the report names it once.
  const Result r = RunScan({"--json", empty});
  EXPECT_EQ(r.status, 1) << r.out;
  std::size_t rows = 0;
  std::string upper = image;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  for (const test::JsonValue& p : Records(r, "process")) {
    std::string seen = p["image"].text;
    std::transform(seen.begin(), seen.end(), seen.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    if (seen == upper) {
      ++rows;
      EXPECT_EQ(p["result"].text, "found");
    }
  }
  EXPECT_EQ(rows, 1u) << r.out;
  EXPECT_TRUE(dummy.Running()) << "a scan ends no process";
}

// The ids of the running processes whose image path is `pathA` (case aside).
std::vector<DWORD> ProcessesOf(const std::string& pathA) {
  CProcessArray table;
  BuildProcessTable(table);
  std::vector<DWORD> ids;
  for (const auto& e : table)
    if (e && ::lstrcmpiA(e->m_szImagePath, pathA.c_str()) == 0)
      ids.push_back(e->m_dwProcessId);
  return ids;
}

TEST(Win32Cli, TheCleanNeverStartsAMatchedExplorerAgain) {
  // A user's matching EXPLORER.EXE, held open sharing reading only so that it can be checked
  // but not moved: the clean ends it and leaves it, and starts no program from its folder.
  test::CTempDir dir;
  const std::string image = dir.Sub("u\\x\\EXPLORER.EXE");
  ASSERT_TRUE(systest::PlaceDummy(image, true));
  test::CFileHolder holder(image, true);
  ASSERT_TRUE(holder.Holding());
  systest::CDummyProcess dummy(image);
  ASSERT_TRUE(dummy.Started());
  const std::string shell = SystemShellPathA();
  const std::vector<DWORD> shellsBefore = ProcessesOf(shell);
  const Result r = RunScan({"--json", "--clean", dir.MakeFolder("walk")});
  EXPECT_EQ(dummy.WaitExitCode(), 1u) << r.out;
  ::Sleep(500);
  EXPECT_TRUE(ProcessesOf(image).empty()) << "the matched program was started again";
  // A system shell this run started (none ran) is ended here, by its id.
  for (DWORD id : ProcessesOf(shell)) {
    if (std::find(shellsBefore.begin(), shellsBefore.end(), id) != shellsBefore.end())
      continue;
    pf::ScopedHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, id));
    if (process)
      ::TerminateProcess(process.get(), 0);
  }
  EXPECT_TRUE(test::IsFile(image));
}

// Both passes of a console clean in this process, with `between` run after the first.
cli::CTotals CleanInProcess(const std::string& root, const std::function<void()>& between) {
  ResetRunState(0);
  g_bStop = 0;
  cli::CViewOptions options;
  options.bQuiet = true;
  cli::CConsoleView view(options);
  cli::CMatchStore store(false, 64);
  view.SetMatchStore(&store);
  view.SetCollecting(true);
  CRunOptions walk;
  walk.bExamineAll = true;
  walk.pMatchSink = &store;
  view.Totals().nFiles = WalkRoots({root}, 0, 1, view, nullptr, walk).nFiles;
  view.SetCollecting(false);
  view.SetMatchStore(nullptr);
  std::vector<cli::CMatch> matches = store.TakeMatches();
  between();
  // The clean changes nothing by name: every change goes through the match's handle.
  static std::vector<std::string> s_byName;
  s_byName.clear();
  pf::SetPathChangeHook(
      [](const char* whatA, const char* pathA) { s_byName.push_back(std::string(whatA) + " " + pathA); });
  cli::CleanMatches(matches, view, nullptr, "");
  pf::SetPathChangeHook(nullptr);
  EXPECT_TRUE(s_byName.empty()) << s_byName.front();
  return view.Totals();
}

TEST(Win32Cli, TheCleanActsOnlyOnTheFileTheFirstPassMatched) {
  // Between the passes the match is replaced by another matching file (a new file ID on the
  // same volume): it is left alone and reported changed. Untouched, it is cleaned.
  test::CTempDir dir;
  const std::string a = dir.Path() + "\\a.exe", spare = dir.Path() + "\\spare";
  const samples::Bytes other = samples::MakeSignatureImage(4);
  ASSERT_TRUE(WriteFile(a, samples::MakeSignatureImage(2)));
  cli::CTotals t = CleanInProcess(dir.Path(), [&] {
    ASSERT_TRUE(WriteFile(spare, other));
    ASSERT_TRUE(::MoveFileExW(Wide(spare).c_str(), Wide(a).c_str(), MOVEFILE_REPLACE_EXISTING));
  });
  EXPECT_EQ(t.nChanged, 1);
  EXPECT_EQ(t.nCleaned, 0);
  samples::Bytes bytes;
  ASSERT_TRUE(ReadFile(a, bytes));
  EXPECT_EQ(bytes, other);

  t = CleanInProcess(dir.Path(), [] {});
  EXPECT_EQ(t.nChanged, 0);
  EXPECT_EQ(t.nCleaned, 1);
  EXPECT_TRUE(test::IsFolder(a));

  // A quarantine copy is made anew: an existing name is never written over.
  pf::CStream file;
  ASSERT_TRUE(file.Open(spare.c_str(), pf::CStream::EMode::kCreateNew));
  file.Close();
  EXPECT_FALSE(file.Open(spare.c_str(), pf::CStream::EMode::kCreateNew));
}

// The 8.3 short form of an existing file's path, through the ANSI call (the suite's own
// conversion is UTF-8); empty when the system made none.
std::string ShortPath(const std::string& path) {
  char buffer[MAX_PATH];
  const DWORD got = ::GetShortPathNameA(path.c_str(), buffer, sizeof(buffer));
  return got == 0 || got >= sizeof(buffer) ? std::string() : std::string(buffer, got);
}

TEST(Win32Cli, TheLiveCleanCountsItsRegistryChangesAndMatchesShortNames) {
  // A Run value and a service image path that name the sample by its short name go with the
  // one that names its long path; another folder's file of that short name stays. Each
  // deletion is a registry change of the summary, as the offline clean counts them.
  test::CTempDir dir;
  const std::string token = systest::UniqueToken("sklive");
  const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string kServices = "SYSTEM\\CurrentControlSet\\Services\\";
  for (const char* lang : {"json", "en"}) {
    SCOPED_TRACE(lang);
    const std::string sample = dir.Path() + "\\long sample name " + lang + ".exe";
    ASSERT_TRUE(WriteFile(sample, samples::MakeSignatureImage(1)));
    const std::string shortPath = ShortPath(sample);
    ASSERT_FALSE(shortPath.empty());
    ASSERT_NE(shortPath, sample);
    const std::string shortName = shortPath.substr(shortPath.rfind('\\') + 1);
    systest::CStagedValues values;
    ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "long", "\"" + sample + "\" /s"));
    ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "short", shortPath + " /s"));
    ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, kRun, token + "other", "C:\\other\\" + shortName));
    const std::string service = token + lang;
    ASSERT_EQ(::RegSetKeyValueA(HKEY_LOCAL_MACHINE, (kServices + service).c_str(), "ImagePath", REG_EXPAND_SZ,
                                ("cmd.exe /c " + shortPath).c_str(), static_cast<DWORD>(shortPath.size() + 12)),
              ERROR_SUCCESS);

    const bool bJson = std::string(lang) == "json";
    const Result r = RunScan(bJson ? std::vector<std::string>{"--clean", "--json", dir.Path()}
                                   : std::vector<std::string>{"--clean", "--lang", "en", dir.Path()});
    pf::ScopedKey key;
    const bool bServiceLeft =
        ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kServices + service).c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    key.reset();
    if (bServiceLeft)
      ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kServices + service).c_str());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(values.Deleted(0)) << r.out;
    EXPECT_TRUE(values.Deleted(1)) << shortPath << "\n" << r.out;
    EXPECT_FALSE(values.Deleted(2)) << r.out;
    EXPECT_FALSE(bServiceLeft) << r.out;
    if (bJson) {
      int64_t nChanges = 0;
      for (const test::JsonValue& v : Records(r, "system"))
        nChanges += v["done"].b && v["action"].text != "service_stopped";
      EXPECT_GE(nChanges, 3);
      ASSERT_FALSE(Records(r, "summary").empty()) << r.out;
      EXPECT_EQ(Records(r, "summary").back()["registry_changes"].text, std::to_string(nChanges)) << r.out;
    } else {
      // Text: three changes of this run (the other values of the machine are not ours).
      const std::size_t at = r.out.find("\nRegistry changes: ");
      ASSERT_NE(at, std::string::npos) << r.out;
      EXPECT_GE(std::stoi(r.out.substr(at + 19)), 3) << r.out;
    }
  }
}

TEST(Win32Cli, NamesAsListedAndAFolderLinkedToItselfWithVerbose) {
  // "evil.exe " and "tasksche.exe." are reported and cleaned as themselves beside a clean
  // "evil.exe"; the two links of a folder to itself are passed over and named with --verbose.
  test::CTempDir dir;
  const std::string folder = dir.MakeFolder("t");
  const std::wstring exact = L"\\\\?\\" + Wide(folder);
  const auto write = [&](const wchar_t* name, const samples::Bytes& bytes) {
    pf::ScopedFile out(
        ::CreateFileW((exact + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    DWORD written = 0;
    return out.valid() && ::WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  };
  ASSERT_TRUE(write(L"evil.exe ", samples::MakeSignatureImage(2)));
  ASSERT_TRUE(write(L"tasksche.exe.", samples::MakeSignatureImage(4)));
  ASSERT_TRUE(write(L"evil.exe", samples::MakeCleanImage()));
  test::CLinuxSelfLink a(folder, "a"), b(folder, "b");
  ASSERT_TRUE(a.Valid() && b.Valid());

  for (const char* mode : {"--verbose", "--clean"}) {
    SCOPED_TRACE(mode);
    const Result r = RunScan({"--json", "--verbose", mode, folder});
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<std::string> found, skipped;
    for (const test::JsonValue& f : Records(r, "finding")) {
      found.push_back(f["path"].text);
      EXPECT_EQ(f["result"].text, std::string(mode) == "--clean" ? "cleaned" : "found") << f["path"].text;
    }
    for (const test::JsonValue& k : Records(r, "skipped"))
      skipped.push_back(k["path"].text + " " + k["reason"].text);
    std::sort(found.begin(), found.end());
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(found, (std::vector<std::string>{folder + "\\evil.exe ", folder + "\\tasksche.exe."})) << r.out;
    EXPECT_EQ(skipped, (std::vector<std::string>{folder + "\\a not_a_file", folder + "\\b not_a_file"})) << r.out;
    ASSERT_FALSE(r.records.empty());
    EXPECT_EQ(r.records.back()["files"].number, 3) << r.out;
    EXPECT_EQ(r.records.back()["errors"].number, 0) << r.out;
  }
  samples::Bytes bytes;
  ASSERT_TRUE(ReadFile(folder + "\\evil.exe", bytes));
  EXPECT_EQ(bytes, samples::MakeCleanImage()) << "the clean file beside them is untouched";
  for (const wchar_t* name : {L"evil.exe ", L"tasksche.exe."}) {
    const DWORD attributes = ::GetFileAttributesW((exact + L"\\" + name).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    ::RemoveDirectoryW((exact + L"\\" + name).c_str());
  }
}

TEST(Win32Cli, NestedTargetsAreWalkedOnce) {
  // A folder, a folder inside it and a file inside that, each named as a target: every file
  // is examined and reported once.
  test::CTempDir dir;
  const std::string top = dir.MakeFolder("t");
  const std::string sub = dir.MakeFolder("t\\sub");
  ASSERT_TRUE(WriteFile(sub + "\\a.exe", samples::MakeSignatureImage(2)));
  const Result r = RunScan({"--json", top, sub, sub + "\\", sub + "\\a.exe"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(Records(r, "finding").size(), 1u) << r.out;
  ASSERT_FALSE(r.records.empty());
  EXPECT_EQ(r.records.back()["files"].number, 1) << r.out;
}

// A stand-in encryptor runs, infected, beside its public key: scan and clean search it for
// the victim's key before anything else, write the key file, and report the search as it
// came out, in JSON and in text; the exit code stays that of the findings.
// The records of one kind about one process.
std::vector<test::JsonValue> RecordsOfProcess(const Result& r, const char* kind, DWORD pid) {
  std::vector<test::JsonValue> out;
  for (const test::JsonValue& record : Records(r, kind))
    if (record["pid"].number == static_cast<double>(pid))
      out.push_back(record);
  return out;
}

// The infected stand-in for the encryptor, run as work\\tasksche.exe until it has written its
// public key there; ended when the test is over.
class CRunningStandIn {
 public:
  explicit CRunningStandIn(const std::string& work) : m_image(work + "\\tasksche.exe") {
    if (!::CopyFileW((test::ProgramFolderW() + L"sk-standin-infected.exe").c_str(), Wide(m_image).c_str(), FALSE))
      return;
    std::wstring line = L"\"" + Wide(m_image) + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return;
    m_process.reset(pi.hProcess);
    m_thread.reset(pi.hThread);
    m_pid = pi.dwProcessId;
    const std::string pky = work + "\\00000000.pky";
    for (int i = 0; i < 300 && !test::IsFile(pky); ++i)
      ::Sleep(50);
    ::Sleep(100);
    m_bReady = test::IsFile(pky);
  }
  ~CRunningStandIn() {
    if (m_process)
      ::TerminateProcess(m_process.get(), 0);
  }
  bool Ready() const { return m_bReady; }
  const std::string& Image() const { return m_image; }
  DWORD Pid() const { return m_pid; }
  HANDLE Process() const { return m_process.get(); }

 private:
  std::string m_image;
  pf::ScopedHandle m_process, m_thread;
  DWORD m_pid = 0;
  bool m_bReady = false;
};

TEST(Win32Cli, KeySearchComesFirstAndIsReportedInBothForms) {
  test::CTempDir dir;
  const std::string work = dir.MakeFolder("work");
  const CRunningStandIn standIn(work);
  ASSERT_TRUE(standIn.Ready());
  const std::string& image = standIn.Image();
  const std::string pky = work + "\\00000000.pky", dky = work + "\\00000000.dky";

  const Result scan = RunScan({"--json", work});
  EXPECT_EQ(scan.status, 1) << scan.out;
  const std::vector<test::JsonValue> searches = Records(scan, "key_search");
  ASSERT_EQ(searches.size(), 1u) << scan.out;
  const test::JsonValue& k = searches[0];
  EXPECT_EQ(k["pid"].number, static_cast<double>(standIn.Pid()));
  EXPECT_EQ(k["image"].text, image);
  EXPECT_EQ(k["public_key"].text, pky);
  EXPECT_EQ(k["result"].text, "recovered");
  EXPECT_EQ(k["private_key"].text, dky);
  EXPECT_GT(k["bytes_searched"].number, 0);
  EXPECT_TRUE(k.Has("seconds"));
  EXPECT_TRUE(test::IsFile(dky));
  std::size_t keyAt = 0, processAt = 0;
  for (std::size_t i = 0; i < scan.records.size(); ++i) {
    if (scan.records[i]["record"].text == "key_search")
      keyAt = i;
    if (scan.records[i]["record"].text == "process")
      processAt = i;
  }
  EXPECT_LT(keyAt, processAt) << scan.out;
  EXPECT_EQ(scan.records.back()["keys_recovered"].number, 1) << scan.out;

  const Result text = RunScan({"--lang", "en", work});
  EXPECT_NE(
      text.out.find("key search [pid " + std::to_string(standIn.Pid()) + "] " + image + "\tkey recovered: " + dky),
      std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Keys recovered: 1"), std::string::npos) << text.out;

  // A clean searches every process it would end: under Wine the desktop's explorer.exe (in
  // system32, which the clean ends) too, whenever it runs.
  const Result clean = RunScan({"--json", "--clean", work});
  const std::vector<test::JsonValue> again = RecordsOfProcess(clean, "key_search", standIn.Pid());
  ASSERT_EQ(again.size(), 1u) << clean.out;
  EXPECT_EQ(again[0]["result"].text, "recovered");
  EXPECT_EQ(again[0]["private_key"].text, dky) << "the file that holds the key already";
  EXPECT_EQ(::WaitForSingleObject(standIn.Process(), 10000), WAIT_OBJECT_0) << "then the memory check ended it";
}

// Every name the key could be written at is taken (by folders): the key lives only in the
// process, so the clean does not end it, and says so in both forms.
TEST(Win32Cli, ACleanLeavesRunningAProcessWhoseKeyNoFileCouldHold) {
  test::CTempDir dir;
  const std::string work = dir.MakeFolder("work");
  ASSERT_TRUE(::CreateDirectoryA((work + "\\00000000.dky").c_str(), nullptr));
  for (int n = 1; n < 100; ++n)
    ASSERT_TRUE(::CreateDirectoryA((work + "\\00000000-" + std::to_string(n) + ".dky").c_str(), nullptr));
  const CRunningStandIn standIn(work);
  ASSERT_TRUE(standIn.Ready());

  const Result clean = RunScan({"--json", "--clean", work});
  const std::vector<test::JsonValue> searches = RecordsOfProcess(clean, "key_search", standIn.Pid());
  ASSERT_EQ(searches.size(), 1u) << clean.out;
  EXPECT_EQ(searches[0]["result"].text, "recovered");
  EXPECT_TRUE(searches[0].Has("private_key") && searches[0]["private_key"].eType == test::JsonValue::EType::kNull)
      << clean.out;
  EXPECT_TRUE(searches[0]["kept_running"].b) << clean.out;
  EXPECT_EQ(::WaitForSingleObject(standIn.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "it still holds the key";

  const Result text = RunScan({"--lang", "en", "--clean", work});
  EXPECT_NE(text.out.find("the key could not be written"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("the process is left running, so that the key in its memory is not lost"), std::string::npos)
      << text.out;
  EXPECT_EQ(::WaitForSingleObject(standIn.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

} // namespace
} // namespace sk
