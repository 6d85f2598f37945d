#include "cli/recovery_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cli/file_list.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/recovery_keys.h"
#include "cli/recovery_tree.h"
#include "cli/sha256.h"
#include "cli/text_codec.h"
#include "cli/version.h"
#include "platform/platform.h"
#include "recovery/decrypt.h"
#include "recovery/encrypted_file.h"
#include "recovery/key_blob.h"
#include "recovery/key_search.h"
#include "removal/scan/run_state.h"

namespace sk::cli {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitSome = 1;
constexpr int kExitError = 2;

using Clock = std::chrono::steady_clock;

std::string Num(uint64_t n) { return std::to_string(n); }
std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", s);
  return text;
}
std::string Utf8(const std::string& pathA) { return PathToUtf8(pathA.c_str()); }
std::string Shown(const std::string& pathA) { return Printable(Utf8(pathA)); }

// The records of a recovery run, one line each, written as they are known; progress on a
// terminal's standard error, as the scan shows it.
class CReport {
 public:
  explicit CReport(const COptions& o)
      : m_bJson(o.bJson), m_bQuiet(o.bQuiet), m_bProgress(!o.bQuiet && IsTerminal(2)), m_started(Clock::now()) {}

  void Start(const char* mode, const std::vector<std::string>& targets) {
    std::vector<std::string> utf8;
    for (const std::string& t : targets)
      utf8.push_back(Utf8(t));
    if (m_bJson && !m_bQuiet)
      Line("{\"record\": \"start\", \"tool\": \"sweepkit-scan\", \"version\": \"" + std::string(kVersion) +
               "\", \"mode\": \"" + mode + "\", " + JsonPathList("targets", utf8) + "}\n",
           "", true);
  }
  // bShownWhenQuiet: results are; passing notes are not.
  void Line(const std::string& json, const std::string& text, bool bShownWhenQuiet) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_bQuiet && !bShownWhenQuiet)
      return;
    ClearProgress();
    WriteOut(m_bJson ? json : text);
    FlushOut();
  }
  void Error(const std::string& pathA, const char* what, const std::string& message) {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_nErrors;
    ClearProgress();
    WriteErr("sweepkit-scan: " + Shown(pathA) + ": " + Printable(message) + "\n");
    if (m_bJson) {
      WriteOut("{\"record\": \"error\", " + JsonPath("path", Utf8(pathA)) + ", \"error\": \"" + what +
               "\", \"message\": " + JsonString(message) + "}\n");
      FlushOut();
    }
  }
  void Progress(const std::string& text) {
    if (!m_bProgress)
      return;
    std::lock_guard<std::mutex> hold(m_lock);
    const auto now = Clock::now();
    if (m_bShown && now - m_lastDraw < std::chrono::milliseconds(100))
      return;
    m_lastDraw = now;
    m_bShown = true;
    WriteErr("\r\x1b[K" + text);
  }
  void Summary(const std::string& jsonFields, const std::vector<std::pair<std::string, std::string>>& lines,
               bool bStopped) {
    const std::string elapsed = Seconds(Elapsed());
    std::string text = "\nSummary\n";
    for (const auto& [name, value] : lines)
      text += name + ": " + value + "\n";
    text += "Errors: " + Num(m_nErrors) + "\nElapsed: " + elapsed + " s\n";
    if (bStopped)
      text += "Stopped before the run ended.\n";
    Line("{\"record\": \"summary\", \"version\": \"" + std::string(kVersion) + "\", " + jsonFields +
             ", \"errors\": " + Num(m_nErrors) + ", \"elapsed_seconds\": " + elapsed +
             ", \"stopped\": " + (bStopped ? "true" : "false") + "}\n",
         text, false);
  }
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - m_started).count(); }
  uint64_t Errors() const { return m_nErrors; }
  bool Json() const { return m_bJson; }

 private:
  void ClearProgress() {
    if (m_bShown) {
      WriteErr("\r\x1b[K");
      m_bShown = false;
    }
  }
  std::mutex m_lock;
  bool m_bJson, m_bQuiet, m_bProgress;
  bool m_bShown = false;
  Clock::time_point m_started, m_lastDraw{};
  uint64_t m_nErrors = 0;
};

// The PATH arguments and the paths of the file lists, each once, in the walk's form.
bool CollectTargets(const COptions& o, CReport& report, std::vector<std::string>& targets) {
  std::vector<std::string> requested = o.paths;
  bool ok = true;
  for (const std::string& list : o.fileLists) {
    std::string content, error;
    std::vector<std::string> lineErrors;
    if (!ReadFileList(list, content, error) || !ParseFileList(content, requested, lineErrors, error)) {
      report.Error(ArgumentToPath(list), "file_list", error);
      ok = false;
      continue;
    }
    for (const std::string& lineError : lineErrors)
      report.Error(ArgumentToPath(list), "file_list", lineError);
  }
  if (requested.empty() && !o.windowsRoot.empty())
    requested.push_back(o.windowsRoot);
  std::set<std::string> seen;
  for (const std::string& path : requested) {
    std::string target = TargetPath(ArgumentToPath(path));
    if (seen.insert(target).second)
      targets.push_back(std::move(target));
  }
  return ok;
}

void WalkError(CReport& report, const std::string& path, int32_t sysError) {
  report.Error(path, "walk", SystemErrorText(sysError));
}

int Threads(const COptions& o) { return EffectiveThreads(o, OnlineCores()); }

// The exit status of a run over files (decryption, restoring originals): an error, a stop or
// a report that could not be written is 2; files left as they were, 1.
int ExitOfFileRun(const CReport& report, uint64_t nLeft) {
  if (!FlushOut())
    return kExitError;
  if (report.Errors() > 0 || g_bStop)
    return kExitError;
  return nLeft > 0 ? kExitSome : kExitDone;
}

// ---- --find-key ----

class CStreamReader final : public recovery::IImageReader {
 public:
  bool Open(const pf::CPlace& place) { return m_stream.OpenNoFollowAt(place, pf::CStream::EMode::kRead); }
  std::size_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t n) override {
    std::size_t got = 0;
    while (got < n) {
      const std::size_t r = m_stream.ReadAt(offset + got, buffer + got, n - got);
      if (r == 0)
        break;
      got += r;
    }
    if (got < n && m_stream.ReadError())
      m_bFailed = true;
    return got;
  }
  bool Failed() const override { return m_bFailed; }

 private:
  pf::CStream m_stream;
  bool m_bFailed = false;
};

// One image searched for the keys, every byte offset, on `threads` threads; `tick` is called
// about ten times a second while it runs (progress), and a stop of the run ends it early.
struct CImageRun {
  recovery::CImageSearch result;
  double seconds = 0;
  bool bStopped = false;
};
CImageRun SearchImageFile(const pf::CPlace& place, uint64_t size, const std::vector<recovery::CRsaPublicKey>& keys,
                          unsigned threads, const std::function<void()>& tick) {
  CImageRun run;
  recovery::CFactorSearch search(keys);
  const auto started = Clock::now();
  std::atomic<bool> stop{false}, done{false};
  std::thread ticker([&] {
    for (unsigned n = 0; !done; ++n) {
      if (g_bStop)
        stop = true;
      if (n % 10 == 0)
        tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  recovery::SearchImage(
      search,
      [&]() -> std::unique_ptr<recovery::IImageReader> {
        auto reader = std::make_unique<CStreamReader>();
        if (!reader->Open(place))
          return nullptr;
        return reader;
      },
      size, threads, &run.result, &stop);
  done = true;
  ticker.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.bStopped = stop || g_bStop;
  return run;
}

} // namespace

int RunFindKey(const COptions& o) {
  CReport report(o);
  std::vector<std::string> targets;
  CollectTargets(o, report, targets);
  report.Start("find_key", targets);

  CPublicKeys keys;
  for (const std::string& given : o.publicKeys) {
    std::string error;
    if (!keys.AddGiven(TargetPath(ArgumentToPath(given)), error)) {
      report.Error(ArgumentToPath(given), "public_key", error);
      report.Summary("\"mode\": \"find_key\", \"recovered\": 0", {}, false);
      FlushOut();
      return kExitError;
    }
  }
  std::vector<CTreeFile> images;
  for (const std::string& target : targets) {
    const pf::EEntryKind kind = pf::TargetKindA(target.c_str());
    if (kind == pf::EEntryKind::kFolder) {
      // A folder holds public keys (when none are given); its files are not images.
      if (o.publicKeys.empty()) {
        WalkTree(
            target,
            [&](const CTreeFile& file) {
              if (SameNameNoCase(file.name, recovery::kPublicKeyName)) {
                std::string error;
                if (!keys.AddFound(file, error))
                  report.Error(file.path, "public_key", error);
              }
              return !g_bStop;
            },
            [&](const std::string& path, int32_t e) { WalkError(report, path, e); });
      }
      continue;
    }
    WalkTree(
        target,
        [&](const CTreeFile& file) {
          // The victim's public key named among the images is taken as one.
          std::string error;
          if (SameNameNoCase(file.name, recovery::kPublicKeyName) && keys.AddFound(file, error))
            return true;
          images.push_back(file);
          return true;
        },
        [&](const std::string& path, int32_t e) { report.Error(path, "missing", SystemErrorText(e)); });
  }
  if (keys.Size() == 0) {
    report.Error(targets.empty() ? std::string() : targets.front(), "public_key",
                 "no 00000000.pky: give the victim's public key with --public-key PKY");
    report.Summary("\"mode\": \"find_key\", \"recovered\": 0", {{"Recovered keys", "0"}}, false);
    FlushOut();
    return kExitError;
  }
  if (!o.keyOut.empty() && keys.Size() > 1) {
    report.Error(ArgumentToPath(o.keyOut), "key_out",
                 "--key-out takes the key of one public key; " + std::to_string(keys.Size()) + " were found");
    FlushOut();
    return kExitError;
  }
  const std::string keyOut = o.keyOut.empty() ? std::string() : TargetPath(ArgumentToPath(o.keyOut));
  if (!keyOut.empty()) {
    pf::CFileId id;
    bool bLink = false;
    if (pf::EntryIdAt({nullptr, keyOut.c_str()}, id, bLink)) {
      report.Error(keyOut, "key_out", "exists: a key file is never written over");
      FlushOut();
      return kExitError;
    }
  }

  // The search is arithmetic, not a walk: every online core unless --threads says otherwise.
  const unsigned threads = o.nThreads > 0 ? static_cast<unsigned>(o.nThreads) : std::max(1u, OnlineCores());
  uint64_t nSearched = 0;
  std::size_t nImagesSearched = 0;
  for (const CTreeFile& image : images) {
    if (g_bStop || keys.AllRecovered())
      break;
    const pf::CPlace place{image.folder.get(), image.name.c_str(), pf::EListedAs::kUnknown};
    uint64_t size = 0;
    pf::CStream sizer;
    if (!sizer.OpenNoFollowAt(place, pf::CStream::EMode::kRead) || !sizer.CurrentSize(size)) {
      report.Error(image.path, "image", SystemErrorText(pf::LastError()));
      continue;
    }
    sizer.Close();
    std::vector<recovery::CRsaPublicKey> wanted;
    std::vector<std::size_t> wantedIndex;
    for (std::size_t k = 0; k < keys.Size(); ++k) {
      if (!keys.At(k).bRecovered) {
        wanted.push_back(keys.At(k).pub);
        wantedIndex.push_back(k);
      }
    }
    const CImageRun run =
        SearchImageFile(place, size, wanted, threads, [&] { report.Progress("searching " + Shown(image.path)); });
    const recovery::CImageSearch& result = run.result;
    const double seconds = run.seconds;
    const bool stop = run.bStopped;
    ++nImagesSearched;
    nSearched += result.nBytesSearched;
    if (result.bReadFailed)
      report.Error(image.path, "image", "a read failed: part of the image was not searched");
    for (std::size_t w = 0; w < wanted.size(); ++w) {
      const std::size_t k = wantedIndex[w];
      const recovery::SFactorHit* hit = nullptr;
      for (const recovery::SFactorHit& h : result.hits)
        if (h.nKey == w) {
          hit = &h;
          break;
        }
      std::string json = "{\"record\": \"key_search\", " + JsonPath("image", Utf8(image.path)) + ", " +
                         JsonPath("public_key", Utf8(keys.At(k).path));
      std::string text = Shown(image.path) + "\tkey search\t";
      if (!hit) {
        json += ", \"result\": \"" + std::string(stop ? "stopped" : "not_found") + "\", \"private_key\": null";
        text += std::string(stop ? "stopped" : "not found") + "\t" + Shown(keys.At(k).path);
      } else {
        CWrittenKey written;
        std::string error;
        const int r = keys.Recover(k, hit->primeLE.data(), keyOut, written, error);
        if (r < 0) {
          report.Error(keys.At(k).path, "private_key", error);
          json += ", \"result\": \"recovered\", \"private_key\": null, \"message\": " + JsonString(error);
          text += "recovered, not written: " + Printable(error);
        } else {
          json += ", \"result\": \"recovered\", " + JsonPath("private_key", Utf8(written.path)) +
                  ", \"written\": " + (written.bWritten ? "true" : "false") + ", \"offset\": " + Num(hit->nOffset);
          text += std::string("recovered\t") + Shown(written.path) + (written.bWritten ? "" : " (already there)");
        }
      }
      json += ", \"bytes_searched\": " + Num(result.nBytesSearched) + ", \"seconds\": " + Seconds(seconds) + "}\n";
      report.Line(json, text + "\n", true);
    }
  }
  const std::size_t recovered = keys.RecoveredCount();
  report.Summary("\"mode\": \"find_key\", \"images\": " + Num(images.size()) +
                     ", \"images_searched\": " + Num(nImagesSearched) + ", \"public_keys\": " + Num(keys.Size()) +
                     ", \"recovered\": " + Num(recovered) + ", \"bytes_searched\": " + Num(nSearched),
                 {{"Images searched", Num(nImagesSearched)},
                  {"Public keys", Num(keys.Size())},
                  {"Recovered keys", Num(recovered)},
                  {"Bytes searched", Num(nSearched)}},
                 g_bStop != 0);
  if (!FlushOut())
    return kExitError;
  if (recovered > 0)
    return kExitDone;
  return report.Errors() > 0 || g_bStop ? kExitError : kExitSome;
}

// ---- --decrypt ----

namespace {

// A queue of files for the decrypting threads, bounded so that the walk keeps only a few
// folders open ahead of them.
class CJobQueue {
 public:
  explicit CJobQueue(std::size_t limit) : m_nLimit(limit) {}
  void Push(CTreeFile job) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_room.wait(hold, [&] { return m_jobs.size() < m_nLimit; });
    m_jobs.push_back(std::move(job));
    m_ready.notify_one();
  }
  bool Pop(CTreeFile& job) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_ready.wait(hold, [&] { return !m_jobs.empty() || m_bClosed; });
    if (m_jobs.empty())
      return false;
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_room.notify_one();
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_bClosed = true;
    m_ready.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_ready, m_room;
  std::deque<CTreeFile> m_jobs;
  std::size_t m_nLimit;
  bool m_bClosed = false;
};

bool StartsEncryptedAt(const CTreeFile& file) {
  pf::CStream in;
  uint8_t head[recovery::kEncryptedMagicBytes];
  const std::ptrdiff_t got =
      in.OpenToReadStart({file.folder.get(), file.name.c_str(), pf::EListedAs::kFile}, head, sizeof(head));
  return got > 0 && recovery::StartsEncrypted(head, static_cast<std::size_t>(got));
}

} // namespace

int RunDecrypt(const COptions& o) {
  CReport report(o);
  std::vector<std::string> targets;
  CollectTargets(o, report, targets);
  report.Start("decrypt", targets);

  recovery::CKeyRing ring;
  for (const std::string& given : o.keys) {
    std::string error;
    const std::string path = TargetPath(ArgumentToPath(given));
    const int added = AddPrivateKeyFile({nullptr, path.c_str()}, path, ring, error);
    // The same key given twice is taken once; anything else that is no working key is an error.
    if (added < 0 || (added == 0 && !error.empty())) {
      report.Error(path, "key", error);
      report.Summary("\"mode\": \"decrypt\", \"encrypted\": 0, \"decrypted\": 0, \"not_decrypted\": 0", {}, false);
      FlushOut();
      return kExitError;
    }
  }
  if (o.keys.empty()) {
    // The private keys under the targets: the worm's 00000000.dky, and those a key search
    // wrote beside it.
    for (const std::string& target : targets) {
      WalkTree(
          target,
          [&](const CTreeFile& file) {
            if (IsPrivateKeyName(file.name)) {
              std::string error;
              const int r = AddPrivateKeyFile({file.folder.get(), file.name.c_str()}, file.path, ring, error);
              if (r < 0 || (r == 0 && !error.empty()))
                report.Error(file.path, "key", error);
              else if (r > 0)
                report.Line("{\"record\": \"key\", " + JsonPath("path", Utf8(file.path)) + "}\n",
                            Shown(file.path) + "\tprivate key\n", false);
            }
            return !g_bStop;
          },
          [&](const std::string& path, int32_t e) { WalkError(report, path, e); });
    }
  }

  if (o.keys.empty() && !o.windowsRoot.empty() && !g_bStop) {
    // The victim's keys that nothing on the disk opens: the disk's memory files may hold them.
    std::vector<CDamageReport::CLockedKey> locked;
    for (const std::string& target : targets) {
      WalkTree(
          target,
          [&](const CTreeFile& file) {
            if (!SameNameNoCase(file.name, recovery::kPublicKeyName))
              return !g_bStop;
            std::vector<uint8_t> bytes;
            CDamageReport::CLockedKey key;
            if (recovery::ReadSmallFile({file.folder.get(), file.name.c_str()}, recovery::kPublicKeyBlobBytes, &bytes,
                                        nullptr) > 0 &&
                recovery::ParsePublicKeyBlob(bytes.data(), bytes.size(), &key.pub)) {
              bool bOpened = false;
              for (std::size_t i = 0; i < ring.Size(); ++i)
                bOpened = bOpened || ring.PublicKey(i) == key.pub;
              for (const CDamageReport::CLockedKey& held : locked)
                bOpened = bOpened || held.pub == key.pub;
              if (!bOpened) {
                key.path = file.path;
                key.folder = file.folder;
                locked.push_back(std::move(key));
              }
            }
            return !g_bStop;
          },
          [&](const std::string&, int32_t) {});
    }
    const auto found = SearchDiskMemoryFiles(
        TargetPath(ArgumentToPath(o.windowsRoot)), locked, false, Threads(o),
        [&](const std::string& json, const std::string& text) { report.Line(json, text, true); },
        [&](const std::string& path, const char* what, const std::string& message) {
          report.Error(path, what, message);
        });
    for (const std::vector<uint8_t>& blob : found)
      ring.Add(blob, "recovered in this run");
  }

  std::mutex countLock;
  uint64_t nEncrypted = 0, nDecrypted = 0, nLeft = 0;
  const int threads = Threads(o);
  CJobQueue queue(static_cast<std::size_t>(threads) * 4);
  auto work = [&]() {
    CTreeFile job;
    while (queue.Pop(job)) {
      if (g_bStop)
        continue;
      // The system library's SHA-256 where it has one (the record's fingerprint of every byte
      // written), ours otherwise.
      std::unique_ptr<recovery::ISha256> fast = recovery::OpenSha256();
      CSha256 own;
      recovery::CDecryptOptions options;
      options.bRemoveEncrypted = o.bRemoveEncrypted;
      options.onOutput = [&](const uint8_t* p, std::size_t n) {
        if (fast)
          fast->Update(p, n);
        else
          own.Update(p, n);
      };
      const recovery::CDecryptResult r = recovery::DecryptFileAt(*job.folder, job.name, ring, options);
      if (r.eResult == recovery::EDecrypt::kNotEncrypted)
        continue;
      {
        std::lock_guard<std::mutex> hold(countLock);
        ++nEncrypted;
        ++(r.eResult == recovery::EDecrypt::kDecrypted ? nDecrypted : nLeft);
      }
      if (r.eResult == recovery::EDecrypt::kDecrypted) {
        const std::string to = JoinPath(FolderOf(job.path), r.to);
        const std::string sha = fast ? fast->FinalHex() : own.FinalHex();
        report.Line("{\"record\": \"decrypted\", " + JsonPath("path", Utf8(job.path)) + ", " +
                        JsonPath("to", Utf8(to)) + ", \"size\": " + Num(r.nOriginalSize) + ", \"sha256\": \"" + sha +
                        "\", " + JsonPath("key", Utf8(ring.Source(static_cast<std::size_t>(r.nKey)))) + ", \"type\": " +
                        Num(r.nType) + ", \"removed_encrypted\": " + (r.bRemovedEncrypted ? "true" : "false") + "}\n",
                    Shown(job.path) + "\tdecrypted\t" + Shown(to) + "\t" + sha +
                        (r.bRemovedEncrypted ? "\tencrypted file removed" : "") + "\n",
                    true);
        if (o.bRemoveEncrypted && !r.bRemovedEncrypted)
          report.Error(job.path, "remove_encrypted", r.error);
      } else if (r.eResult == recovery::EDecrypt::kReadError || r.eResult == recovery::EDecrypt::kWriteError) {
        report.Error(job.path, recovery::DecryptReason(r.eResult), r.error);
        report.Line("{\"record\": \"not_decrypted\", " + JsonPath("path", Utf8(job.path)) + ", \"reason\": \"" +
                        recovery::DecryptReason(r.eResult) + "\", \"message\": " + JsonString(r.error) + "}\n",
                    Shown(job.path) + "\tnot decrypted\t" + recovery::DecryptReason(r.eResult) + "\n", true);
      } else {
        std::string json = "{\"record\": \"not_decrypted\", " + JsonPath("path", Utf8(job.path)) + ", \"reason\": \"" +
                           recovery::DecryptReason(r.eResult) + "\"";
        std::string text = Shown(job.path) + "\tnot decrypted\t" + recovery::DecryptReason(r.eResult);
        if (r.eResult == recovery::EDecrypt::kDemo) {
          json += ", \"message\": \"a free demo file: the ransom window itself decrypts it\"";
          text += " (the ransom window itself decrypts it)";
        }
        if (r.eResult == recovery::EDecrypt::kNameTaken) {
          json += ", " + JsonPath("to", Utf8(recovery::DecryptedName(job.name)));
        }
        report.Line(json + "}\n", text + "\n", true);
      }
      report.Progress("decrypted " + Num(nDecrypted) + " of " + Num(nEncrypted) + " encrypted files");
    }
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back(work);
  for (const std::string& target : targets) {
    WalkTree(
        target,
        [&](const CTreeFile& file) {
          if (StartsEncryptedAt(file))
            queue.Push(file);
          return !g_bStop;
        },
        [&](const std::string& path, int32_t e) {
          report.Error(path, pf::TargetKindA(path.c_str()) == pf::EEntryKind::kOther ? "missing" : "walk",
                       SystemErrorText(e));
        });
  }
  queue.Close();
  for (std::thread& t : pool)
    t.join();
  report.Summary("\"mode\": \"decrypt\", \"keys\": " + Num(ring.Size()) + ", \"encrypted\": " + Num(nEncrypted) +
                     ", \"decrypted\": " + Num(nDecrypted) + ", \"not_decrypted\": " + Num(nLeft),
                 {{"Keys", Num(ring.Size())},
                  {"Encrypted files", Num(nEncrypted)},
                  {"Decrypted", Num(nDecrypted)},
                  {"Not decrypted", Num(nLeft)}},
                 g_bStop != 0);
  return ExitOfFileRun(report, nLeft);
}

// ---- --restore-originals ----

namespace {

struct COriginal {
  CTreeFile file;
  uint64_t nSize = 0;
  pf::CFileId id;
};
struct CEncryptedSeen {
  CTreeFile file;
  uint64_t nOriginalSize = 0;
  std::string originalName;
};

bool SizeOf(const CTreeFile& file, uint64_t& size, pf::CFileId& id, bool& bEncrypted) {
  pf::CStream in;
  if (!in.OpenNoFollowAt({file.folder.get(), file.name.c_str(), pf::EListedAs::kFile}, pf::CStream::EMode::kRead))
    return false;
  uint8_t head[recovery::kEncryptedMagicBytes];
  const std::size_t got = in.ReadAt(0, head, sizeof(head));
  bEncrypted = recovery::StartsEncrypted(head, got);
  return in.CurrentSize(size) && in.Identity(id);
}

} // namespace

int RunRestoreOriginals(const COptions& o) {
  CReport report(o);
  std::vector<std::string> targets;
  CollectTargets(o, report, targets);
  report.Start("restore_originals", targets);

  // First the originals (.WNCRYT without the header), then the encrypted files: those whose
  // original is beside them already, and those whose original size one of the originals has.
  std::vector<COriginal> originals;
  for (const std::string& target : targets) {
    WalkTree(
        target,
        [&](const CTreeFile& file) {
          if (recovery::WormNameKind(file.name) != recovery::EWormName::kTemporary)
            return !g_bStop;
          COriginal original{file, 0, {}};
          bool bEncrypted = false;
          if (!SizeOf(file, original.nSize, original.id, bEncrypted))
            report.Error(file.path, "open", SystemErrorText(pf::LastError()));
          else if (!bEncrypted)
            originals.push_back(std::move(original));
          return !g_bStop;
        },
        [&](const std::string& path, int32_t e) {
          report.Error(path, pf::TargetKindA(path.c_str()) == pf::EEntryKind::kOther ? "missing" : "walk",
                       SystemErrorText(e));
        });
  }
  std::set<uint64_t> sizes;
  for (const COriginal& original : originals)
    sizes.insert(original.nSize);
  std::map<uint64_t, std::vector<CEncryptedSeen>> bySize;
  uint64_t nPresent = 0;
  for (const std::string& target : targets) {
    WalkTree(
        target,
        [&](const CTreeFile& file) {
          recovery::ELayout layout;
          recovery::CEncryptedHeader header;
          if (!recovery::ReadEncryptedFileHeader({file.folder.get(), file.name.c_str(), pf::EListedAs::kFile}, &layout,
                                                 &header) ||
              layout == recovery::ELayout::kTruncated)
            return !g_bStop;
          CEncryptedSeen seen{file, header.nOriginalSize, recovery::DecryptedName(file.name)};
          // An original still beside its encrypted file, with the header's size: nothing to bring back.
          pf::CStream beside;
          uint64_t besideSize = 0;
          if (beside.OpenNoFollowAt({file.folder.get(), seen.originalName.c_str()}, pf::CStream::EMode::kRead) &&
              beside.CurrentSize(besideSize) && besideSize == header.nOriginalSize) {
            ++nPresent;
            const std::string at = JoinPath(FolderOf(file.path), seen.originalName);
            report.Line("{\"record\": \"original_present\", " + JsonPath("path", Utf8(file.path)) + ", " +
                            JsonPath("original", Utf8(at)) + ", \"size\": " + Num(header.nOriginalSize) + "}\n",
                        Shown(file.path) + "\toriginal already present\t" + Shown(at) + "\n", false);
            return !g_bStop;
          }
          if (sizes.count(header.nOriginalSize))
            bySize[header.nOriginalSize].push_back(std::move(seen));
          return !g_bStop;
        },
        [&](const std::string&, int32_t) {});
  }

  uint64_t nRestored = 0, nLeft = 0;
  for (const COriginal& original : originals) {
    if (g_bStop)
      break;
    const auto it = bySize.find(original.nSize);
    const std::vector<CEncryptedSeen>* candidates = it == bySize.end() ? nullptr : &it->second;
    if (candidates && candidates->size() == 1) {
      const CEncryptedSeen& target = candidates->front();
      const std::string to = JoinPath(FolderOf(target.file.path), target.originalName);
      pf::CFileId now;
      bool bLink = false;
      const pf::CPlace from{original.file.folder.get(), original.file.name.c_str()};
      if (!pf::EntryIdAt(from, now, bLink) || bLink || !pf::SameFile(now, original.id)) {
        report.Error(original.file.path, "changed", "no longer the file examined; left alone");
        ++nLeft;
        continue;
      }
      if (pf::MoveFileAt(from, {target.file.folder.get(), target.originalName.c_str()})) {
        ++nRestored;
        report.Line("{\"record\": \"restored_original\", " + JsonPath("path", Utf8(original.file.path)) + ", " +
                        JsonPath("to", Utf8(to)) + ", \"size\": " + Num(original.nSize) + ", " +
                        JsonPath("encrypted", Utf8(target.file.path)) + "}\n",
                    Shown(original.file.path) + "\trestored\t" + Shown(to) + "\n", true);
        continue;
      }
      const int32_t error = pf::LastError();
      ++nLeft;
      if (pf::IsExistsError(error)) {
        report.Line("{\"record\": \"original\", " + JsonPath("path", Utf8(original.file.path)) +
                        ", \"size\": " + Num(original.nSize) + ", \"reason\": \"name_taken\", " +
                        JsonPathList("candidates", {Utf8(target.file.path)}) + "}\n",
                    Shown(original.file.path) + "\toriginal left in place\tname taken: " + Shown(to) + "\n", true);
      } else {
        report.Error(original.file.path, "move", SystemErrorText(error));
      }
      continue;
    }
    ++nLeft;
    std::vector<std::string> names;
    if (candidates)
      for (const CEncryptedSeen& c : *candidates)
        names.push_back(Utf8(c.file.path));
    std::string text = Shown(original.file.path) + "\toriginal left in place\t";
    text += names.empty() ? std::string("no encrypted file of its size")
                          : std::to_string(names.size()) + " encrypted files of its size";
    report.Line("{\"record\": \"original\", " + JsonPath("path", Utf8(original.file.path)) +
                    ", \"size\": " + Num(original.nSize) + ", \"reason\": \"" +
                    (names.empty() ? "no_candidate" : "ambiguous") + "\", " + JsonPathList("candidates", names) + "}\n",
                text + "\n", true);
  }
  report.Summary("\"mode\": \"restore_originals\", \"originals\": " + Num(originals.size()) + ", \"restored\": " +
                     Num(nRestored) + ", \"left\": " + Num(nLeft) + ", \"already_present\": " + Num(nPresent),
                 {{"Originals found", Num(originals.size())},
                  {"Restored", Num(nRestored)},
                  {"Left in place", Num(nLeft)},
                  {"Already present", Num(nPresent)}},
                 g_bStop != 0);
  return ExitOfFileRun(report, nLeft);
}

} // namespace sk::cli

namespace sk::cli {

namespace {

// The disk's files that may hold the encryptor's memory: the page and swap files at its root,
// the full dump and the minidumps of the Windows folder. Names as Windows compares them.
std::vector<CTreeFile> DiskMemoryFiles(const std::string& root) {
  std::vector<CTreeFile> files;
  auto top = std::make_shared<pf::CFolder>();
  if (!top->Open(root.c_str()))
    return files;
  std::string windows;
  pf::CFolderEntry entry;
  while (top->Next(entry)) {
    const std::string name(entry.name, entry.nLength);
    if (entry.bLink)
      continue;
    if (entry.eKind == pf::EEntryKind::kFile &&
        (SameNameNoCase(name, "pagefile.sys") || SameNameNoCase(name, "swapfile.sys")))
      files.push_back({top, name, JoinPath(root, name)});
    if (entry.eKind == pf::EEntryKind::kFolder && SameNameNoCase(name, "Windows"))
      windows = name;
  }
  if (windows.empty())
    return files;
  auto win = std::make_shared<pf::CFolder>();
  if (!win->OpenChild(*top, windows.c_str()))
    return files;
  const std::string winPath = JoinPath(root, windows);
  std::string minidump;
  while (win->Next(entry)) {
    const std::string name(entry.name, entry.nLength);
    if (entry.bLink)
      continue;
    if (entry.eKind == pf::EEntryKind::kFile && SameNameNoCase(name, "MEMORY.DMP"))
      files.push_back({win, name, JoinPath(winPath, name)});
    if (entry.eKind == pf::EEntryKind::kFolder && SameNameNoCase(name, "Minidump"))
      minidump = name;
  }
  if (minidump.empty())
    return files;
  auto dumps = std::make_shared<pf::CFolder>();
  if (!dumps->OpenChild(*win, minidump.c_str()))
    return files;
  const std::string dumpPath = JoinPath(winPath, minidump);
  while (dumps->Next(entry))
    if (!entry.bLink && entry.eKind == pf::EEntryKind::kFile) {
      const std::string name(entry.name, entry.nLength);
      files.push_back({dumps, name, JoinPath(dumpPath, name)});
    }
  return files;
}

} // namespace

std::vector<std::vector<uint8_t>> SearchDiskMemoryFiles(const std::string& root,
                                                        std::vector<CDamageReport::CLockedKey> keys, bool bDryRun,
                                                        int threads, const FRecord& onRecord, const FError& onError) {
  std::vector<std::vector<uint8_t>> found;
  if (keys.empty())
    return found;
  std::vector<bool> recovered(keys.size(), false);
  for (const CTreeFile& image : DiskMemoryFiles(root)) {
    std::vector<recovery::CRsaPublicKey> wanted;
    std::vector<std::size_t> index;
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (!recovered[k]) {
        wanted.push_back(keys[k].pub);
        index.push_back(k);
      }
    if (wanted.empty() || g_bStop)
      break;
    const pf::CPlace place{image.folder.get(), image.name.c_str()};
    pf::CStream sizer;
    uint64_t size = 0;
    if (!sizer.OpenNoFollowAt(place, pf::CStream::EMode::kRead) || !sizer.CurrentSize(size)) {
      onError(image.path, "image", SystemErrorText(pf::LastError()));
      continue;
    }
    sizer.Close();
    const CImageRun run = SearchImageFile(place, size, wanted, static_cast<unsigned>(std::max(1, threads)), [] {});
    if (run.result.bReadFailed)
      onError(image.path, "image", "a read failed: part of the image was not searched");
    for (std::size_t w = 0; w < wanted.size(); ++w) {
      const CDamageReport::CLockedKey& key = keys[index[w]];
      const recovery::SFactorHit* hit = nullptr;
      for (const recovery::SFactorHit& h : run.result.hits)
        if (h.nKey == w && !hit)
          hit = &h;
      std::string json = "{\"record\": \"key_search\", " + JsonPath("image", Utf8(image.path)) + ", " +
                         JsonPath("public_key", Utf8(key.path));
      std::string text = Shown(image.path) + "\tkey search\t";
      std::vector<uint8_t> blob;
      if (!hit) {
        json +=
            std::string(", \"result\": \"") + (run.bStopped ? "stopped" : "not_found") + "\", \"private_key\": null";
        text += std::string(run.bStopped ? "stopped" : "not found") + "\t" + Shown(key.path);
      } else if (recovery::BuildPrivateKeyBlob(key.pub, hit->primeLE.data(), &blob) <= 0) {
        json += ", \"result\": \"not_found\", \"private_key\": null";
        text += "not found\t" + Shown(key.path);
      } else {
        recovered[index[w]] = true;
        found.push_back(blob);
        recovery::CWrittenKey written;
        std::string error;
        if (bDryRun) {
          json += ", \"result\": \"recovered\", \"private_key\": null, \"written\": false, \"dry_run\": true";
          text += "recovered, not written (dry run)\t" + Shown(key.path);
        } else if (!key.folder || recovery::WritePrivateKeyBeside(*key.folder, blob, &written, &error) <= 0) {
          if (error.empty())
            error = "the public key's folder is not open";
          onError(key.path, "private_key", error);
          json += ", \"result\": \"recovered\", \"private_key\": null, \"message\": " + JsonString(error);
          text += "recovered, not written: " + Printable(error);
        } else {
          const std::string path = JoinPath(FolderOf(key.path), written.name);
          json += ", \"result\": \"recovered\", " + JsonPath("private_key", Utf8(path)) +
                  ", \"written\": " + (written.bWritten ? "true" : "false") + ", \"offset\": " + Num(hit->nOffset);
          text += "recovered\t" + Shown(path);
        }
      }
      json +=
          ", \"bytes_searched\": " + Num(run.result.nBytesSearched) + ", \"seconds\": " + Seconds(run.seconds) + "}\n";
      onRecord(json, text + "\n");
    }
  }
  return found;
}

} // namespace sk::cli
