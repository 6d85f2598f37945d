#include "rescue/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>

#include "platform/posix/fd.h"
#include "rescue/disk.h"
#include "rescue/ntfs_acl.h"
#include "rescue/text.h"

namespace sk::offline {

namespace {

using pf::CFd;

constexpr const char* kTag = "neutralised";

std::string RealRoot(const std::string& root) {
  if (char* real = ::realpath(root.c_str(), nullptr)) {
    std::string out = real;
    std::free(real);
    return out;
  }
  return NormaliseLinuxPath(root);
}

bool ConfigFolder(const std::string& root, std::string& folder, std::string& error) {
  return Resolve(RealRoot(root), {"Windows", "System32", "config"}, EKind::kFolder, folder, error);
}

std::string NowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A place's bytes with '%', tabs, line ends and other control bytes as %XX.
std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c == '%' || c < 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 3 || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0)
      return false;
    out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
    i += 2;
  }
  return true;
}

bool ParseNumber(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 20)
    return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10)
      return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

// A place below the root: relative, without empty, "." or ".." components.
bool IsPlace(const std::string& place) {
  if (place.empty() || place.front() == '/' || place.back() == '/')
    return false;
  size_t at = 0;
  while (at <= place.size()) {
    size_t slash = place.find('/', at);
    if (slash == std::string::npos)
      slash = place.size();
    const std::string part = place.substr(at, slash - at);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
      return false;
    at = slash + 1;
  }
  return true;
}

} // namespace

std::string JournalLine(const CJournalEntry& entry) {
  return std::string(kTag) + "\t" + entry.time + "\t" + std::to_string(entry.nInode) + "\t" +
         std::to_string(entry.nSize) + "\t" + Escape(entry.place) + "\n";
}

bool ParseJournalLine(const std::string& line, CJournalEntry& entry) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos)
      break;
    at = tab + 1;
  }
  if (fields.size() != 5 || fields[0] != kTag || fields[1].empty() || !ParseNumber(fields[2], entry.nInode) ||
      !ParseNumber(fields[3], entry.nSize) || !Unescape(fields[4], entry.place) || !IsPlace(entry.place))
    return false;
  entry.time = fields[1];
  return true;
}

bool AppendJournal(const std::string& root, CJournalEntry entry, std::string& error) {
  if (entry.time.empty())
    entry.time = NowUtc();
  if (!IsPlace(entry.place)) {
    error = "not a place below the disk's root: " + entry.place;
    return false;
  }
  std::string folder, path;
  if (!ConfigFolder(root, folder, error))
    return false;
  const int found = ResolveForWrite(folder, kJournalName, EKind::kFile, path, error);
  if (found < 0)
    return false;
  CFd fd;
  if (found == 0) {
    fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      error = path + ": cannot make the journal: " + ErrnoText(errno);
      return false;
    }
    int err = 0;
    if (::fchmod(fd.get(), 0600) != 0 ||
        SetDescriptor(fd.get(), AdministratorsOnlyDescriptor(), err) == EAclResult::kFailed) {
      error = path + ": cannot give the journal its access list: " + ErrnoText(err != 0 ? err : errno);
      fd.reset();
      ::unlink(path.c_str());
      return false;
    }
  } else {
    fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      error = path + ": cannot open the journal: " + ErrnoText(errno);
      return false;
    }
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": the journal is not a regular file";
    return false;
  }
  const std::string line = JournalLine(entry);
  if (static_cast<uint64_t>(st.st_size) + line.size() > kMaxJournalBytes) {
    error = path + ": the journal is full (" + std::to_string(kMaxJournalBytes) + " bytes)";
    return false;
  }
  if (!pf::WriteFull(fd.get(), line.data(), line.size()) || ::fsync(fd.get()) != 0) {
    error = path + ": cannot write the journal: " + ErrnoText(errno);
    return false;
  }
  if (!fd.Close()) {
    error = path + ": cannot write the journal: " + ErrnoText(errno);
    return false;
  }
  return true;
}

bool JournalFile(const std::string& root, const std::string& linuxPath, uint64_t nInode, uint64_t nSize,
                 std::string& error) {
  const std::string normal = NormaliseLinuxPath(linuxPath);
  const size_t slash = normal.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : normal.substr(0, slash);
  folder = RealRoot(folder);
  const std::string base = RealRoot(root);
  const std::string name = slash == std::string::npos ? normal : normal.substr(slash + 1);
  const std::string path = (folder == "/" ? "" : folder) + "/" + name;
  if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/') {
    error = linuxPath + ": not on the disk";
    return false;
  }
  CJournalEntry entry;
  entry.place = path.substr(base.size() + 1);
  entry.nInode = nInode;
  entry.nSize = nSize;
  return AppendJournal(root, entry, error);
}

int ReadJournal(const std::string& root, std::vector<CJournalEntry>& entries, std::string& error) {
  entries.clear();
  std::string folder, path;
  if (!ConfigFolder(root, folder, error))
    return -1;
  const int found = ResolveForWrite(folder, kJournalName, EKind::kFile, path, error);
  if (found <= 0)
    return found;
  CFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    error = path + ": cannot read the journal: " + ErrnoText(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": the journal is not a regular file";
    return -1;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxJournalBytes) {
    error = path + ": the journal is larger than " + std::to_string(kMaxJournalBytes) + " bytes";
    return -1;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  int err = 0;
  const size_t got = pf::ReadFull(fd.get(), text.data(), text.size(), err);
  if (err != 0) {
    error = path + ": cannot read the journal: " + ErrnoText(err);
    return -1;
  }
  text.resize(got);
  // The last entry of a place decides; a line cut short by a run that was killed while
  // writing it is the journal's last and names nothing.
  std::map<std::string, size_t> byPlace;
  size_t at = 0, number = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    ++number;
    if (end == std::string::npos)
      break;
    CJournalEntry entry;
    if (!ParseJournalLine(text.substr(at, end - at), entry)) {
      error = path + ": line " + std::to_string(number) + " is not one of the journal's";
      entries.clear();
      return -1;
    }
    const auto it = byPlace.find(entry.place);
    if (it == byPlace.end()) {
      byPlace[entry.place] = entries.size();
      entries.push_back(entry);
    } else {
      entries[it->second] = entry;
    }
    at = end + 1;
  }
  return 1;
}

} // namespace sk::offline
