// Disposal of matched files: the aside and replacement names, neutralisation, and the
// copy-and-schedule path for files that stay in place. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "tests/common/run_fixture.h"
#include "tests/common/test_support.h"

namespace sk {
namespace {

using test::CTempDir;

using DisposalTest = test::CRunTest<1>;

#ifdef _WIN32
// The restart-time moves the system holds: (source, destination) pairs, destination empty
// for a deletion, each with the prefix the system gives it stripped.
std::vector<std::pair<std::string, std::string>> PendingMoves() {
  std::vector<std::pair<std::string, std::string>> out;
  HKEY key;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
    return out;
  DWORD size = 0;
  std::vector<char> data;
  if (::RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size + 2);
    ::RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                       &size);
  }
  ::RegCloseKey(key);
  std::vector<std::string> strings;
  for (std::size_t i = 0; i < size;) {
    std::string one(data.data() + i);
    i += one.size() + 1;
    for (const char* prefix : {"!\\??\\", "\\??\\"})
      if (one.rfind(prefix, 0) == 0)
        one = one.substr(std::strlen(prefix));
    strings.push_back(one);
  }
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2)
    out.emplace_back(strings[i], strings[i + 1]);
  return out;
}
#endif

TEST(DisposalNames, AsideAndReplacementNames) {
  char aside[pf::kMaxPathChars + 6];
  char replacement[pf::kMaxPathChars + 1];
  ASSERT_TRUE(MakeAsideName("C:\\a\\sample.exe", aside));
  EXPECT_STREQ(aside, "C:\\a\\sample.exe.~ak");
  ASSERT_TRUE(MakeReplacementName("C:\\a\\sample.exe", replacement));
  EXPECT_STREQ(replacement, "C:\\a\\sample.ZOQ");
  ASSERT_TRUE(MakeReplacementName("C:\\a\\b", replacement));
  EXPECT_STREQ(replacement, "C:\\ZOQ");
  EXPECT_FALSE(MakeReplacementName("abc", replacement));
  EXPECT_FALSE(MakeAsideName(std::string(300, 'a').c_str(), aside));
}

TEST(DisposalNames, FreeNamesKeepTheirFormsWithoutALengthLimit) {
  // Every aside form ends in ".~ak", so the walk passes over it.
  EXPECT_EQ(AsideName("C:\\a\\s.exe", 0), "C:\\a\\s.exe.~ak");
  EXPECT_EQ(AsideName("C:\\a\\s.exe", 2), "C:\\a\\s.exe.2.~ak");
  EXPECT_EQ(ReplacementName("C:\\a\\s.exe", 0), "C:\\a\\s.ZOQ");
  EXPECT_EQ(ReplacementName("C:\\a\\s.exe", 3), "C:\\a\\s.ZOQ3");
  EXPECT_EQ(ReplacementName("abc", 0), "");
  const std::string deep = "/" + std::string(5000, 'd') + "/file.bin";
  EXPECT_EQ(ReplacementName(deep, 0), deep.substr(0, deep.size() - 3) + "ZOQ");
#ifndef _WIN32
  // Names are UTF-8 here: three characters go, not three bytes.
  EXPECT_EQ(ReplacementName("/d/그림파일", 0), "/d/그ZOQ");
  EXPECT_EQ(ReplacementName("/d/a.\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 0), "/d/aZOQ");
#endif
}

TEST(StreamReads, EachReadGivesTheBytesAtItsOffsetWhateverCameBefore) {
  // A read that begins where the previous one ended may be made at the file pointer; every
  // other read and every write leaves the pointer somewhere the stream does not follow.
  CTempDir dir;
  samples::Bytes bytes(4096);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  const std::string path = dir.Write("pattern.bin", bytes);
  struct CStep {
    uint64_t offset;
    std::size_t n;
    const char* write; // written at the offset instead of a read (a stream opened to write)
  };
  const CStep kReads[] = {{0, 64, nullptr},    {64, 64, nullptr},   {1024, 100, nullptr}, {1124, 50, nullptr},
                          {0, 2000, nullptr},  {2000, 10, nullptr}, {4090, 100, nullptr}, {4096, 10, nullptr},
                          {4096, 10, nullptr}, {3, 5, nullptr}};
  const CStep kWrites[] = {{0, 10, nullptr},   {10, 1, "Q"},       {10, 4, nullptr}, {0, 4096, nullptr},
                           {4096, 8, nullptr}, {0, 4, "WXYZ"},     {0, 8, nullptr},  {8, 8, nullptr},
                           {100, 4, "abcd"},   {104, 16, nullptr}, {96, 8, nullptr}};
  for (const auto& [mode, steps, count] :
       {std::make_tuple(pf::CStream::EMode::kRead, kReads, std::size(kReads)),
        std::make_tuple(pf::CStream::EMode::kReadWrite, kWrites, std::size(kWrites))}) {
    samples::Bytes want = bytes;
    pf::CStream stream;
    ASSERT_TRUE(stream.Open(path.c_str(), mode));
    for (std::size_t k = 0; k < count; ++k) {
      const CStep& step = steps[k];
      SCOPED_TRACE(testing::Message() << "step " << k << " at " << step.offset);
      if (step.write) {
        ASSERT_TRUE(stream.WriteAt(step.offset, step.write, step.n));
        std::memcpy(want.data() + step.offset, step.write, step.n);
        continue;
      }
      std::vector<uint8_t> got(step.n, 0xEE);
      const std::size_t expected =
          step.offset >= want.size() ? 0 : std::min<std::size_t>(step.n, want.size() - step.offset);
      ASSERT_EQ(stream.ReadAt(step.offset, got.data(), step.n), expected);
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected),
                             want.begin() + static_cast<std::ptrdiff_t>(step.offset)));
    }
    EXPECT_EQ(stream.ReadError(), 0) << "the end of the file is no error";
  }
}

TEST_F(DisposalTest, NeutraliseLeavesAnEmptyFolderAndNoAsideFile) {
  const std::string path = dir.Write("a/sample.exe", samples::MakeSignatureImage(2));
  pf::CStream file;
  ASSERT_TRUE(file.Open(path.c_str(), pf::CStream::EMode::kReadWrite));
  EXPECT_TRUE(run.NeutraliseFile(path.c_str(), file));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(test::IsFolder(path));
  EXPECT_FALSE(test::IsFile(path + ".~ak"));
  EXPECT_EQ(test::Snapshot(path).size(), 0u);
}

TEST_F(DisposalTest, NeutraliseNeverTouchesAFileThatHasTheAsideNameAlready) {
  // An unrelated file has the aside name: the match is moved aside under another name,
  // and the unrelated file keeps its name and contents.
  const std::string path = dir.Write("a/sample.exe", samples::MakeSignatureImage(2));
  const std::string unrelated = dir.Write("a/sample.exe.~ak", {'o', 'l', 'd'});
  pf::CStream file;
  ASSERT_TRUE(file.Open(path.c_str(), pf::CStream::EMode::kReadWrite));
  EXPECT_TRUE(run.NeutraliseFile(path.c_str(), file));
  EXPECT_TRUE(test::IsFolder(path));
  samples::Bytes bytes;
  ASSERT_TRUE(test::ReadAll(unrelated, bytes));
  EXPECT_EQ(bytes, (samples::Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(test::IsFile(AsideName(path, 1))) << "what it moved aside it deleted";
}

TEST_F(DisposalTest, NeutraliseWithEveryAsideNameTakenChangesNothing) {
  const std::string path = dir.Write("a/sample.exe", samples::MakeSignatureImage(2));
  test::BlockAsideNames(path);
  pf::CStream file;
  ASSERT_TRUE(file.Open(path.c_str(), pf::CStream::EMode::kReadWrite));
  EXPECT_FALSE(run.NeutraliseFile(path.c_str(), file));
  EXPECT_TRUE(test::IsFile(path));
  EXPECT_TRUE(test::IsFolder(AsideName(path, 0)));
}

TEST_F(DisposalTest, CleanByReplacementNeutralisesTheCopy) {
  const std::string path = dir.Write("a/sample.exe", samples::MakeSignatureImage(4));
  const std::string copy = dir.Sub("a/sample.ZOQ");
  run.CleanByReplacement(path.c_str());
  EXPECT_TRUE(test::IsFolder(copy)) << "the matched copy is neutralised like any match";
  EXPECT_TRUE(test::IsFile(path)) << "the original waits for the restart";
#ifdef _WIN32
  EXPECT_EQ(g_bNeedReboot, 1);
  EXPECT_TRUE(view.notRemoved.empty());
#else
  // No restart-time moves here: the tool says so instead of promising a restart.
  EXPECT_EQ(g_bNeedReboot, 0);
  ASSERT_EQ(view.notRemoved.size(), 1u);
  EXPECT_EQ(view.notRemoved[0], path);
#endif
}

TEST_F(DisposalTest, CleanByReplacementNeverTouchesAFileThatHasTheReplacementName) {
  // An unrelated file has the replacement name: the copy is made under the next free name
  // and neutralised there; the unrelated file keeps its contents and stays a file.
  const std::string path = dir.Write("a/sample.exe", samples::MakeSignatureImage(2));
  const std::string unrelated = dir.Write("a/sample.ZOQ", {'m', 'i', 'n', 'e'});
  const int32_t code = run.CleanByReplacement(path.c_str());
  samples::Bytes bytes;
  ASSERT_TRUE(test::ReadAll(unrelated, bytes));
  EXPECT_EQ(bytes, (samples::Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(test::IsFolder(ReplacementName(path, 1)));
  EXPECT_TRUE(test::IsFile(path));
#ifdef _WIN32
  EXPECT_EQ(code, kCodeRestart);
#else
  EXPECT_EQ(code, kCodeNotRemoved);
  EXPECT_EQ(view.notRemoved, std::vector<std::string>{path});
#endif
}

TEST_F(DisposalTest, CleanByReplacementOfACleanCopyStopsAndLeavesNoCopy) {
  // The copy is the tool's own file, made just now: whatever its check says, it does not stay.
  const std::string path = dir.Write("a/clean.exe", samples::MakeCleanImage());
  EXPECT_EQ(run.CleanByReplacement(path.c_str()), kCodeNotRemoved);
  EXPECT_EQ(pf::GetFileAttributesA(dir.Sub("a/clean.ZOQ").c_str()), pf::kInvalidAttributes);
  EXPECT_TRUE(test::IsFile(path));
  EXPECT_EQ(g_bNeedReboot, 0);
  EXPECT_TRUE(view.notRemoved.empty());
}

TEST_F(DisposalTest, ACopyThatCannotBeNeutralisedIsNeverPutInTheOriginalsPlace) {
  // Folders hold every aside name of the copy, so the matched copy stays a file. It is as
  // infected as the original: it is deleted at once, and the original is deleted at the
  // restart; neither replaces the other.
  const std::string path = dir.Write("a/sample.exe", samples::MakeSignatureImage(2));
  const std::string copy = dir.Sub("a/sample.ZOQ");
  test::BlockAsideNames(copy);
  const int32_t code = run.CleanByReplacement(path.c_str());
  EXPECT_FALSE(test::IsFile(copy)) << "the infected copy is left behind";
  EXPECT_FALSE(test::IsFolder(copy));
  EXPECT_TRUE(test::IsFile(path));
#ifdef _WIN32
  EXPECT_EQ(code, kCodeRestart);
  EXPECT_EQ(g_bNeedReboot, 1);
  EXPECT_TRUE(view.notRemoved.empty());
  // The original is deleted at the restart, and nothing is moved onto its name.
  bool bOriginalDeleted = false;
  for (const auto& [from, to] : PendingMoves()) {
    EXPECT_NE(to, path) << "scheduled to be replaced by " << from;
    if (from == path && to.empty())
      bOriginalDeleted = true;
  }
  EXPECT_TRUE(bOriginalDeleted);
#else
  // No restart-time moves here: the original is reported as not removed.
  EXPECT_EQ(code, kCodeNotRemoved);
  EXPECT_EQ(g_bNeedReboot, 0);
  EXPECT_EQ(view.notRemoved, std::vector<std::string>{path});
#endif
}

} // namespace
} // namespace sk
