// The offline clean and immunization of a mounted Windows disk: what the running clean does
// to the live registry, done to the disk's own hive files. Here the disk's hives are opened,
// its machine, control sets and profiles read, and the parts run in their order: the clean
// (offline_clean.cpp), the immunization (offline_immunize.cpp) and the writing of each
// changed hive (offline_write.cpp).
#include "rescue/offline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "rescue/disk.h"
#include "rescue/offline_state.h"

namespace sk::offline {

namespace {

constexpr const char* kCurrentVersion = "Microsoft\\Windows\\CurrentVersion";

// "ControlSet" and three digits, as the service control manager names its sets.
bool IsControlSetName(const std::string& name) {
  if (name.size() != 13 || !EqualsNoCase(name.substr(0, 10), "ControlSet"))
    return false;
  for (size_t i = 10; i < 13; ++i)
    if (name[i] < '0' || name[i] > '9')
      return false;
  return true;
}

std::unique_ptr<CHiveFile> OpenFile(CRescueState& s, const std::string& path) {
  auto file = std::make_unique<CHiveFile>();
  file->path = path;
  file->label = s.Label(path);
  RemoveLeftoverTemps(s, path);
  std::string error;
  if (!file->hive.Open(path, error)) {
    s.Fail(file->label, error + "; left untouched");
    return nullptr;
  }
  return file;
}

std::unique_ptr<CHiveFile> OpenHive(CRescueState& s, const char* name) {
  std::string path, error;
  if (!Resolve(s.configFolder, {name}, EKind::kFile, path, error)) {
    s.Fail(s.Label(s.configFolder) + "/" + name, error);
    return nullptr;
  }
  return OpenFile(s, path);
}

// The machine's drive letter, folders and environment, from the disk's own records.
void ReadMachine(CRescueState& s) {
  std::string systemRoot;
  if (s.software) {
    const CHive& h = s.software->hive;
    ReadText(h, h.Find(h.Root(), "Microsoft\\Windows NT\\CurrentVersion"), "SystemRoot", systemRoot);
  }
  if (systemRoot.size() >= 3 && systemRoot[1] == ':' && systemRoot[2] == '\\') {
    s.map.drive = UpperAscii(systemRoot.substr(0, 2));
  } else {
    s.map.drive = "C:";
    systemRoot = "C:\\Windows";
  }
  s.env.Set("SystemDrive", s.map.drive);
  s.env.Set("SystemRoot", systemRoot);
  s.env.Set("windir", systemRoot);
  if (!s.software)
    return;
  const CHive& h = s.software->hive;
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
      s.env.Set(folder.var, text);
  }
  const hive_node_h profiles = h.Find(h.Root(), "Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
  std::string text;
  if (ReadText(h, profiles, "ProgramData", text)) {
    s.env.Set("ProgramData", text);
    s.env.Set("ALLUSERSPROFILE", text);
  }
  if (ReadText(h, profiles, "Public", text))
    s.env.Set("PUBLIC", text);
}

void ReadControlSets(CRescueState& s) {
  if (!s.system)
    return;
  const CHive& h = s.system->hive;
  uint32_t current = 0;
  ReadDword(h, h.Find(h.Root(), "Select"), "Current", current);
  char currentName[32];
  std::snprintf(currentName, sizeof(currentName), "ControlSet%03u", current);
  std::vector<hive_node_h> children;
  h.Children(h.Root(), children); // a failure is the hive's, reported when it is committed
  for (hive_node_h node : children) {
    const std::string name = h.Name(node);
    if (IsControlSetName(name)) {
      s.controlSets.push_back(name);
      if (EqualsNoCase(name, currentName))
        s.currentSet = name;
    }
  }
  if (s.currentSet.empty() && !s.controlSets.empty())
    s.currentSet = s.controlSets.front();
  // The system environment: its values may refer to each other and to %SystemRoot%.
  std::vector<CHiveValue> values;
  const hive_node_h env = h.Find(h.Root(), s.currentSet + "\\Control\\Session Manager\\Environment");
  if (env != 0 && h.Values(env, values))
    for (const CHiveValue& v : values)
      if (!s.env.Get(v.name))
        s.env.Set(v.name, v.Text());
}

// Each profile of the machine's profile list whose folder is on this disk, with its
// NTUSER.DAT.
void OpenProfiles(CRescueState& s) {
  if (!s.software)
    return;
  const CHive& h = s.software->hive;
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
      s.report.PassedOver(s.software->label + ": " + "Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" +
                              profile.sid,
                          "profile " + profile.sid + " names no folder (ProfileImagePath); no hive is examined");
      continue;
    }
    const std::string windowsPath = s.env.Expand(imagePath);
    std::vector<std::string> components;
    std::string folder, hivePath, error;
    if (!s.map.Components(windowsPath, components)) {
      s.report.PassedOver(windowsPath, "profile " + profile.sid + " is not on this disk (" + s.map.drive +
                                           "); its hive is not examined");
      continue;
    }
    components.push_back("NTUSER.DAT");
    if (!Resolve(s.map.root, components, EKind::kFile, hivePath, error)) {
      s.report.PassedOver(windowsPath, "profile " + profile.sid + ": " + s.Label(error) + "; its hive is not examined");
      continue;
    }
    bool bSeen = false;
    for (const CProfile& other : s.profiles)
      bSeen = bSeen || (other.file && other.file->path == hivePath);
    if (bSeen) {
      s.report.Note(windowsPath, "profile " + profile.sid + " shares its hive " + s.Label(hivePath) +
                                     " with another profile, whose clean covers it");
      continue;
    }
    profile.env = s.env;
    profile.env.Set("USERPROFILE", windowsPath);
    profile.env.Set("HOMEDRIVE", s.map.drive);
    profile.env.Set("HOMEPATH", windowsPath.substr(std::min<size_t>(2, windowsPath.size())));
    profile.env.Set("APPDATA", windowsPath + "\\AppData\\Roaming");
    profile.env.Set("LOCALAPPDATA", windowsPath + "\\AppData\\Local");
    profile.file = OpenFile(s, hivePath);
    if (!profile.file)
      continue;
    std::vector<CHiveValue> values;
    const CHive& uh = profile.file->hive;
    const hive_node_h env = uh.Find(uh.Root(), "Environment");
    if (env != 0 && uh.Values(env, values))
      for (const CHiveValue& v : values)
        profile.env.Set(v.name, v.Text());
    s.profiles.push_back(std::move(profile));
  }
}

int Go(CRescueState& s, const std::vector<std::string>& matchedPaths) {
  std::string error;
  if (!CheckRoot(s.options.windowsRoot, error)) {
    s.report.Error(s.options.windowsRoot, error);
    return 2;
  }
  if (char* real = ::realpath(s.options.windowsRoot.c_str(), nullptr)) {
    s.map.root = real;
    std::free(real);
  } else {
    s.map.root = NormaliseLinuxPath(s.options.windowsRoot);
  }
  if (!s.options.bClean && !s.options.bImmunize && !s.options.bHarden)
    return 0;
  Resolve(s.map.root, {"Windows", "System32", "config"}, EKind::kFolder, s.configFolder, error);
  // SOFTWARE gives the drive letter, the folders and the profiles; SYSTEM the control sets.
  s.software = OpenHive(s, "SOFTWARE");
  s.system = OpenHive(s, "SYSTEM");
  if (s.options.bClean)
    s.defaultUser = OpenHive(s, "DEFAULT");
  ReadMachine(s);
  ReadControlSets(s);
  if (s.options.bClean)
    OpenProfiles(s);

  if (s.options.bClean)
    Clean(s, matchedPaths);
  if (s.options.bImmunize)
    Immunize(s);
  if (s.options.bHarden)
    Harden(s);

  bool bSystemWritten = !s.bRegistrationFailed;
  for (CHiveFile* file : {s.software.get(), s.system.get(), s.defaultUser.get()}) {
    const int failures = s.nFailures;
    if (file)
      Commit(s, *file);
    if (file && file == s.system.get())
      bSystemWritten = bSystemWritten && s.nFailures == failures;
  }
  FinishCopy(s, bSystemWritten);
  for (CProfile& profile : s.profiles)
    if (profile.file)
      Commit(s, *profile.file);
  return s.nRc;
}

} // namespace

std::string Dirname(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string CRescueState::Label(const std::string& path) const {
  const bool bBelow = path.size() > map.root.size() + 1 && path.compare(0, map.root.size(), map.root) == 0 &&
                      path[map.root.size()] == '/';
  return bBelow ? path.substr(map.root.size() + 1) : path;
}

void CRescueState::Fail(const std::string& path, const std::string& what) {
  report.Error(path, what);
  nRc = 2;
  ++nFailures;
}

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
  CRescueState state(options, report);
  return Go(state, matchedPaths);
}

} // namespace sk::offline
