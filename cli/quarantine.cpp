#include "cli/quarantine.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "cli/json.h"
#include "cli/private_folder.h"
#include "cli/sha256.h"
#include "cli/text_codec.h"
#include "platform/platform.h"
#include "removal/scan/run_state.h"

namespace sk::cli {

namespace {

constexpr char kMagic[4] = {'S', 'K', 'Q', '1'};
constexpr std::size_t kChunk = 64 * 1024;

// The key stream: SHA-256 of the ID and a block counter, 32 bytes a block.
class CKeyStream {
 public:
  explicit CKeyStream(const std::string& id) : m_id(id) {}
  // To the key byte of file offset `offset`.
  void Seek(uint64_t offset) {
    m_nCounter = offset / 32;
    Refill();
    m_nUsed = static_cast<std::size_t>(offset % 32);
  }
  void Apply(uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (m_nUsed == 32)
        Refill();
      p[i] ^= m_block[m_nUsed++];
    }
  }

 private:
  void Refill() {
    CSha256& hash = m_hash;
    hash.Reset();
    hash.Update(m_id.data(), m_id.size());
    uint8_t counter[8];
    for (int i = 0; i < 8; ++i)
      counter[i] = static_cast<uint8_t>(m_nCounter >> (8 * i));
    hash.Update(counter, sizeof(counter));
    hash.Final(m_block);
    ++m_nCounter;
    m_nUsed = 0;
  }
  std::string m_id;
  CSha256 m_hash; // made once: a block of the stream is 32 bytes
  uint64_t m_nCounter = 0;
  uint8_t m_block[32] = {};
  std::size_t m_nUsed = 32;
};

bool ValidId(const std::string& id) {
  if (id.size() != 16)
    return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

// Reads a whole small file.
bool ReadSmall(const pf::CPlace& place, std::string& out) {
  pf::CStream file;
  if (!file.OpenNoFollowAt(place, pf::CStream::EMode::kRead))
    return false;
  char buffer[4096];
  std::size_t got;
  while ((got = file.ReadAt(out.size(), buffer, sizeof(buffer))) > 0) {
    out.append(buffer, got);
    if (out.size() > (1u << 20))
      return false;
  }
  return true;
}

std::string FindJsonString(const std::string& json, const char* key) {
  const std::string needle = std::string("\"") + key + "\": \"";
  const std::size_t at = json.find(needle);
  if (at == std::string::npos)
    return {};
  const std::size_t from = at + needle.size();
  const std::size_t to = json.find('"', from);
  return to == std::string::npos ? std::string() : json.substr(from, to - from);
}

bool FindJsonNumber(const std::string& json, const char* key, uint64_t& out) {
  const std::string needle = std::string("\"") + key + "\": ";
  const std::size_t at = json.find(needle);
  if (at == std::string::npos)
    return false;
  std::size_t i = at + needle.size();
  if (i >= json.size() || json[i] < '0' || json[i] > '9')
    return false;
  out = 0;
  for (; i < json.size() && json[i] >= '0' && json[i] <= '9'; ++i)
    out = out * 10 + static_cast<uint64_t>(json[i] - '0');
  return true;
}

bool UnHex(const std::string& hex, std::string& out) {
  if (hex.size() % 2)
    return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// A hole of a sparse file: kept as a hole in the copy, recorded in ID.json ("holes":
// "START+LENGTH ..."), and read as zeros.
struct CHole {
  uint64_t nStart = 0, nLength = 0;
};
constexpr uint64_t kMinHole = 1u << 20; // smaller holes are copied as data
constexpr std::size_t kMaxHoles = 4096;

// The holes of the first `size` bytes of `in` worth keeping.
std::vector<CHole> HolesOf(pf::CStream& in, uint64_t size) {
  std::vector<CHole> holes;
  uint64_t at = 0, start = 0, end = 0;
  while (at < size && in.NextDataAt(at, start, end) && end > at) {
    if (start > at && start - at >= kMinHole)
      holes.push_back({at, (start < size ? start : size) - at});
    at = end;
  }
  if (at < size && size - at >= kMinHole)
    holes.push_back({at, size - at});
  if (holes.size() > kMaxHoles)
    holes.clear();
  return holes;
}

std::string HolesText(const std::vector<CHole>& holes) {
  std::string out;
  for (const CHole& h : holes)
    out += (out.empty() ? "" : " ") + std::to_string(h.nStart) + "+" + std::to_string(h.nLength);
  return out;
}

// False when the text is no list of ordered holes inside `size` bytes.
bool ParseHoles(const std::string& text, uint64_t size, std::vector<CHole>& holes) {
  holes.clear();
  uint64_t last = 0;
  std::size_t i = 0;
  auto number = [&](uint64_t& out) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
      return false;
    out = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (out > (UINT64_MAX - 9) / 10)
        return false;
      out = out * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return true;
  };
  while (i < text.size()) {
    CHole h;
    if (!number(h.nStart) || i >= text.size() || text[i++] != '+' || !number(h.nLength))
      return false;
    if (h.nStart < last || h.nLength == 0 || h.nStart > size || size - h.nStart < h.nLength)
      return false;
    last = h.nStart + h.nLength;
    holes.push_back(h);
    if (i < text.size() && text[i++] != ' ')
      return false;
  }
  return holes.size() <= kMaxHoles;
}

// Hashes `n` zero bytes; false when the run was stopped meanwhile.
bool HashZeros(CSha256& hash, uint64_t n) {
  static const std::vector<uint8_t> zeros(kChunk, 0);
  while (n > 0) {
    if (g_bStop)
      return false;
    const std::size_t part = n < kChunk ? static_cast<std::size_t>(n) : kChunk;
    hash.Update(zeros.data(), part);
    n -= part;
  }
  return true;
}

// Decodes a kept data file, feeding the plain bytes to the hash and, at their offsets, to
// `sink` (which may be null; its holes are left as holes). `size` is the plain length
// when the record tells it (UINT64_MAX: to the end of the data file). False when it
// cannot be read whole or has no magic.
bool DecodeKept(pf::CStream& data, const std::string& id, const std::vector<CHole>& holes, uint64_t size, CSha256& hash,
                uint64_t& decoded, pf::CStream* sink) {
  char magic[4];
  if (data.ReadAt(0, magic, 4) != 4 || std::memcmp(magic, kMagic, 4) != 0)
    return false;
  CKeyStream key(id);
  std::vector<uint8_t> buffer(kChunk);
  uint64_t at = 0;
  std::size_t next = 0;
  for (;;) {
    if (next < holes.size() && holes[next].nStart == at) {
      if (!HashZeros(hash, holes[next].nLength))
        return false;
      at += holes[next++].nLength;
      continue;
    }
    const uint64_t end = next < holes.size() ? holes[next].nStart : size;
    key.Seek(at);
    while (at < end) {
      if (g_bStop)
        return false;
      const std::size_t want = end - at < kChunk ? static_cast<std::size_t>(end - at) : kChunk;
      const std::size_t got = data.ReadAt(4 + at, buffer.data(), want);
      if (got == 0)
        break;
      key.Apply(buffer.data(), got);
      hash.Update(buffer.data(), got);
      if (sink && !sink->WriteAt(at, buffer.data(), got))
        return false;
      at += got;
    }
    if (data.ReadError() != 0 || (at < end && end != UINT64_MAX))
      return false; // cut short
    if (next >= holes.size())
      break;
  }
  decoded = at;
  return !sink || sink->SetLength(at);
}

// The restore where changes go through handles: the destination's folder is held, the
// temporary is made relative to it and moved into place through its own handle, never over
// an entry, so that a folder swapped for a link meanwhile cannot send either elsewhere.
bool RestoreInHeldFolder(pf::CStream& data, const std::string& id, const std::vector<CHole>& holes,
                         const CQuarantineRecord& record, const std::string& to, std::string& error) {
  const std::size_t cut = to.find_last_of("\\/");
  const std::string name = cut == std::string::npos ? to : to.substr(cut + 1);
  const std::string folderPath = cut == std::string::npos ? std::string(".") : to.substr(0, cut + 1);
  pf::CFolder destination;
  if (name.empty() || !destination.Open(folderPath.c_str())) {
    error = "cannot create " + to;
    return false;
  }
  const std::string temporaryName = name + ".~skr";
  pf::CStream out;
  if (!out.OpenNewForChangeAt({&destination, temporaryName.c_str()})) {
    error = pf::IsExistsError(pf::LastError()) ? to + ".~skr exists; it is not overwritten"
                                               : "cannot write " + to + ".~skr";
    return false;
  }
  CSha256 hash;
  uint64_t size = 0;
  // Records without holes were written before holes were kept: read to the end.
  const bool bOk = DecodeKept(data, id, holes, holes.empty() ? UINT64_MAX : record.nSize, hash, size, &out);
  if (!bOk) {
    out.DeleteOpened();
    error = g_bStop ? "stopped; nothing restored" : "the quarantined copy of " + id + " cannot be read";
    return false;
  }
  if (size != record.nSize || hash.FinalHex() != record.sha256) {
    out.DeleteOpened();
    error = "the quarantined copy of " + id + " does not match its SHA-256; nothing restored";
    return false;
  }
  if (!out.MoveTo({&destination, name.c_str()})) {
    out.DeleteOpened();
    error = pf::IsExistsError(pf::LastError()) ? to + " exists; it is not overwritten" : "cannot create " + to;
    return false;
  }
  return true;
}

} // namespace

bool OpenQuarantineFolder(const std::string& dir, bool bCreate, pf::CFolder& folder, std::string& error) {
  const std::string seps = std::string(1, pf::kPathSep) + "/";
  std::string path = dir;
  while (path.size() > 1 && seps.find(path.back()) != std::string::npos)
    path.pop_back();
  const std::size_t cut = path.find_last_of(seps);
  const std::string parentPath = cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  pf::CFolder parent;
  bool bOpen = false;
  bool bInParent = false;
  if (name.empty() || name == "." || name == ".." || path.back() == ':') {
    bOpen = folder.Open(path.c_str()); // no last name to refuse a link at: the folder as named
  } else if (parent.Open(parentPath.c_str())) {
    bInParent = true;
    // The last name is never followed: a link there leads wherever its maker wants.
    bOpen = folder.OpenChild(parent, name.c_str());
    const pf::CPlace place{&parent, name.c_str()};
    if (!bOpen && bCreate) {
      // Another clean may make it at the same moment: one that is there by then is as good.
      if (MakePrivateFolderAt(parent, name.c_str()) || pf::IsExistsError(pf::LastError()))
        bOpen = folder.OpenChild(parent, name.c_str());
    }
    pf::CFileId id;
    bool bLink = false;
    if (!bOpen && pf::EntryIdAt(place, id, bLink) && bLink) {
      error = "the quarantine folder " + dir + " is a symbolic link, which is not followed";
      return false;
    }
  }
  if (!bOpen) {
    const int32_t sysError = pf::LastError();
    error = std::string(bCreate ? "cannot open or create" : "cannot open") + " the quarantine folder " + dir +
            (sysError != 0 ? ": " + SystemErrorText(sysError) : std::string());
    return false;
  }
  std::string why;
  bool bPrivate = FolderIsPrivate(folder, why);
  // A folder another clean made at this moment may still be getting its access list where
  // the system applies it after the folder exists (Wine does, and keeps what a handle saw
  // first): when the run may make the folder, open it again for a short while before
  // refusing it. A folder that others may change stays refused.
  for (int look = 0; !bPrivate && bCreate && bInParent && look < 20; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    folder.Close();
    if (!folder.OpenChild(parent, name.c_str()))
      break;
    bPrivate = FolderIsPrivate(folder, why);
  }
  if (!bPrivate) {
    folder.Close();
    error = "the quarantine folder " + dir + " is refused: " + why;
    return false;
  }
  return true;
}

std::string HexBytes(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string FormatUtc(std::time_t t) {
  // Civil date from days since 1970-01-01 (proleptic Gregorian), without the C library's
  // thread-unsafe gmtime.
  int64_t secs = static_cast<int64_t>(t);
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof(text), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  return text;
}

bool TooLargeToHash(pf::CStream& file, uint64_t& size) {
  size = 0;
  return file.CurrentSize(size) && size > kMaxHashedBytes;
}

bool HashStream(pf::CStream& file, uint64_t& size, std::string& sha256) {
  CSha256 hash;
  std::vector<uint8_t> buffer(kChunk);
  size = 0;
  std::size_t got;
  while ((got = file.ReadAt(size, buffer.data(), buffer.size())) > 0) {
    if (g_bStop)
      return false;
    hash.Update(buffer.data(), got);
    size += got;
  }
  if (file.ReadError() != 0 || !hash.Ok())
    return false;
  sha256 = hash.FinalHex();
  return true;
}

bool HashFile(const char* path, uint64_t& size, std::string& sha256) {
  pf::CStream file;
  return file.Open(path, pf::CStream::EMode::kRead) && !TooLargeToHash(file, size) && HashStream(file, size, sha256);
}

bool QuarantineKeep(const std::string& dir, const char* path, const char* family, CQuarantineRecord& record,
                    std::string& error) {
  pf::CStream in;
  if (!in.OpenNoFollowAt({nullptr, path}, pf::CStream::EMode::kRead)) {
    error = "cannot open the file to quarantine it";
    return false;
  }
  return QuarantineKeepStream(dir, in, path, family, record, error);
}

bool QuarantineFits(const std::string& dir, pf::CStream& in, std::string& error) {
  uint64_t size = 0;
  if (!in.CurrentSize(size)) {
    error = "only a regular file is quarantined";
    return false;
  }
  if (size > kMaxHashedBytes) {
    error = "it is larger than 4 GiB, more than any loadable image: no copy of it is kept";
    return false;
  }
  // Holes are kept as holes: only the data needs room.
  for (const CHole& hole : HolesOf(in, size))
    size -= hole.nLength;
  uint64_t free = 0;
  constexpr uint64_t kMargin = 1u << 20;
  // A folder not made yet: the free space of the folder it goes in.
  std::string folder = dir;
  while (!folder.empty() && (folder.back() == pf::kPathSep || folder.back() == '/'))
    folder.pop_back();
  if (!pf::EntryExists(folder.c_str())) {
    const std::size_t cut = folder.find_last_of(std::string(1, pf::kPathSep) + "/");
    folder = cut == std::string::npos ? std::string(".") : folder.substr(0, cut + 1);
  }
  if (pf::FreeSpaceA(folder.c_str(), free) && (free < kMargin || free - kMargin < size)) {
    error = "the copy of " + std::to_string(size) + " bytes would not fit in the quarantine folder " + dir + " (" +
            std::to_string(free) + " bytes free)";
    return false;
  }
  return true;
}

bool QuarantineKeepStream(const std::string& dir, pf::CStream& in, const char* path, const char* family,
                          CQuarantineRecord& record, std::string& error) {
  pf::CFolder folder;
  if (!OpenQuarantineFolder(dir, true, folder, error))
    return false;
  if (!QuarantineFits(dir, in, error))
    return false;
  const std::time_t now = std::time(nullptr);
  record = CQuarantineRecord{};
  record.path = path;
  record.family = family ? family : "";
  record.timeUtc = FormatUtc(now);

  // The ID names the copy; made from the path and the time, and a counter on a clash. Both
  // files are created anew: a name that is taken, by anything, is passed over.
  std::string dataPath, metaPath;
  pf::CStream out, metaOut;
  for (int attempt = 0; attempt < 100 && dataPath.empty(); ++attempt) {
    const std::string salt = record.path + "\n" + record.timeUtc + "\n" + std::to_string(attempt);
    record.id = Sha256Hex(salt.data(), salt.size()).substr(0, 16);
    const std::string data = record.id + ".skq", meta = record.id + ".json";
    if (!out.OpenAt({&folder, data.c_str()}, pf::CStream::EMode::kCreateNew)) {
      const int32_t failure = pf::LastError();
      if (pf::IsExistsError(failure))
        continue;
      error = "cannot write in the quarantine folder " + dir + ": " + SystemErrorText(failure);
      return false;
    }
    if (!metaOut.OpenAt({&folder, meta.c_str()}, pf::CStream::EMode::kCreateNew)) {
      const int32_t failure = pf::LastError();
      out.Close();
      pf::DeleteFileAt({&folder, data.c_str()});
      if (pf::IsExistsError(failure))
        continue;
      error = "cannot write in the quarantine folder " + dir + ": " + SystemErrorText(failure);
      return false;
    }
    dataPath = data;
    metaPath = meta;
  }
  if (dataPath.empty()) {
    error = "no free name in the quarantine folder";
    return false;
  }

  uint64_t size = 0;
  bool bWritten = in.CurrentSize(size) && out.WriteAt(0, kMagic, sizeof(kMagic));
  const std::vector<CHole> holes = bWritten ? HolesOf(in, size) : std::vector<CHole>();
  bool bStopped = false;
  {
    CSha256 hash;
    CKeyStream key(record.id);
    std::vector<uint8_t> buffer(kChunk);
    std::size_t next = 0;
    uint64_t& at = record.nSize;
    while (bWritten && at < size) {
      if (g_bStop) {
        bStopped = true;
        bWritten = false;
        break;
      }
      if (next < holes.size() && holes[next].nStart == at) {
        bWritten = HashZeros(hash, holes[next].nLength);
        at += holes[next++].nLength;
        continue;
      }
      const uint64_t end = next < holes.size() ? holes[next].nStart : size;
      const std::size_t want = end - at < kChunk ? static_cast<std::size_t>(end - at) : kChunk;
      const std::size_t got = in.ReadAt(at, buffer.data(), want);
      if (got != want) { // shorter than it was, or unreadable
        bWritten = false;
        break;
      }
      hash.Update(buffer.data(), got);
      key.Seek(at);
      key.Apply(buffer.data(), got);
      bWritten = out.WriteAt(4 + at, buffer.data(), got);
      at += got;
    }
    bStopped = bStopped || g_bStop != 0;
    if (in.ReadError() != 0 || !out.SetLength(4 + at))
      bWritten = false;
    record.sha256 = hash.FinalHex();
  }
  // Read back through the same file: only a copy that decodes to the same bytes lets the
  // clean go on.
  CSha256 check;
  uint64_t checkSize = 0;
  if (bWritten && (!DecodeKept(out, record.id, holes, record.nSize, check, checkSize, nullptr) ||
                   checkSize != record.nSize || check.FinalHex() != record.sha256)) {
    bWritten = false;
  }
  if (bWritten) {
    const std::string meta = "{\"id\": " + JsonString(record.id) + ", \"path\": " + JsonString(DisplayUtf8(path)) +
                             ", \"path_bytes\": \"" + HexBytes(record.path) +
                             "\", \"size\": " + std::to_string(record.nSize) + ", \"sha256\": \"" + record.sha256 +
                             "\", \"time\": \"" + record.timeUtc + "\", \"family\": " + JsonString(record.family) +
                             (holes.empty() ? std::string() : ", \"holes\": \"" + HolesText(holes) + "\"") + "}\n";
    bWritten = metaOut.Write(meta.data(), meta.size());
  }
  out.Close();
  metaOut.Close();
  if (!bWritten) {
    pf::DeleteFileAt({&folder, dataPath.c_str()});
    pf::DeleteFileAt({&folder, metaPath.c_str()});
    error =
        bStopped ? "stopped before the copy was whole" : "the copy in the quarantine folder could not be written whole";
    return false;
  }
  return true;
}

bool QuarantineRestore(const std::string& dir, const std::string& id, const std::string& to, CQuarantineRecord& record,
                       std::string& error) {
  if (!ValidId(id)) {
    error = "not a quarantine ID: " + id;
    return false;
  }
  pf::CFolder folder;
  if (!OpenQuarantineFolder(dir, false, folder, error))
    return false;
  const std::string dataName = id + ".skq", metaName = id + ".json";
  std::string meta;
  if (!ReadSmall({&folder, metaName.c_str()}, meta)) {
    error = "no quarantined file " + id + " in " + dir;
    return false;
  }
  record = CQuarantineRecord{};
  record.id = id;
  record.sha256 = FindJsonString(meta, "sha256");
  record.timeUtc = FindJsonString(meta, "time");
  record.family = FindJsonString(meta, "family");
  UnHex(FindJsonString(meta, "path_bytes"), record.path);
  std::vector<CHole> holes;
  // The record's size and holes are checked against the data file before any work: a
  // record that claims more than was ever kept would have zeros hashed for hours.
  pf::CStream data;
  uint64_t dataSize = 0;
  if (record.sha256.size() != 64 || !FindJsonNumber(meta, "size", record.nSize) ||
      !ParseHoles(FindJsonString(meta, "holes"), record.nSize, holes) || record.nSize > kMaxHashedBytes ||
      !data.OpenNoFollowAt({&folder, dataName.c_str()}, pf::CStream::EMode::kRead) || !data.CurrentSize(dataSize) ||
      dataSize < 4 || dataSize - 4 != record.nSize) {
    error = "the record of " + id + " is damaged or does not fit its data file";
    return false;
  }
  if (pf::EntryExists(to.c_str())) {
    error = to + " exists; it is not overwritten";
    return false;
  }
  if (pf::ChangesThroughHandle())
    return RestoreInHeldFolder(data, id, holes, record, to, error);
  // Written beside the destination and moved into place only once its hash is right.
  const std::string temporary = to + ".~skr";
  CSha256 hash;
  uint64_t size = 0;
  bool bOk;
  {
    // Created anew, never through a link: a name that anyone else made meanwhile is refused.
    pf::CStream out;
    if (!out.Open(temporary.c_str(), pf::CStream::EMode::kCreateNew)) {
      error = pf::IsExistsError(pf::LastError()) ? temporary + " exists; it is not overwritten"
                                                 : "cannot write " + temporary;
      return false;
    }
    // Records without holes were written before holes were kept: read to the end.
    bOk = DecodeKept(data, id, holes, holes.empty() ? UINT64_MAX : record.nSize, hash, size, &out);
  }
  if (!bOk) {
    pf::DeleteFileA(temporary.c_str());
    error = g_bStop ? "stopped; nothing restored" : "the quarantined copy of " + id + " cannot be read";
    return false;
  }
  if (size != record.nSize || hash.FinalHex() != record.sha256) {
    pf::DeleteFileA(temporary.c_str());
    error = "the quarantined copy of " + id + " does not match its SHA-256; nothing restored";
    return false;
  }
  if (!pf::MoveFileA(temporary.c_str(), to.c_str())) {
    pf::DeleteFileA(temporary.c_str());
    error = "cannot create " + to;
    return false;
  }
  return true;
}

} // namespace sk::cli
