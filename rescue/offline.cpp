// The offline clean and immunization of a mounted Windows disk: what the running clean does
// to the live registry, done to the disk's own hive files.
#include "rescue/offline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "removal/detect/registry_match.h"
#include "rescue/disk.h"
#include "rescue/exposure_offline.h"
#include "rescue/hive.h"
#include "rescue/hive_commit.h"
#include "rescue/text.h"
#include "rescue/traces.h"
#include "service/identity.h"

namespace sk::offline {

namespace {

// The service as the immunization program registers itself: the same name, texts, group,
// type, start and account as its installer gives the service control manager.
constexpr const char* kServiceName = sk::service::kNameU8;
constexpr const char* kServiceDisplayName = sk::service::kNameU8;
constexpr const char* kServiceDescription = sk::service::kDescriptionU8;
constexpr const char* kServiceGroup = sk::service::kGroupU8;
constexpr const char* kServiceAccount = "LocalSystem";
constexpr uint32_t kServiceOwnProcess = 0x10;
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceErrorNormal = 1;
constexpr const char* kServiceExeName = "PelmoraSvc.exe";
constexpr const char* kServiceFolder = sk::service::kInstallFolderU8;

constexpr const char* kWormServices[] = {"RpcTftpd", "RpcPatch"};

constexpr const char* kCurrentVersion = "Microsoft\\Windows\\CurrentVersion";
constexpr const char* kRunKey = "Microsoft\\Windows\\CurrentVersion\\Run";
// The registry scan's keys, below a machine's Software or a user's Software.
constexpr const char* kAutoStartKeys[] = {"Microsoft\\Windows\\CurrentVersion\\Run",
                                          "Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                          "Microsoft\\Windows\\CurrentVersion\\RunServices"};
// A 32-bit program's view of the machine's Software.
constexpr const char* kWow64Prefix = "Wow6432Node\\";

enum class EMachine { kUnknown, kX86, kX64 };

// The machine type of a PE image, read through bounds-checked offsets.
EMachine ImageMachine(const std::string& path) {
  std::vector<unsigned char> bytes;
  std::string error;
  if (!ReadFile(path, bytes, error) || bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z')
    return EMachine::kUnknown;
  const uint64_t peOffset =
      uint64_t(bytes[0x3C]) | uint64_t(bytes[0x3D]) << 8 | uint64_t(bytes[0x3E]) << 16 | uint64_t(bytes[0x3F]) << 24;
  if (peOffset > bytes.size() || bytes.size() - peOffset < 6)
    return EMachine::kUnknown;
  const unsigned char* pe = bytes.data() + peOffset;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
    return EMachine::kUnknown;
  const unsigned machine = pe[4] | pe[5] << 8;
  if (machine == 0x8664)
    return EMachine::kX64;
  if (machine == 0x014C)
    return EMachine::kX86;
  return EMachine::kUnknown;
}

// "ControlSet" and three digits, as the service control manager names its sets.
bool IsControlSetName(const std::string& name) {
  if (name.size() != 13 || !EqualsNoCase(name.substr(0, 10), "ControlSet"))
    return false;
  for (size_t i = 10; i < 13; ++i)
    if (name[i] < '0' || name[i] > '9')
      return false;
  return true;
}

std::string Dirname(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The path with its folder's links resolved (the file itself may have become a folder or be
// gone by now); the path as given when the folder cannot be resolved.
std::string Canonical(const std::string& path) {
  const std::string normal = NormaliseLinuxPath(path);
  const size_t slash = normal.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : normal.substr(0, slash);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real)
    return normal;
  std::string out = real;
  std::free(real);
  if (slash == std::string::npos)
    return out + "/" + normal;
  if (normal == "/")
    return normal;
  return (out == "/" ? "" : out) + normal.substr(slash);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The folder this program lies in: what the kernel says (/proc/self/exe), else what it was
// started as, the way the shell found it (a name with a slash as given, else along PATH):
// a rescue system's chroot or early shell may have no /proc. "" when neither tells.
std::string SelfFolder(const std::string& invokedAs, std::string& how) {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n > 0)
    return Dirname(std::string(buffer, static_cast<size_t>(n)));
  if (invokedAs.empty()) {
    how = "no /proc/self/exe and no name it was started as";
    return "";
  }
  if (invokedAs.find('/') != std::string::npos)
    return Dirname(invokedAs);
  const char* path = std::getenv("PATH");
  const std::string entries = path ? path : "";
  size_t start = 0;
  while (start <= entries.size()) {
    const size_t end = std::min(entries.find(':', start), entries.size());
    const std::string folder = end == start ? "." : entries.substr(start, end - start);
    if (IsExecutableFile(folder + "/" + invokedAs))
      return folder;
    start = end + 1;
  }
  how = "no /proc/self/exe, and " + invokedAs + " is not on PATH";
  return "";
}

CHiveValue StringValue(const std::string& name, hive_type type, const std::string& text) {
  return {name, type, Utf8ToUtf16z(text)};
}

CHiveValue DwordValue(const std::string& name, uint32_t value) {
  return {name,
          hive_t_REG_DWORD,
          {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
           static_cast<uint8_t>(value >> 24)}};
}

// One hive file of the disk, its pending changes and how to report them.
struct CHiveFile {
  std::string path;  // Linux path
  std::string label; // path below the disk's root
  CHive hive;
  std::vector<CChange> changes; // made in memory, reported when written

  void Record(const std::string& key, const std::string& value, const char* action) {
    changes.push_back({label, key, value, action});
  }
};

// A user profile found through the machine's profile list.
struct CProfile {
  std::string sid;
  std::unique_ptr<CHiveFile> file;
  CEnvironment env;
};

class CRescue {
 public:
  CRescue(const COptions& options, IReport& report) : m_options(options), m_report(report) {}

  int Go(const std::vector<std::string>& matchedPaths) {
    std::string error;
    if (!CheckRoot(m_options.windowsRoot, error)) {
      m_report.Error(m_options.windowsRoot, error);
      return 2;
    }
    if (char* real = ::realpath(m_options.windowsRoot.c_str(), nullptr)) {
      m_map.root = real;
      std::free(real);
    } else {
      m_map.root = NormaliseLinuxPath(m_options.windowsRoot);
    }
    if (!m_options.bClean && !m_options.bImmunize && !m_options.bHarden)
      return 0;
    Resolve(m_map.root, {"Windows", "System32", "config"}, EKind::kFolder, m_configFolder, error);
    // SOFTWARE gives the drive letter, the folders and the profiles; SYSTEM the control sets.
    m_software = OpenHive("SOFTWARE");
    m_system = OpenHive("SYSTEM");
    if (m_options.bClean)
      m_default = OpenHive("DEFAULT");
    ReadMachine();
    ReadControlSets();
    if (m_options.bClean)
      OpenProfiles();

    if (m_options.bClean)
      Clean(matchedPaths);
    if (m_options.bImmunize)
      Immunize();
    if (m_options.bHarden)
      Harden();

    bool bSystemWritten = !m_bRegistrationFailed;
    for (CHiveFile* file : {m_software.get(), m_system.get(), m_default.get()}) {
      const int failures = m_nFailures;
      if (file)
        Commit(*file);
      if (file && file == m_system.get())
        bSystemWritten = bSystemWritten && m_nFailures == failures;
    }
    FinishCopy(bSystemWritten);
    for (CProfile& profile : m_profiles)
      if (profile.file)
        Commit(*profile.file);
    return m_rc;
  }

 private:
  std::string Label(const std::string& path) const {
    const bool bBelow = path.size() > m_map.root.size() + 1 && path.compare(0, m_map.root.size(), m_map.root) == 0 &&
                        path[m_map.root.size()] == '/';
    return bBelow ? path.substr(m_map.root.size() + 1) : path;
  }

  void Fail(const std::string& path, const std::string& what) {
    m_report.Error(path, what);
    m_rc = 2;
    ++m_nFailures;
  }

  std::unique_ptr<CHiveFile> OpenFile(const std::string& path) {
    auto file = std::make_unique<CHiveFile>();
    file->path = path;
    file->label = Label(path);
    RemoveLeftoverTemps(path);
    std::string error;
    if (!file->hive.Open(path, error)) {
      Fail(file->label, error + "; left untouched");
      return nullptr;
    }
    return file;
  }

  std::unique_ptr<CHiveFile> OpenHive(const char* name) {
    std::string path, error;
    if (!Resolve(m_configFolder, {name}, EKind::kFile, path, error)) {
      Fail(Label(m_configFolder) + "/" + name, error);
      return nullptr;
    }
    return OpenFile(path);
  }

  // The machine's drive letter, folders and environment, from the disk's own records.
  void ReadMachine() {
    std::string systemRoot;
    if (m_software) {
      const CHive& h = m_software->hive;
      ReadText(h, h.Find(h.Root(), "Microsoft\\Windows NT\\CurrentVersion"), "SystemRoot", systemRoot);
    }
    if (systemRoot.size() >= 3 && systemRoot[1] == ':' && systemRoot[2] == '\\') {
      m_map.drive = UpperAscii(systemRoot.substr(0, 2));
    } else {
      m_map.drive = "C:";
      systemRoot = "C:\\Windows";
    }
    m_env.Set("SystemDrive", m_map.drive);
    m_env.Set("SystemRoot", systemRoot);
    m_env.Set("windir", systemRoot);
    if (!m_software)
      return;
    const CHive& h = m_software->hive;
    const hive_node_h cv = h.Find(h.Root(), kCurrentVersion);
    const struct {
      const char* var;
      const char* value;
    } kFolders[] = {{"ProgramFiles", "ProgramFilesDir"},
                    {"ProgramFiles(x86)", "ProgramFilesDir (x86)"},
                    {"ProgramW6432", "ProgramW6432Dir"},
                    {"CommonProgramFiles", "CommonFilesDir"},
                    {"CommonProgramFiles(x86)", "CommonFilesDir (x86)"},
                    {"CommonProgramW6432", "CommonW6432Dir"}};
    for (const auto& folder : kFolders) {
      std::string text;
      if (ReadText(h, cv, folder.value, text))
        m_env.Set(folder.var, text);
    }
    const hive_node_h profiles = h.Find(h.Root(), "Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
    std::string text;
    if (ReadText(h, profiles, "ProgramData", text)) {
      m_env.Set("ProgramData", text);
      m_env.Set("ALLUSERSPROFILE", text);
    }
    if (ReadText(h, profiles, "Public", text))
      m_env.Set("PUBLIC", text);
  }

  void ReadControlSets() {
    if (!m_system)
      return;
    const CHive& h = m_system->hive;
    uint32_t current = 0;
    ReadDword(h, h.Find(h.Root(), "Select"), "Current", current);
    char currentName[32];
    std::snprintf(currentName, sizeof(currentName), "ControlSet%03u", current);
    std::vector<hive_node_h> children;
    h.Children(h.Root(), children); // a failure is the hive's, reported when it is committed
    for (hive_node_h node : children) {
      const std::string name = h.Name(node);
      if (IsControlSetName(name)) {
        m_controlSets.push_back(name);
        if (EqualsNoCase(name, currentName))
          m_currentSet = name;
      }
    }
    if (m_currentSet.empty() && !m_controlSets.empty())
      m_currentSet = m_controlSets.front();
    // The system environment: its values may refer to each other and to %SystemRoot%.
    std::vector<CHiveValue> values;
    const hive_node_h env = h.Find(h.Root(), m_currentSet + "\\Control\\Session Manager\\Environment");
    if (env != 0 && h.Values(env, values))
      for (const CHiveValue& v : values)
        if (!m_env.Get(v.name))
          m_env.Set(v.name, v.Text());
  }

  // Each profile of the machine's profile list whose folder is on this disk, with its
  // NTUSER.DAT.
  void OpenProfiles() {
    if (!m_software)
      return;
    const CHive& h = m_software->hive;
    const hive_node_h list = h.Find(h.Root(), "Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
    if (list == 0)
      return;
    std::vector<hive_node_h> children;
    h.Children(list, children); // a failure is the hive's, reported when it is committed
    for (hive_node_h node : children) {
      CProfile profile;
      profile.sid = h.Name(node);
      std::string imagePath;
      if (!ReadText(h, node, "ProfileImagePath", imagePath)) {
        m_report.PassedOver(m_software->label + ": " + "Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" +
                                profile.sid,
                            "profile " + profile.sid + " names no folder (ProfileImagePath); no hive is examined");
        continue;
      }
      const std::string windowsPath = m_env.Expand(imagePath);
      std::vector<std::string> components;
      std::string folder, hivePath, error;
      if (!m_map.Components(windowsPath, components)) {
        m_report.PassedOver(windowsPath, "profile " + profile.sid + " is not on this disk (" + m_map.drive +
                                             "); its hive is not examined");
        continue;
      }
      components.push_back("NTUSER.DAT");
      if (!Resolve(m_map.root, components, EKind::kFile, hivePath, error)) {
        m_report.PassedOver(windowsPath, "profile " + profile.sid + ": " + Label(error) + "; its hive is not examined");
        continue;
      }
      bool bSeen = false;
      for (const CProfile& other : m_profiles)
        bSeen = bSeen || (other.file && other.file->path == hivePath);
      if (bSeen) {
        m_report.Note(windowsPath, "profile " + profile.sid + " shares its hive " + Label(hivePath) +
                                       " with another profile, whose clean covers it");
        continue;
      }
      profile.env = m_env;
      profile.env.Set("USERPROFILE", windowsPath);
      profile.env.Set("HOMEDRIVE", m_map.drive);
      profile.env.Set("HOMEPATH", windowsPath.substr(std::min<size_t>(2, windowsPath.size())));
      profile.env.Set("APPDATA", windowsPath + "\\AppData\\Roaming");
      profile.env.Set("LOCALAPPDATA", windowsPath + "\\AppData\\Local");
      profile.file = OpenFile(hivePath);
      if (!profile.file)
        continue;
      std::vector<CHiveValue> values;
      const CHive& uh = profile.file->hive;
      const hive_node_h env = uh.Find(uh.Root(), "Environment");
      if (env != 0 && uh.Values(env, values))
        for (const CHiveValue& v : values)
          profile.env.Set(v.name, v.Text());
      m_profiles.push_back(std::move(profile));
    }
  }

  // --- Clean ---------------------------------------------------------------------------

  // Files of which an earlier clean left its traces (rescue/traces.h), found through the
  // entries that start them: a run after one that was stopped before the registry was
  // cleaned finds what the files matched then.
  void AddTraces(std::vector<std::string>& windowsPaths) {
    auto examine = [&](const std::string& text, const std::string& where) {
      std::string linuxPath, what, windowsPath;
      if (!FindTrace(text, m_map, linuxPath, what) || !m_map.ToWindows(Canonical(linuxPath), windowsPath))
        return;
      for (const std::string& have : windowsPaths)
        if (EqualsNoCase(have, windowsPath))
          return; // matched in this run, or already found
      m_report.Note(linuxPath, what + " (named by " + where + "): the registry entries that start it are removed");
      windowsPaths.push_back(windowsPath);
    };
    auto runKeys = [&](CHiveFile* file, const std::string& prefix, const CEnvironment& env) {
      if (!file)
        return;
      for (const char* key : kAutoStartKeys) {
        std::vector<CHiveValue> values;
        const hive_node_h node = file->hive.Find(file->hive.Root(), prefix + key);
        if (node != 0 && file->hive.Values(node, values))
          for (const CHiveValue& v : values)
            examine(env.Expand(v.Text()), file->label + ": " + prefix + key + " \"" + v.name + "\"");
      }
    };
    runKeys(m_software.get(), "", m_env);
    runKeys(m_software.get(), kWow64Prefix, m_env);
    runKeys(m_default.get(), "Software\\", m_env);
    for (CProfile& profile : m_profiles)
      runKeys(profile.file.get(), "Software\\", profile.env);
    if (!m_system)
      return;
    const CHive& h = m_system->hive;
    for (const std::string& set : m_controlSets) {
      std::vector<hive_node_h> services;
      h.Children(h.Find(h.Root(), set + "\\Services"), services);
      for (hive_node_h node : services) {
        std::string imagePath;
        if (ReadText(h, node, "ImagePath", imagePath))
          examine(NormaliseImagePath(imagePath, m_env), m_system->label + ": " + set + "\\Services\\" + h.Name(node));
      }
    }
  }

  void Clean(const std::vector<std::string>& matchedPaths) {
    std::vector<std::string> windowsPaths;
    for (const std::string& path : matchedPaths) {
      std::string windowsPath;
      if (m_map.ToWindows(Canonical(path), windowsPath))
        windowsPaths.push_back(windowsPath);
      else
        m_report.PassedOver(path, "not on the Windows disk: the registry entries that start it are not looked for");
    }
    AddTraces(windowsPaths);
    if (m_software) {
      for (const char* view : {"", kWow64Prefix}) {
        const std::string prefix = view;
        CleanWormValues(*m_software, prefix + kRunKey);
        for (const char* key : kAutoStartKeys)
          ScanKeyForFiles(*m_software, prefix + key, windowsPaths, m_env);
      }
    }
    if (m_default)
      CleanUserHive(*m_default, windowsPaths, m_env);
    for (CProfile& profile : m_profiles)
      CleanUserHive(*profile.file, windowsPaths, profile.env);
    if (m_system)
      CleanServices(*m_system, windowsPaths);
  }

  void CleanUserHive(CHiveFile& file, const std::vector<std::string>& windowsPaths, const CEnvironment& env) {
    CleanWormValues(file, std::string("Software\\") + kRunKey);
    for (const char* key : kAutoStartKeys)
      ScanKeyForFiles(file, std::string("Software\\") + key, windowsPaths, env);
  }

  // Writes the values of `key` without those marked; records each one removed.
  void RemoveValues(CHiveFile& file, hive_node_h node, const std::string& keyPath,
                    const std::vector<CHiveValue>& values, const std::vector<bool>& remove) {
    std::vector<CHiveValue> keep;
    for (size_t i = 0; i < values.size(); ++i)
      if (!remove[i])
        keep.push_back(values[i]);
    if (keep.size() == values.size())
      return;
    std::string error;
    if (!file.hive.SetValues(node, keep, error)) {
      Fail(file.label, keyPath + ": " + error);
      return;
    }
    for (size_t i = 0; i < values.size(); ++i)
      if (remove[i])
        file.Record(keyPath, values[i].name, "deleted");
  }

  // The values of a key; false when there is no such key or its values cannot be read.
  bool KeyValues(CHiveFile& file, const std::string& keyPath, hive_node_h& node, std::vector<CHiveValue>& values) {
    node = file.hive.Find(file.hive.Root(), keyPath);
    if (node == 0)
      return false;
    // A failure is the hive's: it is then not written, and its commit says so once.
    return file.hive.Values(node, values);
  }

  // The worm families' start-up values, recognised by the beginning of the name.
  void CleanWormValues(CHiveFile& file, const std::string& keyPath) {
    hive_node_h node = 0;
    std::vector<CHiveValue> values;
    if (!KeyValues(file, keyPath, node, values))
      return;
    std::vector<bool> remove(values.size());
    for (size_t i = 0; i < values.size(); ++i)
      remove[i] = IsWormRunValueName(values[i].name);
    RemoveValues(file, node, keyPath, values, remove);
  }

  // The values of one auto-start key that start the matched files, by the registry scan's
  // rules, for each file in turn over the values the files before it left: the default
  // value and then every value whose data begins with the whole path; when the last value
  // examined did not, every value whose data names a file of the
  // same base name. The key is read
  // and its texts expanded once, and its values are written once for all the files.
  void ScanKeyForFiles(CHiveFile& file, const std::string& keyPath, const std::vector<std::string>& paths,
                       const CEnvironment& env) {
    hive_node_h node = 0;
    std::vector<CHiveValue> values;
    if (paths.empty() || !KeyValues(file, keyPath, node, values))
      return;
    std::vector<std::string> texts;
    for (const CHiveValue& v : values)
      texts.push_back(env.Expand(v.Text()));
    std::vector<bool> removed(values.size());
    std::vector<size_t> left;
    std::vector<bool> remove;
    for (const std::string& path : paths) {
      const CRegistryMatch match(path, CTextForm::Utf8());
      left.clear();
      for (size_t i = 0; i < values.size(); ++i)
        if (!removed[i])
          left.push_back(i);
      remove.assign(left.size(), false);
      bool bMatch = false;
      for (size_t k = 0; k < left.size(); ++k) {
        if (values[left[k]].name.empty() && match.StartsWithPath(texts[left[k]])) {
          remove[k] = true;
          bMatch = true;
        }
      }
      for (size_t k = 0; k < left.size(); ++k) {
        if (remove[k])
          continue;
        bMatch = match.StartsWithPath(texts[left[k]]);
        remove[k] = bMatch;
      }
      if (!bMatch)
        for (size_t k = 0; k < left.size(); ++k)
          remove[k] = remove[k] || match.NamesFileStem(texts[left[k]]);
      for (size_t k = 0; k < left.size(); ++k)
        if (remove[k])
          removed[left[k]] = true;
    }
    RemoveValues(file, node, keyPath, values, removed);
  }

  // In every control set: the worm services and every service whose image path names the
  // whole path of a matched file.
  void CleanServices(CHiveFile& file, const std::vector<std::string>& windowsPaths) {
    CHive& h = file.hive;
    std::vector<CRegistryMatch> matches;
    for (const std::string& path : windowsPaths)
      matches.emplace_back(path, CTextForm::Utf8());
    for (const std::string& set : m_controlSets) {
      const std::string servicesPath = set + "\\Services";
      const hive_node_h services = h.Find(h.Root(), servicesPath);
      if (services == 0)
        continue;
      std::vector<std::string> doomed;
      std::vector<hive_node_h> children;
      h.Children(services, children); // a failure is the hive's, reported when it is committed
      for (hive_node_h node : children) {
        const std::string name = h.Name(node);
        bool bDelete = false;
        for (const char* worm : kWormServices)
          bDelete = bDelete || EqualsNoCase(name, worm);
        // What the service starts: its image and, for a service in a shared host process,
        // the DLL the host loads (Parameters\ServiceDll, or ServiceDll on the key itself).
        std::vector<std::string> starts;
        std::string text;
        if (!bDelete && !matches.empty()) {
          if (ReadText(h, node, "ImagePath", text))
            starts.push_back(text);
          if (ReadText(h, h.Find(node, "Parameters"), "ServiceDll", text))
            starts.push_back(text);
          if (ReadText(h, node, "ServiceDll", text))
            starts.push_back(text);
        }
        for (const std::string& start : starts) {
          const std::string normal = NormaliseImagePath(start, m_env);
          for (const CRegistryMatch& match : matches)
            bDelete = bDelete || match.NamesPath(normal);
        }
        if (bDelete)
          doomed.push_back(name);
      }
      // Deleted by name after the listing, so that no deletion changes a list being read.
      for (const std::string& name : doomed) {
        const hive_node_h node = h.Find(services, name);
        // A failure is the hive's: it is then not written, and its commit names this
        // deletion among the changes not made.
        if (node != 0) {
          h.DeleteKey(node);
          file.Record(servicesPath + "\\" + name, "", "deleted");
        }
      }
    }
  }

  // --- Immunize ------------------------------------------------------------------------

  // The disk's Windows by its PROCESSOR_ARCHITECTURE, else by its SysArm32 or SysWOW64
  // folder; kUnknown with `recorded` set for an architecture the service is not built for
  // (ARM64, IA64).
  EMachine DiskMachine(std::string& recorded) const {
    if (const std::string* arch = m_env.Get("PROCESSOR_ARCHITECTURE")) {
      if (EqualsNoCase(*arch, "AMD64"))
        return EMachine::kX64;
      if (EqualsNoCase(*arch, "x86"))
        return EMachine::kX86;
      recorded = *arch + " (PROCESSOR_ARCHITECTURE)";
      return EMachine::kUnknown;
    }
    std::string folder, error;
    const std::string* systemRoot = m_env.Get("SystemRoot");
    std::vector<std::string> components;
    if (systemRoot && m_map.Components(*systemRoot, components)) {
      // An ARM64 Windows has SysWOW64 too (for its x86 emulation), and SysArm32 beside it.
      components.push_back("SysArm32");
      if (Resolve(m_map.root, components, EKind::kFolder, folder, error)) {
        recorded = "ARM64 (told by its SysArm32 folder)";
        return EMachine::kUnknown;
      }
      components.back() = "SysWOW64";
      if (Resolve(m_map.root, components, EKind::kFolder, folder, error))
        return EMachine::kX64;
    }
    return EMachine::kX86;
  }

  // The service program that fits the disk: the one named by the options, else the build
  // beside this program or in the build trees next to its own.
  bool FindServiceExe(bool b64, std::string& exe, EMachine& machine) {
    auto fits = [&](EMachine m) { return m == EMachine::kX86 || (m == EMachine::kX64 && b64); };
    if (!m_options.serviceExe.empty()) {
      exe = m_options.serviceExe;
      machine = ImageMachine(exe);
      if (machine == EMachine::kUnknown) {
        Fail(exe, "not an x86 or x64 Windows program; the disk is not immunized");
        return false;
      }
      if (!fits(machine)) {
        Fail(exe, "an x64 program cannot run on this disk's Windows; the disk is not immunized");
        return false;
      }
      return true;
    }
    std::string how;
    const std::string self = SelfFolder(m_options.invokedAs, how);
    if (self.empty()) {
      Fail(m_options.windowsRoot, std::string("cannot tell which folder the scanner lies in (") + how + "), so no " +
                                      kServiceExeName + " is looked for beside it; give one with --service-exe; the " +
                                      "disk is not immunized");
      return false;
    }
    // Beside: also in x64/ or x86/ (the Linux bundle) and ../lib/sweepkit/x64 or x86 (the
    // Debian package's /usr/lib/sweepkit, from /usr/bin).
    const std::string base = self == "/" ? "" : self;
    const std::string folders[] = {self,
                                   base + "/x64",
                                   base + "/x86",
                                   base + "/../lib/sweepkit/x64",
                                   base + "/../lib/sweepkit/x86",
                                   base + "/../../win32/bin",
                                   base + "/../../win32-x86/bin"};
    // An x64 disk prefers the x64 build; the x86 build runs on every disk.
    for (EMachine want : {EMachine::kX64, EMachine::kX86}) {
      if (!fits(want))
        continue;
      for (const std::string& folder : folders) {
        const std::string candidate = (folder == "/" ? "" : folder) + "/" + kServiceExeName;
        if (::access(candidate.c_str(), R_OK) == 0 && ImageMachine(candidate) == want) {
          exe = candidate;
          machine = want;
          return true;
        }
      }
    }
    std::string looked;
    for (const std::string& folder : folders)
      looked += (looked.empty() ? "" : ", ") + folder;
    Fail(self, std::string("no ") + kServiceExeName + " for this disk's " + (b64 ? "x64" : "x86") + " Windows in " +
                   looked + " (give one with --service-exe); the disk is not immunized");
    return false;
  }

  // Says once when the mount keeps no NTFS access lists: what is written then has whatever
  // the mount gives a new file.
  void NoteAcl(EAclResult acl, const std::string& windowsPath) {
    if (acl != EAclResult::kUnsupported || m_bAclNoted)
      return;
    m_bAclNoted = true;
    m_report.Note(windowsPath, "the mount cannot carry NTFS access lists: the service's folder and program get no "
                               "access list of their own (SYSTEM and Administrators full control, Users read and "
                               "execute); mount the disk with ntfs-3g to have them");
  }

  // The folder or program already in place gets the service's descriptor where it differs.
  bool EnsureAcl(const std::string& path, bool bFolder, const std::string& windowsPath) {
    int err = 0;
    bool bChanged = false;
    const EAclResult acl = EnsureDescriptor(path, ServiceDescriptor(bFolder), bChanged, err);
    if (acl == EAclResult::kFailed) {
      Fail(windowsPath, "the NTFS driver refused its access list: " + ErrnoText(err) + "; the disk is not immunized");
      return false;
    }
    if (bChanged)
      m_report.Note(windowsPath, "access list set: SYSTEM and Administrators full control, Users read and execute");
    NoteAcl(acl, windowsPath);
    return true;
  }

  void Immunize() {
    if (!m_system) {
      Fail(Label(m_configFolder) + "/SYSTEM", "no usable SYSTEM hive; the disk is not immunized");
      return;
    }
    if (m_controlSets.empty()) {
      Fail(m_system->label, "holds no control set; the disk is not immunized");
      return;
    }
    if (m_system->hive.IsDirty()) {
      Fail(m_system->label, "holds changes not yet applied from its transaction logs; the disk is not immunized");
      return;
    }
    std::string arch;
    const EMachine diskMachine = DiskMachine(arch);
    if (diskMachine == EMachine::kUnknown) {
      Fail(m_system->label, "the disk's Windows is for " + arch +
                                ", and the service is built for x86 and x64 only; the disk is not immunized");
      return;
    }
    const bool b64 = diskMachine == EMachine::kX64;
    std::string exe;
    EMachine machine = EMachine::kUnknown;
    if (!FindServiceExe(b64, exe, machine))
      return;

    // The Program Files folder of the program's architecture, as the disk records it.
    const bool bWow64 = b64 && machine == EMachine::kX86;
    const std::string* recorded = m_env.Get(bWow64 ? "ProgramFiles(x86)" : "ProgramFiles");
    const std::string programFiles =
        recorded ? *recorded : m_map.drive + (bWow64 ? "\\Program Files (x86)" : "\\Program Files");
    std::vector<std::string> components;
    std::string folder, error;
    if (!m_map.Components(programFiles, components) ||
        !Resolve(m_map.root, components, EKind::kFolder, folder, error)) {
      Fail(programFiles, (error.empty() ? "not on this disk" : Label(error)) + "; the disk is not immunized");
      return;
    }
    const std::string windowsFolder = programFiles + "\\" + kServiceFolder;
    const std::string windowsExe = windowsFolder + "\\" + kServiceExeName;

    // On Windows names that differ only in case are one: a link, a file or a second
    // spelling of the folder or the program beside the one we would write is refused.
    std::string ownFolder, target;
    const int folderState = ResolveForWrite(folder, kServiceFolder, EKind::kFolder, ownFolder, error);
    int exeState = 0;
    if (folderState > 0)
      exeState = ResolveForWrite(ownFolder, kServiceExeName, EKind::kFile, target, error);
    else
      target = ownFolder + "/" + kServiceExeName;
    if (folderState < 0 || exeState < 0) {
      Fail(windowsExe, Label(error) + "; the disk is not immunized");
      return;
    }
    const bool bCopy = exeState == 0 || !SameContents(exe, target);
    if (!bCopy)
      m_report.Note(windowsExe, "already in place");
    if (m_options.bDryRun) {
      if (bCopy)
        m_report.Change({"", windowsExe, "", "would_copy"});
    } else {
      if (IsReadOnlyMount(folder)) {
        Fail(Label(folder), "the disk is mounted read-only; the disk is not immunized");
        return;
      }
      if (folderState == 0) {
        EAclResult acl = EAclResult::kSet;
        if (!MakeFolderWithDescriptor(ownFolder, ServiceDescriptor(true), acl, error)) {
          Fail(windowsFolder, Label(error) + "; the disk is not immunized");
          return;
        }
        m_createdFolder = ownFolder;
        NoteAcl(acl, windowsFolder);
      } else if (!EnsureAcl(ownFolder, true, windowsFolder)) {
        return;
      }
      if (bCopy) {
        // Staged beside its place and put there only once the registration is on disk.
        EAclResult acl = EAclResult::kSet;
        if (!StageCopy(exe, target, ServiceDescriptor(false), m_stagedExe, acl, error)) {
          Fail(windowsExe, Label(error) + "; the disk is not immunized");
          RemoveCreatedFolder();
          return;
        }
        NoteAcl(acl, windowsExe);
        m_stagedTarget = target;
        m_stagedWindowsExe = windowsExe;
      } else if (!EnsureAcl(target, false, windowsExe)) {
        return;
      }
    }

    const std::vector<CHiveValue> wanted = {
        DwordValue("Type", kServiceOwnProcess),
        DwordValue("Start", kServiceAutoStart),
        DwordValue("ErrorControl", kServiceErrorNormal),
        StringValue("ImagePath", hive_t_REG_EXPAND_SZ, "\"" + windowsExe + "\" -service"),
        StringValue("DisplayName", hive_t_REG_SZ, kServiceDisplayName),
        StringValue("Group", hive_t_REG_SZ, kServiceGroup),
        StringValue("ObjectName", hive_t_REG_SZ, kServiceAccount),
        StringValue("Description", hive_t_REG_SZ, kServiceDescription),
    };
    // What would keep the service from starting: a deletion marked for the next boot, and
    // dependencies the installer never sets (a planted one on a missing service fails the
    // start).
    constexpr const char* kNeverKept[] = {"DeleteFlag", "DependOnService", "DependOnGroup"};
    auto neverKept = [&](const std::string& name) {
      for (const char* bad : kNeverKept)
        if (EqualsNoCase(name, bad))
          return true;
      return false;
    };
    CHive& h = m_system->hive;
    for (const std::string& set : m_controlSets) {
      const std::string servicesPath = set + "\\Services";
      hive_node_h services = h.Find(h.Root(), servicesPath);
      if (services == 0) {
        Fail(m_system->label, servicesPath + ": missing; the service is not registered in this control set");
        continue;
      }
      const std::string keyPath = servicesPath + "\\" + kServiceName;
      hive_node_h node = h.Find(services, kServiceName);
      std::vector<CHiveValue> existing;
      if (node != 0 && !h.Values(node, existing)) {
        Fail(m_system->label, keyPath + ": cannot read the key's values; the service is not registered in this "
                                        "control set");
        m_bRegistrationFailed = true;
        continue;
      }
      // Values of an existing key that the install does not set stay, as a reconfiguration
      // by the service control manager leaves them.
      std::vector<CHiveValue> values = wanted;
      bool bSame = node != 0;
      for (const CHiveValue& want : wanted) {
        bool bFound = false;
        for (const CHiveValue& have : existing)
          bFound = bFound || (EqualsNoCase(have.name, want.name) && have.type == want.type && have.data == want.data);
        bSame = bSame && bFound;
      }
      for (const CHiveValue& have : existing)
        bSame = bSame && !neverKept(have.name);
      if (bSame) {
        m_report.Note(m_system->label + ": " + keyPath, "already registered");
        continue;
      }
      for (const CHiveValue& have : existing) {
        bool bOurs = neverKept(have.name);
        for (const CHiveValue& want : wanted)
          bOurs = bOurs || EqualsNoCase(have.name, want.name);
        if (!bOurs)
          values.push_back(have);
      }
      if (node == 0)
        node = h.AddChild(services, kServiceName);
      std::string error;
      if (node == 0) {
        Fail(m_system->label, keyPath + ": libhivex could not add the key: " + ErrnoText(errno));
        m_bRegistrationFailed = true;
        continue;
      }
      if (!h.SetValues(node, values, error)) {
        Fail(m_system->label, keyPath + ": " + error);
        m_bRegistrationFailed = true;
        continue;
      }
      m_system->Record(keyPath, "", "written");
    }
  }

  void RemoveCreatedFolder() {
    if (!m_createdFolder.empty())
      ::rmdir(m_createdFolder.c_str());
    m_createdFolder.clear();
  }

  // The staged program goes in place once its registration is on disk; when that could not
  // be written, the program is not left behind.
  void FinishCopy(bool bRegistered) {
    if (m_stagedExe.empty())
      return;
    std::string error;
    if (!bRegistered) {
      ::unlink(m_stagedExe.c_str());
      RemoveCreatedFolder();
      m_report.Note(m_stagedWindowsExe, "not copied: the service's registration was not written");
    } else if (PlaceStaged(m_stagedExe, m_stagedTarget, error)) {
      m_report.Change({"", m_stagedWindowsExe, "", "copied"});
    } else {
      Fail(m_stagedWindowsExe, Label(error) + "; the service is registered but its program is missing");
    }
    m_stagedExe.clear();
  }

  // The SMBv1 server off in every control set; the values are set by exposure_offline.cpp.
  void Harden() {
    const exposure::COsVersion os = m_software ? ReadOsVersion(m_software->hive) : exposure::COsVersion{};
    if (!m_system || os.eRead != exposure::ERead::kRead) {
      Fail(m_system ? Label(m_configFolder) + "/SOFTWARE" : Label(m_configFolder) + "/SYSTEM",
           "the disk's Windows version or SYSTEM hive cannot be read; the SMBv1 server is not turned off");
      return;
    }
    std::vector<CHardenStep> steps;
    std::string error;
    if (!HardenControlSets(m_system->hive, m_controlSets, exposure::IsXpFamily(os.version), steps, error))
      Fail(m_system->label, error);
    for (const CHardenStep& step : steps)
      m_system->Record(step.key, step.value, "written");
  }

  // --- Writing -------------------------------------------------------------------------

  // Writes a changed hive: a backup beside it first (an earlier one with the same bytes
  // serves again), then the whole hive to a temporary file in the same folder, checked by
  // parsing it again, synced and renamed over the hive. A hive of which any part could not be
  // read, or whose library process failed, is not written at all.
  void Commit(CHiveFile& file) {
    const std::string pending = NotMadeText(file.changes);
    if (!file.hive.Failure().empty()) {
      Fail(file.label, file.hive.Failure() + "; the hive is left untouched; " + pending);
      return;
    }
    if (file.changes.empty())
      return;
    if (file.hive.IsDirty()) {
      Fail(file.label,
           "the hive holds changes not yet applied from its transaction logs (Windows was not shut down cleanly, "
           "or fast startup is on); start Windows once and shut it down fully, then run again; " +
               pending);
      return;
    }
    // The library makes the changes in memory first, also in a dry run (which then fails as
    // the run would), and a hive it fails on gets no backup.
    std::string applied;
    if (!file.hive.ApplyChanges(applied)) {
      Fail(file.label, applied + "; the hive is left untouched; " + pending);
      return;
    }
    if (m_options.bDryRun) {
      for (CChange change : file.changes) {
        change.action = change.action == "deleted" ? "would_delete" : "would_write";
        m_report.Change(change);
      }
      return;
    }
    const std::string folder = Dirname(file.path);
    if (IsReadOnlyMount(file.path)) {
      Fail(file.label, "the disk is mounted read-only; " + pending);
      return;
    }
    if (::access(file.path.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0) {
      Fail(file.label, "not writable: " + ErrnoText(errno) + "; " + pending);
      return;
    }
    struct stat st {};
    if (::stat(file.path.c_str(), &st) != 0) {
      Fail(file.label, "cannot read: " + ErrnoText(errno) + "; " + pending);
      return;
    }
    std::string backup, temp, error;
    if (!FindIdenticalBackup(file.path, backup) && !MakeBackup(file.path, backup, error)) {
      Fail(file.label, error + "; " + pending);
      return;
    }
    if (!MakeTempBeside(file.path, temp, error)) {
      Fail(file.label, error + "; " + pending);
      return;
    }
    if (!file.hive.CommitTo(temp, HiveSizeBound(static_cast<uint64_t>(st.st_size)), error)) {
      ::unlink(temp.c_str());
      Fail(file.label, error + "; the hive is left untouched; " + pending);
      return;
    }
    CHive check;
    if (!check.Open(temp, error)) {
      ::unlink(temp.c_str());
      Fail(file.label, "the written hive does not read back (" + error + "); " + pending);
      return;
    }
    if (!ReplaceWith(temp, file.path, file.path, error)) {
      Fail(file.label, error + "; " + pending);
      return;
    }
    m_report.Note(Label(backup), "backup of " + file.label);
    for (const CChange& change : file.changes)
      m_report.Change(change);
  }

  // Temporaries that a commit ended before its rename left beside the hive: removed (or,
  // in a dry run, named).
  void RemoveLeftoverTemps(const std::string& hivePath) {
    for (const std::string& temp : FindLeftoverTemps(hivePath)) {
      if (m_options.bDryRun) {
        m_report.Note(Label(temp), "a temporary file left by an interrupted run; it would be removed");
      } else if (::unlink(temp.c_str()) == 0) {
        m_report.Note(Label(temp), "a temporary file left by an interrupted run; removed");
      } else {
        Fail(Label(temp), "a temporary file left by an interrupted run; cannot remove it: " + ErrnoText(errno));
      }
    }
  }

  const COptions& m_options;
  IReport& m_report;
  int m_rc = 0;
  CDiskMap m_map;
  CEnvironment m_env;
  std::string m_configFolder;
  std::unique_ptr<CHiveFile> m_software, m_system, m_default;
  std::vector<CProfile> m_profiles;
  std::vector<std::string> m_controlSets;
  std::string m_currentSet;
  // The immunization's program, staged beside its place until the registration is written.
  int m_nFailures = 0;
  bool m_bRegistrationFailed = false;
  bool m_bAclNoted = false;
  std::string m_createdFolder, m_stagedExe, m_stagedTarget, m_stagedWindowsExe;
};

} // namespace

bool CheckRoot(const std::string& root, std::string& error) {
  struct stat st {};
  if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "not a folder";
    return false;
  }
  std::string config, detail;
  if (!Resolve(NormaliseLinuxPath(root), {"Windows", "System32", "config"}, EKind::kFolder, config, detail)) {
    error = "not the root of a Windows system disk (no Windows/System32/config: " + detail + ")";
    return false;
  }
  return true;
}

int Run(const COptions& options, const std::vector<std::string>& matchedPaths, IReport& report) {
  CRescue rescue(options, report);
  return rescue.Go(matchedPaths);
}

} // namespace sk::offline
