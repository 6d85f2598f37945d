// sweepkit-scan's recovery runs on real trees: --find-key over memory images, --decrypt,
// --restore-originals, each with its records, its exit status, and what it must never touch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/sha256.h"
#include "recovery/key_blob.h"
#include "tests/common/shell.h"
#include "tests/common/test_support.h"
#include "tests/unit/json_reader.h"
#include "tools/recovery_fixture/fixture.h"

namespace {

using sk::fixture::Bytes;
using sk::recovery::CRsaPrivateKey;
using sk::test::JsonValue;
using sk::test::Quote;

struct Result {
  int status = -1;
  std::string out, err;
  std::vector<JsonValue> records;
  std::vector<JsonValue> Of(const char* kind) const {
    std::vector<JsonValue> v;
    for (const JsonValue& r : records)
      if (r["record"].text == kind)
        v.push_back(r);
    return v;
  }
  const JsonValue& Summary() const {
    static const JsonValue kNone;
    return records.empty() ? kNone : records.back();
  }
};

// Runs the scanner with --json; every line must be one JSON object.
Result RunScan(const std::vector<std::string>& args, bool bJson = true) {
  sk::test::CTempDir io;
  std::string command = std::string("LANG=C ") + SK_SCAN_EXE + (bJson ? " --json" : "");
  for (const std::string& a : args)
    command += " " + Quote(a);
  command += " </dev/null 2>" + Quote(io.Sub("err"));
  Result r;
  r.out = sk::test::Capture(command, &r.status, sk::test::EStderr::kAsGiven);
  std::ifstream in(io.Sub("err"));
  std::stringstream s;
  s << in.rdbuf();
  r.err = s.str();
  if (bJson) {
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      JsonValue v;
      std::string error;
      EXPECT_TRUE(sk::test::CJsonReader::Parse(line, v, error)) << error << ": " << line;
      r.records.push_back(std::move(v));
    }
  }
  return r;
}

const CRsaPrivateKey& Victim() {
  static CRsaPrivateKey key = [] {
    CRsaPrivateKey k;
    EXPECT_TRUE(sk::fixture::MakeVictimKey(&k));
    return k;
  }();
  return key;
}

Bytes Read(const std::string& path) {
  Bytes b;
  sk::test::ReadAll(path, b);
  return b;
}

// An image of pseudo-random bytes with `prime` at `at` (none when at is npos).
Bytes Image(std::size_t size, std::size_t at, const std::array<uint8_t, 128>& prime) {
  Bytes image = sk::fixture::PseudoRandom(size, static_cast<uint32_t>(size));
  if (at != std::string::npos)
    std::memcpy(image.data() + at, prime.data(), 128);
  return image;
}

} // namespace

TEST(CliFindKey, APrimeAnywhereInAnImageGivesTheKeyBesideItsPublicKey) {
  const CRsaPrivateKey& key = Victim();
  const Bytes expected = sk::recovery::PrivateKeyBlob(key);
  struct Case {
    const char* what;
    std::size_t size, at;
  } cases[] = {{"an odd offset", 3 << 20, 1234567}, {"the very end", 1 << 20, (1 << 20) - 128}, {"the start", 4096, 0}};
  for (const Case& c : cases) {
    sk::test::CTempDir dir;
    dir.Write("disk/ProgramData/xyz/00000000.pky", sk::recovery::PublicKeyBlob(key.pub));
    const std::string image = dir.Write("memory.raw", Image(c.size, c.at, key.prime1));
    Result r = RunScan({"--find-key", image, dir.Sub("disk")});
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    auto searches = r.Of("key_search");
    ASSERT_EQ(searches.size(), 1u) << c.what;
    EXPECT_EQ(searches[0]["result"].text, "recovered");
    EXPECT_EQ(searches[0]["offset"].number, static_cast<double>(c.at));
    EXPECT_EQ(searches[0]["bytes_searched"].number, static_cast<double>(c.size));
    EXPECT_EQ(searches[0]["private_key"].text, dir.Sub("disk/ProgramData/xyz/00000000.dky"));
    EXPECT_TRUE(Read(dir.Sub("disk/ProgramData/xyz/00000000.dky")) == expected) << c.what;
    struct stat st;
    ASSERT_EQ(::stat(dir.Sub("disk/ProgramData/xyz/00000000.dky").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(r.Summary()["recovered"].number, 1);
  }
}

TEST(CliFindKey, NothingFoundAndErrorsHaveTheirOwnStatus) {
  const CRsaPrivateKey& key = Victim();
  sk::test::CTempDir dir;
  const std::string pky = dir.Write("keys/00000000.pky", sk::recovery::PublicKeyBlob(key.pub));
  const std::string empty = dir.Write("empty.raw", Image(1 << 20, std::string::npos, key.prime1));
  Bytes shortBlob = sk::recovery::PublicKeyBlob(key.pub);
  shortBlob.pop_back();
  const std::string bad = dir.Write("bad/00000000.pky", shortBlob);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* why;
  } cases[] = {
      {{"--find-key", empty, "--public-key", pky}, 1, "an image without the prime"},
      {{"--find-key", dir.Sub("missing.raw"), "--public-key", pky}, 2, "an image that is not there"},
      {{"--find-key", empty, "--public-key", bad}, 2, "a .pky that is not a public key blob"},
      {{"--find-key", empty, dir.Sub("bad")}, 2, "only a broken .pky under the folder"},
      {{"--find-key", empty}, 2, "no public key at all"},
      {{"--find-key", empty, "--public-key", pky, "--key-out", pky}, 2, "--key-out names a file"},
      {{"--find-key", "--public-key", pky}, 2, "no image"},
      {{"--decrypt", dir.Path(), "--clean"}, 2, "a recovery run with --clean"},
      {{"--decrypt", dir.Path(), "--public-key", pky}, 2, "an option of another run"},
      {{"--decrypt", dir.Path(), "--log", dir.Sub("log")}, 2, "a log, which the recovery runs do not keep"},
      {{"--find-key", empty, pky}, 1, "the public key named among the images"},
  };
  for (const Case& c : cases) {
    Result r = RunScan(c.args);
    EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.out << r.err;
  }
  EXPECT_FALSE(sk::test::IsFile(dir.Sub("keys/00000000.dky")));
  EXPECT_EQ(Read(pky), sk::recovery::PublicKeyBlob(key.pub)) << "--key-out never writes over a file";
}

TEST(CliFindKey, AKeyFileThereIsNeverWrittenOver) {
  const CRsaPrivateKey& key = Victim();
  const Bytes expected = sk::recovery::PrivateKeyBlob(key);
  sk::test::CTempDir dir;
  dir.Write("w/00000000.pky", sk::recovery::PublicKeyBlob(key.pub));
  const Bytes other = {'n', 'o', 't', ' ', 'a', ' ', 'k', 'e', 'y'};
  dir.Write("w/00000000.dky", other);
  const std::string image = dir.Write("m.raw", Image(8192, 4097, key.prime2));
  // A link at the next name, to a file outside: not followed, not written through.
  const std::string outside = dir.Write("outside", {'x'});
  ASSERT_EQ(::symlink(outside.c_str(), dir.Sub("w/00000000-1.dky").c_str()), 0);
  Result r = RunScan({"--find-key", image, dir.Sub("w")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read(dir.Sub("w/00000000.dky")), other);
  EXPECT_EQ(Read(outside), Bytes{'x'});
  EXPECT_TRUE(Read(dir.Sub("w/00000000-2.dky")) == expected);
  ASSERT_EQ(r.Of("key_search").size(), 1u);
  EXPECT_EQ(r.Of("key_search")[0]["private_key"].text, dir.Sub("w/00000000-2.dky"));

  // Run again: the key is there already, nothing more is written.
  Result again = RunScan({"--find-key", image, dir.Sub("w")});
  EXPECT_EQ(again.status, 0);
  ASSERT_EQ(again.Of("key_search").size(), 1u);
  EXPECT_FALSE(again.Of("key_search")[0]["written"].b);
  EXPECT_FALSE(sk::test::IsFile(dir.Sub("w/00000000-3.dky")));
}

namespace {

struct CDisk {
  sk::test::CTempDir dir;
  std::vector<std::pair<std::string, Bytes>> files; // original path, bytes
  CDisk() {
    const CRsaPrivateKey& key = Victim();
    dir.Write("disk/ProgramData/w/00000000.pky", sk::recovery::PublicKeyBlob(key.pub));
    std::size_t i = 0;
    for (std::size_t size : {1u, 15u, 16u, 17u, 4096u, (1u << 20) + 3}) {
      const std::string path = "disk/Users/u/Documents/file" + std::to_string(i++) + ".dat";
      Bytes plain = sk::fixture::PseudoRandom(size, static_cast<uint32_t>(size + 11));
      dir.Write(path + ".WNCRY", sk::fixture::EncryptLikeTheWorm(key.pub, plain));
      files.emplace_back(dir.Sub(path), plain);
    }
  }
  std::string Dky() const { return dir.Sub("disk/ProgramData/w/00000000.dky"); }
  void WriteKey() const { dir.Write("disk/ProgramData/w/00000000.dky", sk::recovery::PrivateKeyBlob(Victim())); }
};

} // namespace

TEST(CliDecrypt, EveryFileComesBackByteForByteWithItsRecord) {
  CDisk disk;
  disk.WriteKey();
  Result r = RunScan({"--decrypt", "--threads", "3", disk.dir.Sub("disk")});
  EXPECT_EQ(r.status, 0) << r.err;
  auto decrypted = r.Of("decrypted");
  ASSERT_EQ(decrypted.size(), disk.files.size());
  for (const auto& [path, plain] : disk.files) {
    EXPECT_TRUE(Read(path) == plain) << path;
    EXPECT_TRUE(sk::test::IsFile(path + ".WNCRY")) << "kept";
    bool bRecorded = false;
    for (const JsonValue& d : decrypted)
      if (d["to"].text == path) {
        bRecorded = true;
        EXPECT_EQ(d["path"].text, path + ".WNCRY");
        EXPECT_EQ(d["size"].number, static_cast<double>(plain.size()));
        EXPECT_EQ(d["sha256"].text, sk::cli::Sha256Hex(plain.data(), plain.size()));
        EXPECT_EQ(d["key"].text, disk.Dky());
      }
    EXPECT_TRUE(bRecorded) << path;
  }
  EXPECT_EQ(r.Summary()["encrypted"].number, static_cast<double>(disk.files.size()));
  EXPECT_EQ(r.Summary()["decrypted"].number, static_cast<double>(disk.files.size()));

  // Once more: every name is taken now, nothing is written over.
  Result again = RunScan({"--decrypt", disk.dir.Sub("disk")});
  EXPECT_EQ(again.status, 1);
  for (const JsonValue& n : again.Of("not_decrypted"))
    EXPECT_EQ(n["reason"].text, "name_taken");
  EXPECT_EQ(again.Of("not_decrypted").size(), disk.files.size());
}

TEST(CliDecrypt, WhatCannotBeDecryptedIsSaidAndLeftAlone) {
  CDisk disk;
  CRsaPrivateKey other;
  ASSERT_TRUE(sk::fixture::MakeVictimKey(&other));
  const std::string wrongKey = disk.dir.Write("elsewhere/other.dky", sk::recovery::PrivateKeyBlob(other));
  // Without any key, and with a key that is not the victim's: no matching key.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--decrypt", disk.dir.Sub("disk")},
        std::vector<std::string>{"--decrypt", "--key", wrongKey, disk.dir.Sub("disk")}}) {
    Result r = RunScan(args);
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(r.Of("not_decrypted").size(), disk.files.size());
    for (const JsonValue& n : r.Of("not_decrypted"))
      EXPECT_EQ(n["reason"].text, "no_matching_key");
  }
  for (const auto& [path, plain] : disk.files)
    EXPECT_FALSE(sk::test::IsFile(path));

  // A truncated file, a file with more data than its size, a demo file, a key that is no key.
  disk.WriteKey();
  const Bytes whole = sk::fixture::EncryptLikeTheWorm(Victim().pub, Bytes(100, 7));
  disk.dir.Write("odd/cut.txt.WNCRY", Bytes(whole.begin(), whole.end() - 1));
  Bytes longer = whole;
  longer.resize(whole.size() + 32);
  disk.dir.Write("odd/long.txt.WNCRY", longer);
  disk.dir.Write("odd/demo.txt.WNCYR", sk::fixture::EncryptLikeTheWorm(other.pub, Bytes(100, 7)));
  disk.dir.Write("odd/00000000.dky", Bytes(1172, 0));
  Result r = RunScan({"--decrypt", "--key", disk.Dky(), disk.dir.Sub("odd")});
  EXPECT_EQ(r.status, 1) << r.err;
  std::map<std::string, std::string> reasons;
  for (const JsonValue& n : r.Of("not_decrypted"))
    reasons[n["path"].text] = n["reason"].text;
  EXPECT_EQ(reasons[disk.dir.Sub("odd/cut.txt.WNCRY")], "truncated");
  EXPECT_EQ(reasons[disk.dir.Sub("odd/long.txt.WNCRY")], "not_supported");
  EXPECT_EQ(reasons[disk.dir.Sub("odd/demo.txt.WNCYR")], "demo_file");
  for (const char* name : {"odd/cut.txt", "odd/long.txt", "odd/demo.txt"})
    EXPECT_FALSE(sk::test::IsFile(disk.dir.Sub(name))) << name;

  // A --key that is not a private key blob, or one whose numbers do not work, is an error
  // before anything is done; the same key twice is taken once.
  Bytes broken = sk::recovery::PrivateKeyBlob(Victim());
  broken[20 + 256] ^= 0x02; // prime1
  const std::string brokenKey = disk.dir.Write("elsewhere/broken.dky", broken);
  for (const std::string& badKey : {disk.dir.Sub("odd/00000000.dky"), brokenKey}) {
    Result bad = RunScan({"--decrypt", "--key", badKey, disk.dir.Sub("disk")});
    EXPECT_EQ(bad.status, 2) << badKey;
    EXPECT_TRUE(bad.Of("decrypted").empty());
  }
  Result twice = RunScan({"--decrypt", "--key", disk.Dky(), "--key", disk.Dky(), disk.dir.Sub("disk")});
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(twice.Of("decrypted").size(), disk.files.size());
}

TEST(CliDecrypt, RemoveEncryptedOnlyAfterTheOriginalIsWhole) {
  CDisk disk;
  disk.WriteKey();
  // One original's name is a link to a file outside the tree: it is kept, not followed.
  const std::string outside = disk.dir.Write("outside.txt", {'o'});
  ASSERT_EQ(::symlink(outside.c_str(), disk.files[0].first.c_str()), 0);
  Result r = RunScan({"--decrypt", "--remove-encrypted", disk.dir.Sub("disk")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Read(outside), Bytes{'o'});
  EXPECT_TRUE(sk::test::IsFile(disk.files[0].first + ".WNCRY")) << "not decrypted: kept";
  for (std::size_t i = 1; i < disk.files.size(); ++i) {
    EXPECT_TRUE(Read(disk.files[i].first) == disk.files[i].second);
    EXPECT_FALSE(sk::test::IsFile(disk.files[i].first + ".WNCRY"));
  }
  ASSERT_EQ(r.Of("not_decrypted").size(), 1u);
  EXPECT_EQ(r.Of("not_decrypted")[0]["reason"].text, "name_taken");
}

TEST(CliRestoreOriginals, AnOriginalGoesBackOnlyToTheOneFileOfItsSize) {
  const CRsaPrivateKey& key = Victim();
  sk::test::CTempDir dir;
  const Bytes unique = sk::fixture::PseudoRandom(777, 1), twin = sk::fixture::PseudoRandom(500, 2);
  dir.Write("disk/Temp/1.WNCRYT", unique);
  dir.Write("disk/Temp/2.WNCRYT", twin);
  dir.Write("disk/Temp/3.WNCRYT", sk::fixture::EncryptLikeTheWorm(key.pub, twin)); // an encrypted one, being written
  dir.Write("disk/Docs/a.txt.WNCRY", sk::fixture::EncryptLikeTheWorm(key.pub, unique));
  dir.Write("disk/Docs/b.txt.WNCRY", sk::fixture::EncryptLikeTheWorm(key.pub, twin));
  dir.Write("disk/Docs/c.txt.WNCRY", sk::fixture::EncryptLikeTheWorm(key.pub, Bytes(500, 0)));
  dir.Write("disk/Docs/d.txt.WNCRY", sk::fixture::EncryptLikeTheWorm(key.pub, Bytes(300, 0)));
  dir.Write("disk/Docs/d.txt", Bytes(300, 0));
  dir.Write("disk/Temp/4.WNCRYT", Bytes(300, 1));
  // An original beside its encrypted file, of a size no original set aside has.
  dir.Write("disk/Docs/f.txt.WNCRY", sk::fixture::EncryptLikeTheWorm(key.pub, Bytes(900, 5)));
  dir.Write("disk/Docs/f.txt", Bytes(900, 5));
  Result r = RunScan({"--restore-originals", dir.Sub("disk")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Read(dir.Sub("disk/Docs/a.txt")) == unique);
  EXPECT_FALSE(sk::test::IsFile(dir.Sub("disk/Temp/1.WNCRYT")));
  ASSERT_EQ(r.Of("restored_original").size(), 1u);
  EXPECT_EQ(r.Of("restored_original")[0]["to"].text, dir.Sub("disk/Docs/a.txt"));
  // Three encrypted files of 500 bytes (one of them still a .WNCRYT): which one it was cannot be
  // told, so it stays.
  EXPECT_TRUE(Read(dir.Sub("disk/Temp/2.WNCRYT")) == twin);
  EXPECT_FALSE(sk::test::IsFile(dir.Sub("disk/Docs/b.txt")));
  EXPECT_TRUE(sk::test::IsFile(dir.Sub("disk/Temp/3.WNCRYT")));
  std::map<std::string, JsonValue> left;
  for (const JsonValue& o : r.Of("original"))
    left[o["path"].text] = o;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[dir.Sub("disk/Temp/2.WNCRYT")]["reason"].text, "ambiguous");
  EXPECT_EQ(left[dir.Sub("disk/Temp/2.WNCRYT")]["candidates"].items.size(), 3u);
  // d.txt is beside its encrypted file already; 4.WNCRYT has no file of its size left to go to.
  EXPECT_EQ(left[dir.Sub("disk/Temp/4.WNCRYT")]["reason"].text, "no_candidate");
  EXPECT_EQ(Read(dir.Sub("disk/Docs/d.txt")), Bytes(300, 0));
  EXPECT_EQ(r.Of("original_present").size(), 2u);
}

TEST(CliDamageReport, AScanCountsEncryptedFilesAndKeyFilesWithoutCallingThemFindings) {
  CDisk disk;
  const Bytes whole = sk::fixture::EncryptLikeTheWorm(Victim().pub, Bytes(64, 1));
  disk.dir.Write("disk/Users/u/Documents/cut.txt.WNCRY", Bytes(whole.begin(), whole.begin() + 100));
  disk.dir.Write("disk/ProgramData/w/00000000.eky", Bytes(1280, 3));
  // Without a private key: counted, none decryptable, exit status as for a clean disk.
  Result r = RunScan({disk.dir.Sub("disk")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      RunScan({disk.dir.Sub("disk")}, false).out.find("Encrypted files: " + std::to_string(disk.files.size() + 1)) !=
      std::string::npos);
  EXPECT_EQ(r.Summary()["encrypted"].number, static_cast<double>(disk.files.size() + 1));
  EXPECT_EQ(r.Summary()["decryptable"].number, 0);
  EXPECT_EQ(r.Summary()["found"].number, 0);
  EXPECT_EQ(r.Of("key_file").size(), 2u);

  // With the private key beside the public one, and the worm's text note: the note counts as
  // a note (exit 1), every whole file is decryptable, the cut one is reported as truncated.
  disk.WriteKey();
  disk.dir.Write("disk/Users/u/Documents/@Please_Read_Me@.txt", {'p', 'a', 'y'});
  Result withKey = RunScan({"--clean", disk.dir.Sub("disk")});
  EXPECT_EQ(withKey.status, 1) << withKey.err;
  EXPECT_EQ(withKey.Summary()["notes"].number, 1);
  EXPECT_EQ(withKey.Summary()["decryptable"].number, static_cast<double>(disk.files.size()));
  EXPECT_TRUE(sk::test::IsFile(disk.dir.Sub("disk/Users/u/Documents/@Please_Read_Me@.txt"))) << "never deleted";
  std::map<std::string, JsonValue> byPath;
  for (const JsonValue& e : withKey.Of("encrypted"))
    byPath[e["path"].text] = e;
  ASSERT_EQ(byPath.size(), disk.files.size() + 1);
  for (const auto& [path, plain] : disk.files) {
    EXPECT_TRUE(byPath[path + ".WNCRY"]["key_at_hand"].b) << path;
    EXPECT_EQ(byPath[path + ".WNCRY"]["original_size"].number, static_cast<double>(plain.size()));
  }
  const JsonValue& cut = byPath[disk.dir.Sub("disk/Users/u/Documents/cut.txt.WNCRY")];
  EXPECT_EQ(cut["layout"].text, "truncated");
  EXPECT_EQ(cut["original_size"].eType, JsonValue::EType::kNull);
  EXPECT_FALSE(cut["key_at_hand"].b);
  EXPECT_EQ(withKey.Of("key_file").size(), 3u);
}

TEST(CliDamageReport, AScanOfADiskSearchesItsMemoryFilesForAKeyNothingOpens) {
  const CRsaPrivateKey& key = Victim();
  sk::test::CTempDir dir;
  dir.MakeFolder("disk/Windows/System32/config");
  dir.Write("disk/ProgramData/q/00000000.pky", sk::recovery::PublicKeyBlob(key.pub));
  dir.Write("disk/pagefile.sys", Image(1 << 20, std::string::npos, key.prime1));
  dir.Write("disk/Windows/Minidump/010217-01.dmp", Image(300000, 200001, key.prime2));
  // A dry run searches and tells, and writes nothing.
  Result dry = RunScan({"--windows-root", dir.Sub("disk"), "--dry-run"});
  ASSERT_EQ(dry.Of("key_search").size(), 2u) << dry.out << dry.err;
  EXPECT_EQ(dry.Of("key_search")[1]["result"].text, "recovered");
  EXPECT_FALSE(sk::test::IsFile(dir.Sub("disk/ProgramData/q/00000000.dky")));

  Result r = RunScan({"--windows-root", dir.Sub("disk")});
  auto searches = r.Of("key_search");
  ASSERT_EQ(searches.size(), 2u) << r.out << r.err;
  EXPECT_EQ(searches[0]["image"].text, dir.Sub("disk/pagefile.sys"));
  EXPECT_EQ(searches[0]["result"].text, "not_found");
  EXPECT_EQ(searches[1]["image"].text, dir.Sub("disk/Windows/Minidump/010217-01.dmp"));
  EXPECT_EQ(searches[1]["result"].text, "recovered");
  EXPECT_EQ(searches[1]["offset"].number, 200001);
  EXPECT_TRUE(Read(dir.Sub("disk/ProgramData/q/00000000.dky")) == sk::recovery::PrivateKeyBlob(key));

  // Now a working key is on the disk: nothing is searched again.
  Result again = RunScan({"--windows-root", dir.Sub("disk")});
  EXPECT_TRUE(again.Of("key_search").empty());

  // A private key of the right modulus whose numbers do not work is no key: the search runs.
  Bytes broken = sk::recovery::PrivateKeyBlob(key);
  broken[broken.size() - 1] ^= 0x01;
  ASSERT_EQ(::unlink(dir.Sub("disk/ProgramData/q/00000000.dky").c_str()), 0);
  dir.Write("disk/ProgramData/q/00000000.dky", broken);
  Result broke = RunScan({"--windows-root", dir.Sub("disk")});
  ASSERT_EQ(broke.Of("key_search").size(), 2u);
  EXPECT_EQ(broke.Of("key_search")[1]["private_key"].text, dir.Sub("disk/ProgramData/q/00000000-1.dky"));
  EXPECT_TRUE(Read(dir.Sub("disk/ProgramData/q/00000000.dky")) == broken);
}

TEST(CliDecrypt, OnADiskAKeyInItsMemoryFilesIsRecoveredAndUsedInTheSameRun) {
  CDisk disk;
  disk.dir.MakeFolder("disk/Windows/System32/config");
  disk.dir.Write("disk/Windows/MEMORY.DMP", Image(500000, 77777, Victim().prime1));
  Result r = RunScan({"--decrypt", "--windows-root", disk.dir.Sub("disk")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(r.Of("key_search").size(), 1u);
  EXPECT_EQ(r.Of("key_search")[0]["result"].text, "recovered");
  EXPECT_EQ(r.Of("decrypted").size(), disk.files.size());
  for (const auto& [path, plain] : disk.files)
    EXPECT_TRUE(Read(path) == plain) << path;
  EXPECT_TRUE(Read(disk.Dky()) == sk::recovery::PrivateKeyBlob(Victim()));
}

TEST(CliRestoreOriginals, ALinkAmongTheOriginalsIsNeitherFollowedNorMoved) {
  const CRsaPrivateKey& key = Victim();
  sk::test::CTempDir dir;
  // Someone who can write the temporary folder puts a link of an original's name there, to a
  // file of the size of an encrypted file's original.
  const Bytes secret = sk::fixture::PseudoRandom(640, 9);
  const std::string outside = dir.Write("secret", secret);
  dir.MakeFolder("disk/Temp");
  ASSERT_EQ(::symlink(outside.c_str(), dir.Sub("disk/Temp/7.WNCRYT").c_str()), 0);
  dir.Write("disk/Docs/e.txt.WNCRY", sk::fixture::EncryptLikeTheWorm(key.pub, secret));
  Result r = RunScan({"--restore-originals", dir.Sub("disk")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.Of("restored_original").empty());
  EXPECT_FALSE(sk::test::IsFile(dir.Sub("disk/Docs/e.txt")));
  EXPECT_TRUE(Read(outside) == secret);
  struct stat st;
  EXPECT_EQ(::lstat(dir.Sub("disk/Temp/7.WNCRYT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}
