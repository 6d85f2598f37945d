#include "rescue/exposure_offline.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/fd.h"
#include "rescue/disk.h"
#include "rescue/text.h"

namespace sk::offline {

namespace {

using exposure::CDword;
using exposure::COsVersion;
using exposure::CVersion;
using exposure::ERead;

// The pieces read of an untrusted file of `size` bytes: every read lies whole inside one
// piece, checked as `offset <= size && size - offset >= n`, subtracting, never adding.
class CChecked {
 public:
  explicit CChecked(uint64_t size) : m_size(size) {}
  void Add(uint64_t offset, std::vector<uint8_t> bytes) { m_pieces.push_back({offset, std::move(bytes)}); }
  uint64_t Size() const { return m_size; }
  bool Has(uint64_t offset, uint64_t n) const { return At(offset, n) != nullptr; }
  bool U16(uint64_t offset, uint32_t& out) const {
    const uint8_t* p = At(offset, 2);
    if (!p)
      return false;
    out = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    return true;
  }
  bool U32(uint64_t offset, uint32_t& out) const {
    const uint8_t* p = At(offset, 4);
    if (!p)
      return false;
    out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
  }

 private:
  struct CPiece {
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  const uint8_t* At(uint64_t offset, uint64_t n) const {
    for (const CPiece& piece : m_pieces) {
      if (offset < piece.offset)
        continue;
      const uint64_t into = offset - piece.offset;
      if (into <= piece.bytes.size() && piece.bytes.size() - into >= n)
        return piece.bytes.data() + into;
    }
    return nullptr;
  }
  uint64_t m_size;
  std::vector<CPiece> m_pieces;
};

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kSubdirectory = 0x80000000u;

struct CSection {
  uint32_t va, virtualSize, raw, rawSize;
};

// The file offset of `rva` inside a section's raw data with `n` bytes behind it.
bool RvaToOffset(const std::vector<CSection>& sections, uint32_t rva, uint32_t n, uint64_t& out) {
  for (const CSection& s : sections) {
    const uint64_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
    if (rva < s.va || uint64_t(rva) - s.va >= span)
      continue;
    const uint64_t into = uint64_t(rva) - s.va;
    if (into > s.rawSize || s.rawSize - into < n)
      return false;
    out = uint64_t(s.raw) + into;
    return true;
  }
  return false;
}

// The first entry of a resource directory at `dir` (offset in the file); with `wantId`, the
// entry with that numeric id. `sectionStart`/`sectionSize` bound every offset it gives.
bool DirectoryEntry(const CChecked& f, uint64_t sectionSize, uint64_t dir, bool bById, uint32_t wantId,
                    uint32_t& target) {
  uint32_t named = 0, ids = 0;
  if (!f.U16(dir + 12, named) || !f.U16(dir + 14, ids))
    return false;
  const uint64_t count = uint64_t(named) + ids;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = dir + 16 + i * 8;
    uint32_t name = 0, offset = 0;
    if (!f.U32(entry, name) || !f.U32(entry + 4, offset))
      return false;
    if (bById && ((name & kSubdirectory) != 0 || name != wantId))
      continue;
    if ((offset & ~kSubdirectory) >= sectionSize)
      return false;
    target = offset;
    return true;
  }
  return false;
}

bool ParseUInt(const std::string& text, uint32_t& out) {
  if (text.empty() || text.size() > 9)
    return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + uint32_t(c - '0');
  }
  out = v;
  return true;
}

// A value of a key: absent, read, or of another type than a DWORD (unreadable).
CDword DwordOf(const CHive& hive, hive_node_h key, const std::string& name) {
  CDword out;
  std::vector<CHiveValue> values;
  if (key == 0) {
    out.eRead = ERead::kAbsent;
    return out;
  }
  if (!hive.Values(key, values)) {
    out.reason = "cannot read the key's values";
    return out;
  }
  out.eRead = ERead::kAbsent;
  for (const CHiveValue& v : values) {
    if (!EqualsNoCase(v.name, name))
      continue;
    if (v.type != hive_t_REG_DWORD || v.data.size() != 4) {
      out.eRead = ERead::kUnreadable;
      out.reason = name + " is not a REG_DWORD";
      return out;
    }
    out.eRead = ERead::kRead;
    out.value = uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 | uint32_t(v.data[3]) << 24;
    return out;
  }
  return out;
}

std::string ControlSetName(uint32_t n) {
  char name[32];
  std::snprintf(name, sizeof(name), "ControlSet%03u", n);
  return name;
}

// The program a service's image path starts, on the disk: 1 found, 0 not there (`what`
// names it), -1 it cannot be told (`what` says why). A quoted path is taken as quoted; an
// unquoted one is tried at each space, as the service manager tries it.
int FindProgram(const std::string& imagePath, const CDiskMap& map, const CEnvironment& env, std::string& what) {
  const std::string text = NormaliseImagePath(imagePath, env);
  std::vector<std::string> candidates;
  if (!text.empty() && text.front() == '"') {
    const size_t end = text.find('"', 1);
    candidates.push_back(text.substr(1, end == std::string::npos ? std::string::npos : end - 1));
  } else {
    for (size_t at = 0; at <= text.size();) {
      size_t space = text.find(' ', at);
      if (space == std::string::npos)
        space = text.size();
      candidates.push_back(text.substr(0, space));
      at = space + 1;
    }
  }
  what = candidates.empty() ? imagePath : candidates.front();
  for (const std::string& candidate : candidates) {
    std::vector<std::string> components;
    if (!map.Components(candidate, components) || components.empty()) {
      what = candidate + " is not on this disk";
      return -1;
    }
    std::string path, error;
    if (Resolve(map.root, components, EKind::kFile, path, error))
      return 1;
    if (error.find(": not found") == std::string::npos) {
      what = candidate + ": " + error.substr(std::min(error.size(), map.root.size() + 1));
      return -1;
    }
  }
  return 0;
}

constexpr uint32_t kServiceOwnProcess = 0x10;
constexpr uint32_t kServiceInteractive = 0x100;
constexpr uint32_t kServiceAutoStart = 2;

// Offline, the kill switch is held once the disk's Windows starts when the immunization
// service will start then: registered to start automatically, in a process of its own, not
// marked for deletion, its program on the disk.
void JudgeKillSwitch(const CHive& system, hive_node_h service, const CDiskMap& map, const CEnvironment& env,
                     exposure::CExposure& e) {
  using exposure::EKillSwitch;
  auto say = [&](EKillSwitch state, const std::string& reason) {
    e.eKillSwitch = state;
    e.killSwitchReason = reason;
  };
  if (service == 0)
    return say(EKillSwitch::kAbsent, "the immunization service is not installed");
  const CDword deleteFlag = DwordOf(system, service, "DeleteFlag");
  const CDword start = DwordOf(system, service, "Start");
  const CDword type = DwordOf(system, service, "Type");
  if (deleteFlag.eRead != ERead::kAbsent && !(deleteFlag.eRead == ERead::kRead && deleteFlag.value == 0))
    return say(EKillSwitch::kAbsent,
               "the immunization service is marked for deletion (DeleteFlag): Windows removes it when it starts");
  if (start.eRead != ERead::kRead)
    return say(start.eRead == ERead::kAbsent ? EKillSwitch::kAbsent : EKillSwitch::kUnknown,
               "the immunization service's Start " + (start.reason.empty() ? "is not set" : start.reason));
  if (start.value != kServiceAutoStart)
    return say(EKillSwitch::kAbsent, "the immunization service is installed but not set to start automatically "
                                     "(Start " +
                                         std::to_string(start.value) + ")");
  if (type.eRead != ERead::kRead)
    return say(type.eRead == ERead::kAbsent ? EKillSwitch::kAbsent : EKillSwitch::kUnknown,
               "the immunization service's Type " + (type.reason.empty() ? "is not set" : type.reason));
  if ((type.value & ~kServiceInteractive) != kServiceOwnProcess)
    return say(EKillSwitch::kAbsent, "the immunization service's Type " + std::to_string(type.value) +
                                         " is not a program in a process of its own");
  std::string imagePath, what;
  if (!ReadText(system, service, "ImagePath", imagePath) || imagePath.empty())
    return say(EKillSwitch::kAbsent, "the immunization service names no program (ImagePath)");
  const int found = FindProgram(imagePath, map, env, what);
  if (found == 0)
    return say(EKillSwitch::kAbsent, "the immunization service's program " + what + " is not on the disk");
  if (found < 0)
    return say(EKillSwitch::kUnknown, "the immunization service's program: " + what);
  e.eKillSwitch = EKillSwitch::kHeld;
}

} // namespace

namespace {

// The version of the image in `f`, which holds its headers; `load` adds the bytes of the
// resource section (file offset, size) to `f` or says why it will not.
template <typename Load> bool ReadVersion(CChecked& f, Load load, CVersion& out, std::string& error) {
  const uint64_t fileSize = f.Size();
  uint32_t mz = 0, lfanew = 0, sig = 0, sectionCount = 0, optionalSize = 0, magic = 0;
  if (!f.U16(0, mz) || mz != 0x5A4D || !f.U32(0x3C, lfanew)) {
    error = "not a PE image";
    return false;
  }
  if (!f.U32(lfanew, sig) || sig != 0x00004550 || !f.U16(uint64_t(lfanew) + 6, sectionCount) ||
      !f.U16(uint64_t(lfanew) + 20, optionalSize) || !f.U16(uint64_t(lfanew) + 24, magic)) {
    error = "not a PE image (no PE header)";
    return false;
  }
  const uint64_t optional = uint64_t(lfanew) + 24;
  // The data directories: after 96 bytes of a PE32 optional header, 112 of a PE32+ one.
  const uint64_t directories = optional + (magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0);
  uint32_t rvaCount = 0, resourceRva = 0, resourceSize = 0;
  if (directories == optional || !f.U32(directories - 4, rvaCount) || rvaCount < 3 ||
      directories + 3 * 8 > optional + optionalSize || !f.U32(directories + 16, resourceRva) ||
      !f.U32(directories + 20, resourceSize)) {
    error = "the image has no resource directory";
    return false;
  }
  if (resourceRva == 0 || resourceSize == 0) {
    error = "the image has no resources";
    return false;
  }
  std::vector<CSection> sections;
  const uint64_t table = optional + optionalSize;
  for (uint64_t i = 0; i < sectionCount; ++i) {
    CSection s{};
    const uint64_t at = table + i * 40;
    if (!f.U32(at + 8, s.virtualSize) || !f.U32(at + 12, s.va) || !f.U32(at + 16, s.rawSize) ||
        !f.U32(at + 20, s.raw)) {
      error = "the section table runs past the end of the file";
      return false;
    }
    if (s.raw > fileSize || fileSize - s.raw < s.rawSize)
      s.rawSize = s.raw <= fileSize ? uint32_t(fileSize - s.raw) : 0;
    sections.push_back(s);
  }
  uint64_t root = 0;
  if (!RvaToOffset(sections, resourceRva, 16, root)) {
    error = "the resource directory lies outside the file";
    return false;
  }
  uint64_t sectionSize = 0;
  for (const CSection& s : sections) {
    if (resourceRva >= s.va && uint64_t(resourceRva) - s.va < s.rawSize) {
      sectionSize = s.rawSize - (uint64_t(resourceRva) - s.va);
      if (!load(s.raw, s.rawSize, error))
        return false;
      break;
    }
  }
  // Type RT_VERSION, then the first name and the first language below it.
  uint32_t offset = 0;
  uint64_t dir = root;
  for (int level = 0; level < 3; ++level) {
    if (!DirectoryEntry(f, sectionSize, dir, level == 0, kRtVersion, offset)) {
      error = level == 0 ? "the image has no version resource" : "the version resource's directory is malformed";
      return false;
    }
    const bool bDir = (offset & kSubdirectory) != 0;
    if (bDir != (level < 2)) {
      error = "the version resource's directory is malformed";
      return false;
    }
    dir = root + (offset & ~kSubdirectory);
  }
  uint32_t dataRva = 0, dataSize = 0;
  if (!f.U32(dir, dataRva) || !f.U32(dir + 4, dataSize)) {
    error = "the version resource's entry lies outside the file";
    return false;
  }
  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding to 32 bits,
  // then VS_FIXEDFILEINFO.
  static const char kKey[] = "VS_VERSION_INFO";
  constexpr uint32_t kFixedAt = 6 + 2 * sizeof(kKey) + 2; // 40: key with its null, aligned
  constexpr uint32_t kFixedBytes = 52;
  uint64_t info = 0;
  if (dataSize < kFixedAt + kFixedBytes || !RvaToOffset(sections, dataRva, kFixedAt + kFixedBytes, info)) {
    error = "the version resource is too short or lies outside the file";
    return false;
  }
  uint32_t valueLength = 0;
  f.U16(info + 2, valueLength);
  for (uint32_t i = 0; i < sizeof(kKey); ++i) {
    uint32_t c = 0;
    if (!f.U16(info + 6 + 2 * i, c) || c != static_cast<unsigned char>(kKey[i])) {
      error = "the version resource does not start with VS_VERSION_INFO";
      return false;
    }
  }
  uint32_t signature = 0, ms = 0, ls = 0;
  if (valueLength < kFixedBytes || !f.U32(info + kFixedAt, signature) || signature != kFixedSignature ||
      !f.U32(info + kFixedAt + 8, ms) || !f.U32(info + kFixedAt + 12, ls)) {
    error = "the version resource has no fixed file information";
    return false;
  }
  out = {ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF};
  return true;
}

} // namespace

bool ReadFileVersion(const std::vector<uint8_t>& image, CVersion& out, std::string& error) {
  CChecked f(image.size());
  f.Add(0, image);
  return ReadVersion(
      f, [](uint64_t, uint64_t, std::string&) { return true; }, out, error);
}

bool ReadFileVersionAt(int fd, CVersion& out, std::string& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = "cannot read: " + ErrnoText(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  auto read = [&](uint64_t offset, uint64_t n, std::vector<uint8_t>& bytes) {
    bytes.resize(static_cast<size_t>(n));
    int err = 0;
    const size_t got = pf::ReadFullAt(fd, bytes.data(), bytes.size(), offset, err);
    if (err != 0) {
      error = "cannot read: " + ErrnoText(err);
      return false;
    }
    bytes.resize(got);
    return true;
  };
  CChecked f(size);
  std::vector<uint8_t> headers;
  if (!read(0, std::min<uint64_t>(size, kMaxImageHeaderBytes), headers))
    return false;
  f.Add(0, std::move(headers));
  auto load = [&](uint64_t offset, uint64_t n, std::string& why) {
    if (n > kMaxResourceBytes) {
      why = "its resource section holds " + std::to_string(n) + " bytes, more than a driver's (" +
            std::to_string(kMaxResourceBytes) + "); not read";
      return false;
    }
    std::vector<uint8_t> bytes;
    if (!read(offset, n, bytes))
      return false;
    f.Add(offset, std::move(bytes));
    return true;
  };
  return ReadVersion(f, load, out, error);
}

COsVersion ReadOsVersion(const CHive& software) {
  COsVersion os;
  const hive_node_h cv = software.Find(software.Root(), "Microsoft\\Windows NT\\CurrentVersion");
  if (cv == 0) {
    os.reason = "SOFTWARE has no Microsoft\\Windows NT\\CurrentVersion";
    return os;
  }
  std::string current, build;
  // Windows 10 and later keep "6.3" in CurrentVersion and their own numbers beside it.
  const CDword major = DwordOf(software, cv, "CurrentMajorVersionNumber");
  const CDword minor = DwordOf(software, cv, "CurrentMinorVersionNumber");
  uint32_t nMajor = 0, nMinor = 0, nBuild = 0;
  if (major.eRead == ERead::kRead && minor.eRead == ERead::kRead) {
    nMajor = major.value;
    nMinor = minor.value;
  } else if (ReadText(software, cv, "CurrentVersion", current)) {
    const size_t dot = current.find('.');
    if (dot == std::string::npos || !ParseUInt(current.substr(0, dot), nMajor) ||
        !ParseUInt(current.substr(dot + 1), nMinor)) {
      os.reason = "CurrentVersion \"" + current + "\" is not a version";
      return os;
    }
  } else {
    os.reason = "SOFTWARE records no CurrentVersion";
    return os;
  }
  if (!(ReadText(software, cv, "CurrentBuildNumber", build) || ReadText(software, cv, "CurrentBuild", build)) ||
      !ParseUInt(build, nBuild)) {
    os.reason = "SOFTWARE records no build number";
    return os;
  }
  os.eRead = ERead::kRead;
  os.version = {nMajor, nMinor, nBuild, 0};
  const CDword ubr = DwordOf(software, cv, "UBR");
  if (ubr.eRead == ERead::kRead)
    os.version.revision = ubr.value;
  ReadText(software, cv, "CSDVersion", os.servicePack);
  return os;
}

bool DiskIsXpFamily(const CHive* software) {
  if (!software)
    return false;
  const COsVersion os = ReadOsVersion(*software);
  return os.eRead == ERead::kRead && exposure::IsXpFamily(os.version);
}

CDiskExposure ReadDiskExposure(const std::string& rootIn) {
  CDiskExposure out;
  exposure::CExposure& e = out.exposure;
  e.bOffline = true;
  std::string root = NormaliseLinuxPath(rootIn);
  if (char* real = ::realpath(rootIn.c_str(), nullptr)) {
    root = real;
    std::free(real);
  }
  std::string config, error;
  Resolve(root, {"Windows", "System32", "config"}, EKind::kFolder, config, error);
  error.clear();
  auto label = [&](const std::string& path) {
    return path.size() > root.size() + 1 ? path.substr(root.size() + 1) : path;
  };

  // SOFTWARE: the version and the Windows folder.
  std::string systemRoot = "C:\\Windows";
  std::string softwarePath;
  CHive software;
  bool bSoftware = false;
  if (ResolveForWrite(config, "SOFTWARE", EKind::kFile, softwarePath, error) <= 0) {
    e.os.reason = error.empty() ? label(softwarePath) + ": not found" : label(error);
  } else if (!software.Open(softwarePath, error)) {
    e.os.reason = label(softwarePath) + ": " + error;
  } else {
    bSoftware = true;
    e.os = ReadOsVersion(software);
    std::string recorded;
    if (ReadText(software, software.Find(software.Root(), "Microsoft\\Windows NT\\CurrentVersion"), "SystemRoot",
                 recorded) &&
        recorded.size() >= 3 && recorded[1] == ':' && recorded[2] == '\\')
      systemRoot = recorded;
  }

  CEnvironment env;
  env.Set("SystemRoot", systemRoot);
  env.Set("windir", systemRoot);
  env.Set("SystemDrive", systemRoot.substr(0, 2));
  if (bSoftware) {
    const hive_node_h cv = software.Find(software.Root(), "Microsoft\\Windows\\CurrentVersion");
    for (const auto& [var, value] :
         {std::pair{"ProgramFiles", "ProgramFilesDir"}, std::pair{"ProgramFiles(x86)", "ProgramFilesDir (x86)"},
          std::pair{"ProgramW6432", "ProgramW6432Dir"}}) {
      std::string text;
      if (ReadText(software, cv, value, text))
        env.Set(var, text);
    }
  }

  // srv.sys below the disk's own Windows folder; no link is followed, and two entries
  // whose names differ only in case leave open which one Windows loads.
  CDiskMap map;
  map.root = root;
  map.drive = UpperAscii(systemRoot.substr(0, 2));
  std::vector<std::string> components;
  std::string drivers, srvPath;
  if (!map.Components(systemRoot, components)) {
    e.srv.reason = "the Windows folder " + systemRoot + " is not on this disk";
  } else if (components.insert(components.end(), {"System32", "drivers"});
             !Resolve(root, components, EKind::kFolder, drivers, error)) {
    e.srv.eRead = error.size() > 11 && error.compare(error.size() - 11, 11, ": not found") == 0 ? ERead::kAbsent
                                                                                                : ERead::kUnreadable;
    e.srv.reason = label(error);
  } else if (const int found = ResolveForWrite(drivers, "srv.sys", EKind::kFile, srvPath, error); found <= 0) {
    e.srv.eRead = found == 0 ? ERead::kAbsent : ERead::kUnreadable;
    e.srv.reason = found == 0 ? label(srvPath) + ": not found" : label(error);
  } else {
    pf::CFd fd(::open(srvPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid()) {
      e.srv.reason = label(srvPath) + ": cannot open: " + ErrnoText(errno);
    } else if (!ReadFileVersionAt(fd.get(), e.srv.version, error)) {
      e.srv.reason = label(srvPath) + ": " + error;
    } else {
      e.srv.eRead = ERead::kRead;
    }
  }

  // SYSTEM: the setting in every control set, the current one for the verdict, and the
  // immunization service's registration.
  const bool bXp = e.os.eRead == ERead::kRead && exposure::IsXpFamily(e.os.version);
  const std::string settingKey = bXp ? exposure::kNetBtParameters : exposure::kLanmanParameters;
  const std::string settingValue = bXp ? exposure::kSmbDeviceValue : exposure::kSmb1Value;
  std::string systemPath;
  CHive system;
  e.setting.reason = "SYSTEM could not be read";
  e.killSwitchReason = "SYSTEM could not be read";
  error.clear();
  if (ResolveForWrite(config, "SYSTEM", EKind::kFile, systemPath, error) <= 0) {
    e.setting.reason = e.killSwitchReason = error.empty() ? label(systemPath) + ": not found" : label(error);
    return out;
  }
  out.systemLabel = label(systemPath);
  if (!system.Open(systemPath, error)) {
    e.setting.reason = e.killSwitchReason = out.systemLabel + ": " + error;
    return out;
  }
  uint32_t current = 0;
  ReadDword(system, system.Find(system.Root(), "Select"), "Current", current);
  const std::string currentName = ControlSetName(current);
  std::vector<hive_node_h> children;
  system.Children(system.Root(), children);
  std::string currentSet;
  for (hive_node_h node : children) {
    const std::string name = system.Name(node);
    if (name.size() != 13 || !EqualsNoCase(name.substr(0, 10), "ControlSet"))
      continue;
    CSetSetting set;
    set.controlSet = name;
    set.key = name + "\\" + settingKey;
    const hive_node_h key = system.Find(system.Root(), set.key);
    set.value = DwordOf(system, key, settingValue);
    std::vector<CHiveValue> values;
    if (key != 0 && system.Values(key, values)) {
      for (const CHiveValue& v : values) {
        if (EqualsNoCase(v.name, settingValue)) {
          set.bPresent = true;
          set.raw = v;
          break;
        }
      }
    }
    if (currentSet.empty() || EqualsNoCase(name, currentName)) {
      currentSet = name;
      e.setting = set.value;
    }
    out.sets.push_back(set);
  }
  if (currentSet.empty()) {
    e.setting = {};
    e.setting.reason = e.killSwitchReason = out.systemLabel + " holds no control set";
    return out;
  }
  e.killSwitchReason.clear();
  JudgeKillSwitch(system, system.Find(system.Root(), currentSet + "\\Services\\PelmoraSvc"), map, env, e);
  return out;
}

std::string ReadComputerName(const std::string& rootIn) {
  std::string root = NormaliseLinuxPath(rootIn), config, systemPath, error, name;
  if (char* real = ::realpath(rootIn.c_str(), nullptr)) {
    root = real;
    std::free(real);
  }
  CHive system;
  if (!Resolve(root, {"Windows", "System32", "config"}, EKind::kFolder, config, error) ||
      ResolveForWrite(config, "SYSTEM", EKind::kFile, systemPath, error) <= 0 || !system.Open(systemPath, error))
    return "";
  uint32_t current = 0;
  if (!ReadDword(system, system.Find(system.Root(), "Select"), "Current", current))
    return "";
  const hive_node_h key = system.Find(system.Root(), ControlSetName(current) + "\\Control\\ComputerName\\ComputerName");
  if (!ReadText(system, key, "ComputerName", name))
    return "";
  return name;
}

std::string RegTypeName(uint32_t type) {
  switch (type) {
  case hive_t_REG_NONE: return "REG_NONE";
  case hive_t_REG_SZ: return "REG_SZ";
  case hive_t_REG_EXPAND_SZ: return "REG_EXPAND_SZ";
  case hive_t_REG_BINARY: return "REG_BINARY";
  case hive_t_REG_DWORD: return "REG_DWORD";
  case hive_t_REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
  case hive_t_REG_LINK: return "REG_LINK";
  case hive_t_REG_MULTI_SZ: return "REG_MULTI_SZ";
  case hive_t_REG_QWORD: return "REG_QWORD";
  default: return "REG_TYPE_" + std::to_string(type);
  }
}

std::string RegDataText(const CHiveValue& value) {
  if (value.type == hive_t_REG_SZ || value.type == hive_t_REG_EXPAND_SZ)
    return value.Text();
  std::string out = "hex:";
  char hex[4];
  for (size_t i = 0; i < value.data.size(); ++i) {
    std::snprintf(hex, sizeof(hex), "%02x", value.data[i]);
    out += (i ? "," : "") + std::string(hex);
  }
  return out;
}

bool HardenControlSets(CHive& system, const std::vector<std::string>& controlSets, bool bXpFamily,
                       std::vector<CHardenStep>& done, std::string& error) {
  const std::string service = bXpFamily ? "Services\\NetBT" : "Services\\LanmanServer";
  const std::string valueName = bXpFamily ? exposure::kSmbDeviceValue : exposure::kSmb1Value;
  for (const std::string& set : controlSets) {
    // A control set without the server's service has nothing to turn off.
    const hive_node_h serviceKey = system.Find(system.Root(), set + "\\" + service);
    if (serviceKey == 0)
      continue;
    const std::string keyPath = set + "\\" + service + "\\Parameters";
    hive_node_h node = system.Find(serviceKey, "Parameters");
    CHardenStep step;
    step.key = keyPath;
    step.value = valueName;
    step.old = DwordOf(system, node, valueName);
    if (step.old.eRead == ERead::kRead && step.old.value == 0)
      continue;
    std::vector<CHiveValue> values;
    if (node != 0 && !system.Values(node, values)) {
      error = keyPath + ": cannot read the key's values: " + ErrnoText(errno);
      return false;
    }
    if (node == 0)
      node = system.AddChild(serviceKey, "Parameters");
    if (node == 0) {
      error = keyPath + ": libhivex could not add the key: " + ErrnoText(errno);
      return false;
    }
    const CHiveValue zero{valueName, hive_t_REG_DWORD, {0, 0, 0, 0}};
    bool bReplaced = false;
    for (CHiveValue& v : values) {
      if (EqualsNoCase(v.name, valueName)) {
        v = CHiveValue{v.name, hive_t_REG_DWORD, {0, 0, 0, 0}};
        bReplaced = true;
      }
    }
    if (!bReplaced)
      values.push_back(zero);
    if (!system.SetValues(node, values, error)) {
      error = keyPath + ": " + error;
      return false;
    }
    done.push_back(step);
  }
  return true;
}

} // namespace sk::offline
