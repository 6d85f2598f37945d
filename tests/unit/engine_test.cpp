// The detection engine: the signature rows, near-misses, malformed headers, the ransom
// note rule, the stop flag and what a check may read. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <cstring>

#include "removal/detect/image_check.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/scan/texts.h"
#include "tests/common/run_fixture.h"
#include "tests/common/test_support.h"

namespace sk {
namespace {

using samples::Bytes;
using test::CTempDir;

using EngineTest = test::CRunTest<0>;

// Reads from memory and records every request, for the bounds and cost checks.
struct CMemoryReader {
  const Bytes& bytes;
  int nReads = 0;
  uint64_t nBytesAsked = 0;
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t n) {
    ++nReads;
    nBytesAsked += n;
    if (offset >= bytes.size())
      return 0;
    std::size_t got = std::min<uint64_t>(n, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, got);
    return got;
  }
};

CImageVerdict Inspect(const Bytes& bytes) {
  CMemoryReader reader{bytes};
  static CCheckScratch scratch;
  return InspectImage(reader, scratch);
}

TEST_F(EngineTest, EveryRowMatchesUnderItsOwnSlot) {
  for (int row = 1; row <= 4; ++row) {
    SCOPED_TRACE(row);
    const Bytes image = samples::MakeSignatureImage(row);
    CImageVerdict verdict = Inspect(image);
    EXPECT_EQ(verdict.eVerdict, EVerdict::kMatch);
    EXPECT_EQ(verdict.nSlot, row - 1);

    std::memset(g_szVirusName, 0, sizeof(g_szVirusName));
    const std::string path = dir.Write("row" + std::to_string(row) + ".exe", image);
    EXPECT_EQ(run.CheckFile(path.c_str(), 0), 1);
    EXPECT_STREQ(g_szVirusName, "ransom.wanacry.a");
  }
  // Row 3 sits more than 2.7 MB into the file.
  EXPECT_GT(samples::MakeSignatureImage(3).size(), 2785356u);
}

TEST_F(EngineTest, RowsTwoAndFourDifferOnlyInTheirLastValue) {
  Bytes image = samples::MakeSignatureImage(4);
  EXPECT_EQ(Inspect(image).nSlot, 3);
  // Put DING where XPAD was: the same image now matches slot 2.
  const std::size_t at = 0x200 + 12800 + 10444; // second section's raw data + offset
  ASSERT_EQ(std::memcmp(&image[at], "XPAD", 4), 0);
  std::memcpy(&image[at], "DING", 4);
  EXPECT_EQ(Inspect(image).nSlot, 1);
}

TEST_F(EngineTest, NearMissesAndOrdinaryFilesYieldZero) {
  struct Case {
    const char* name;
    Bytes bytes;
    int expected;
  };
  std::vector<Case> cases;
  for (int row = 1; row <= 4; ++row) {
    for (int skip = 0; skip < 3; ++skip) {
      cases.push_back({"near-miss", samples::MakeSignatureImage(row, skip), 0});
    }
  }
  cases.push_back({"clean image", samples::MakeCleanImage(), 0});
  cases.push_back({"zm image", samples::MakeSignatureImage(2, -1, true), 1});
  Bytes yz = samples::MakeSignatureImage(2);
  yz[0] = 'Y';
  cases.push_back({"neither MZ nor ZM", yz, 0});
  const char text[] = "MZ is not enough to be an image\n";
  cases.push_back({"text beginning MZ", Bytes(text, text + sizeof(text) - 1), 0});
  for (auto& m : samples::MalformedSamples())
    cases.push_back({"malformed", std::move(m.bytes), 0});

  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(index));
    const std::string path = dir.Write("case" + std::to_string(index++), c.bytes);
    EXPECT_EQ(run.CheckFile(path.c_str(), 0), c.expected);
    EXPECT_EQ(run.CheckFile(path.c_str(), 1), c.expected == 1 ? 1 : 0);
  }
}

TEST_F(EngineTest, MalformedShapesAndTheirVerdicts) {
  // Missing section headers read as zero: with no section at all the entry point maps to
  // offset 0 and nothing can match; 65535 declared headers are more than are read.
  for (const auto& m : samples::MalformedSamples()) {
    SCOPED_TRACE(m.relativePath);
    CImageVerdict v = Inspect(m.bytes);
    EXPECT_NE(v.eVerdict, EVerdict::kMatch);
  }
  Bytes ok = samples::MakeSignatureImage(2);
  Bytes limit = ok;
  limit[0x80 + 6] = 1561 & 0xFF;
  limit[0x80 + 7] = 1561 >> 8;
  EXPECT_EQ(Inspect(limit).eVerdict, EVerdict::kMatch) << "1561 headers are still read";
  limit[0x80 + 6] = 1562 & 0xFF;
  EXPECT_EQ(Inspect(limit).eVerdict, EVerdict::kNotImage);
}

TEST_F(EngineTest, ImageCutShortReadsAsIfZerosFollowed) {
  // Whatever the scratch held before, a file that ends early compares exactly as the same
  // bytes followed by zeros: nothing beyond the end is looked at, nothing stale is reused.
  const Bytes full = samples::MakeSignatureImage(2);
  const std::size_t raw0 = 0x200, raw1 = 0x200 + 12800;
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < 0x200 + 64; ++n)
    lengths.push_back(n);
  for (std::size_t word : {raw0 + 38, raw0 + 12365, raw1 + 10444}) {
    for (std::size_t n = word - 2; n <= word + 5; ++n)
      lengths.push_back(n);
  }
  CCheckScratch scratch;
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    Bytes cut(full.begin(), full.begin() + length);
    Bytes padded = cut;
    padded.resize(full.size(), 0);
    std::memset(&scratch, 0xA5, sizeof(scratch));
    CMemoryReader shortReader{cut};
    const CImageVerdict a = InspectImage(shortReader, scratch);
    std::memset(&scratch, 0x5A, sizeof(scratch));
    CMemoryReader paddedReader{padded};
    const CImageVerdict b = InspectImage(paddedReader, scratch);
    EXPECT_EQ(a.eVerdict, b.eVerdict);
    EXPECT_EQ(a.nSlot, b.nSlot);
    EXPECT_EQ(a.eVerdict == EVerdict::kMatch, length >= raw1 + 10448);
  }
}

TEST_F(EngineTest, MissingSectionHeadersReadAsZero) {
  // With no section header at all, the entry code and both raw-data offsets are 0: an
  // image that carries the row's values at those plain file offsets matches.
  Bytes b(0x4000, 0);
  b[0] = 'M';
  b[1] = 'Z';
  auto put = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0x3C, 0x80);
  std::memcpy(&b[0x80], "PE\0\0", 4);
  put(38, 0x5D89DB33);
  put(12365, 0xE4000003);
  put(10444, 0x44415058);
  CImageVerdict v = Inspect(b);
  EXPECT_EQ(v.eVerdict, EVerdict::kMatch);
  EXPECT_EQ(v.nSlot, 3);
}

TEST_F(EngineTest, CheckCostStaysWithinItsReads) {
  for (int row = 1; row <= 4; ++row) {
    const Bytes image = samples::MakeSignatureImage(row);
    CMemoryReader reader{image};
    CCheckScratch scratch;
    InspectImage(reader, scratch);
    // DOS header, PE headers, section table, the entry code's word (every row compares the
    // word at entry + 38), then 2 words per row examined.
    EXPECT_LE(reader.nReads, 4 + 2 * row);
    EXPECT_LE(reader.nBytesAsked, 64u + 248 + 40 * 2 + 4 + 8u * row);
  }
  const Bytes text(5000, 'x');
  CMemoryReader reader{text};
  CCheckScratch scratch;
  InspectImage(reader, scratch);
  EXPECT_EQ(reader.nReads, 1);
}

TEST(RvaToFileOffset, MapsThroughTheSectionTable) {
  auto header = [](Bytes& t, uint32_t vsize, uint32_t va, uint32_t rawSize, uint32_t raw) {
    Bytes h(40, 0);
    auto put = [&](int at, uint32_t v) {
      for (int i = 0; i < 4; ++i)
        h[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(8, vsize);
    put(12, va);
    put(16, rawSize);
    put(20, raw);
    t.insert(t.end(), h.begin(), h.end());
  };
  Bytes t;
  header(t, 0x500, 0x1000, 0x600, 0x400);
  header(t, 0, 0x2000, 0x200, 0xA00); // no virtual size: the raw size counts
  struct Case {
    uint32_t rva, expected;
  } const cases[] = {
      {0x1000, 0x400},                                                 // start of the first section
      {0x14FF, 0x8FF},                                                 // its last byte by virtual size
      {0x2000, 0xA00},                                                 // the second, sized by its raw data
      {0x21FF, 0xBFF},          {0x1500, 0xA00 + (0x1500u - 0x2000u)}, // in no section: the last header's formula
      {0x3000, 0xA00 + 0x1000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RvaToFileOffset(t.data(), 2, c.rva), c.expected) << std::hex << c.rva;
  EXPECT_EQ(RvaToFileOffset(t.data(), 0, 0x1234), 0u);
}

TEST_F(EngineTest, RansomNoteIsDeletedByItsOwnNameInEveryModeAndReported) {
  struct Case {
    const char* name;
    bool bNote;
  } const cases[] = {
      {"Desktop/@WanaDecryptor@.bmp", true},
      {"a/@WANADECRYPTOR@.BMP", true},
      {"x@WanaDecryptor@.bmp.exe", true},
      {"x@@WanaDecryptor@.bmp", true}, // the match starts at a later '@'
      {"@WanaDecryptor@@.bmp", false},
      {"@WanaDecryptor@.bm", false}, // the name ends inside it
      // Only the file's own name counts: the folders above it do not.
      {"@wanadecryptor@.bmp/inside.txt", false},
      {"@WanaDecryptor@.bmp backup/thesis.docx", false},
  };
  for (int mode = 0; mode <= 1; ++mode) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
      view.notes.clear();
      view.rows.clear();
      g_nListRow = 0;
      const std::string path = dir.Write(c.name, {'B', 'M'});
      EXPECT_EQ(run.CheckFile(path.c_str(), mode), 0);
      EXPECT_EQ(test::IsFile(path), !c.bNote);
      if (c.bNote) {
        EXPECT_EQ(view.notes, std::vector<std::string>{path + " deleted"});
        // The window's row for it, which counts neither as a finding nor as cleaned.
        ASSERT_EQ(view.rows.size(), 1u);
        EXPECT_EQ(view.rows[0].cells[0], path);
        EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kNoteDeleted));
      } else {
        EXPECT_TRUE(view.notes.empty());
        EXPECT_TRUE(view.rows.empty());
      }
    }
  }
  EXPECT_EQ(g_nVirusCount, 0);
  EXPECT_EQ(g_nCleanCount, 0);

  // A stop request keeps every other file closed but still removes the note.
  g_bStop = 1;
  const std::string note = dir.Write("b/@WanaDecryptor@.bmp", {'B', 'M'});
  const std::string image = dir.Write("b/row2.exe", samples::MakeSignatureImage(2));
  EXPECT_EQ(run.CheckFile(note.c_str(), 0), 0);
  EXPECT_FALSE(test::IsFile(note));
  EXPECT_EQ(run.CheckFile(image.c_str(), 0), 0);
  EXPECT_EQ(run.ScanFile(image.c_str(), 1), 0);
  EXPECT_TRUE(test::IsFile(image));
}

TEST_F(EngineTest, RansomNoteThatCannotBeDeletedIsReportedSo) {
  // A folder of a note's name cannot be deleted as a file.
  const std::string folder = dir.MakeFolder("@WanaDecryptor@.bmp");
  EXPECT_EQ(run.CheckFile(folder.c_str(), 1), 0);
  EXPECT_TRUE(test::IsFolder(folder));
  EXPECT_EQ(view.notes, std::vector<std::string>{folder + " not-deleted"});
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kNoteNotDeleted));
}

// The window's rows of a key the key search found: its file, or, when no file could hold
// it, the image of the process that still does.
TEST(KeyRows, AKeyFileAndAKeyNotSavedHaveTheirOwnCells) {
  test::CRecordingView view;
  CResult saved;
  saved.eKind = EResultKind::kKey;
  saved.pathA = "C:\\w\\00000000.dky";
  saved.eCode = kCodeCleaned;
  CResult unsaved = saved;
  unsaved.pathA = "C:\\w\\tasksche.exe";
  unsaved.eCode = kCodeNotRemoved;
  unsaved.nRow = 1;
  ASSERT_TRUE(view.ShowResult(saved));
  ASSERT_TRUE(view.ShowResult(unsaved));
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0].cells[0], saved.pathA);
  EXPECT_EQ(view.rows[0].cells[1], test::Utf8(kKeyRowName));
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kKeyRowRecovered));
  EXPECT_EQ(view.rows[1].cells[0], unsaved.pathA);
  EXPECT_EQ(view.rows[1].cells[1], test::Utf8(kKeyRowName));
  EXPECT_EQ(view.rows[1].cells[2], test::Utf8(kKeyRowNotSaved));
}

TEST_F(EngineTest, FilesThatCannotBeOpenedYieldMinusOne) {
  EXPECT_EQ(run.CheckFile(dir.Sub("missing.exe").c_str(), 0), -1);
  const std::string folder = dir.MakeFolder("a-folder");
  EXPECT_EQ(run.CheckFile(folder.c_str(), 0), -1);
  EXPECT_EQ(run.CheckFile(folder.c_str(), 1), -1);
  EXPECT_EQ(run.ScanFile("", 0), 0);
  EXPECT_EQ(run.ScanFile("", 1), 0);
}

TEST_F(EngineTest, PathsTooLongForTheSystemAreNeverCut) {
  // A 300-character path whose first 259 characters name a real infected file: the check
  // must not act on that shorter file.
  std::string path = dir.Path();
  path += pf::kPathSep;
  while (path.size() < 259)
    path += 'a';
  ASSERT_TRUE(samples::WriteBytes(path, samples::MakeSignatureImage(2)));
  std::string longer = path + std::string(41, 'b');
  EXPECT_EQ(run.CheckFile(longer.c_str(), 0), -1);
  EXPECT_EQ(run.ScanFile(longer.c_str(), 1), -1);
}

TEST_F(EngineTest, ScanModeLeavesEveryFileAsItWas) {
  for (int row = 1; row <= 4; ++row)
    dir.Write("r" + std::to_string(row) + ".exe", samples::MakeSignatureImage(row));
  dir.Write("t.txt", {'h', 'i'});
  const std::string ro = dir.Write("readonly.exe", samples::MakeSignatureImage(2));
  pf::SetFileAttributesA(ro.c_str(), pf::kAttrReadOnly);
  const auto before = test::Snapshot(dir.Path());
  for (const char* name : {"r1.exe", "r2.exe", "r3.exe", "r4.exe", "t.txt", "readonly.exe"}) {
    run.ScanFile(dir.Sub(name).c_str(), 0);
  }
  EXPECT_EQ(test::Snapshot(dir.Path()), before);
}

TEST_F(EngineTest, CleanModeTurnsAMatchIntoAFolderAndRestoresOthers) {
  const std::string infected = dir.Write("a/sample.exe", samples::MakeSignatureImage(4));
  pf::SetFileAttributesA(infected.c_str(), pf::kAttrReadOnly);
  EXPECT_EQ(run.ScanFile(infected.c_str(), 1), 1);
  EXPECT_TRUE(test::IsFolder(infected));
  EXPECT_FALSE(test::IsFile(infected + ".~ak"));
  EXPECT_EQ(g_bNeedReboot, 0);

  const std::string clean = dir.Write("a/clean.exe", samples::MakeCleanImage());
  const std::string near = dir.Write("a/near.exe", samples::MakeSignatureImage(2, 1));
  pf::SetFileAttributesA(near.c_str(), pf::kAttrReadOnly);
  const auto before = test::Snapshot(dir.Sub("a"));
  EXPECT_EQ(run.ScanFile(clean.c_str(), 1), 0);
  EXPECT_EQ(run.ScanFile(near.c_str(), 1), 0);
  EXPECT_EQ(test::Snapshot(dir.Sub("a")), before);
  EXPECT_EQ(pf::GetFileAttributesA(near.c_str()) & pf::kAttrReadOnly, pf::kAttrReadOnly);
}

struct CRecordingRegistry final : IRegistryCleaner {
  std::vector<std::string> calls;
  std::vector<bool> wasFile;
  void ScanRegistryForFile(const char* pathA) override {
    calls.push_back(pathA);
    wasFile.push_back(test::IsFile(pathA));
  }
};

TEST_F(EngineTest, RegistryScanRunsOncePerCleanMatchBeforeTheFileIsNeutralised) {
  CRecordingRegistry registry;
  run.SetRegistryCleaner(&registry);
  const std::string infected = dir.Write("i.exe", samples::MakeSignatureImage(2));
  const std::string clean = dir.Write("c.exe", samples::MakeSignatureImage(2, 0));
  EXPECT_EQ(run.ScanFile(infected.c_str(), 0), 1);
  EXPECT_EQ(run.ScanFile(clean.c_str(), 1), 0);
  EXPECT_TRUE(registry.calls.empty()) << "never in scan mode, never without a match";
  EXPECT_EQ(run.ScanFile(infected.c_str(), 1), 1);
  EXPECT_EQ(registry.calls, std::vector<std::string>{infected});
  EXPECT_EQ(registry.wasFile, std::vector<bool>{true});
  run.SetRegistryCleaner(nullptr);
}

} // namespace
} // namespace sk
