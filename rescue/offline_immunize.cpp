// The offline immunization: the service's program copied onto the disk and registered in
// every control set of its SYSTEM hive, as its installer registers it; and the SMBv1 server
// turned off there.
#include "rescue/offline_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "rescue/disk.h"
#include "rescue/exposure_offline.h"
#include "rescue/ntfs_acl.h"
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

// The disk's Windows by its PROCESSOR_ARCHITECTURE, else by its SysArm32 or SysWOW64
// folder; kUnknown with `recorded` set for an architecture the service is not built for
// (ARM64, IA64).
EMachine DiskMachine(const CRescueState& s, std::string& recorded) {
  if (const std::string* arch = s.env.Get("PROCESSOR_ARCHITECTURE")) {
    if (EqualsNoCase(*arch, "AMD64"))
      return EMachine::kX64;
    if (EqualsNoCase(*arch, "x86"))
      return EMachine::kX86;
    recorded = *arch + " (PROCESSOR_ARCHITECTURE)";
    return EMachine::kUnknown;
  }
  std::string folder, error;
  const std::string* systemRoot = s.env.Get("SystemRoot");
  std::vector<std::string> components;
  if (systemRoot && s.map.Components(*systemRoot, components)) {
    // An ARM64 Windows has SysWOW64 too (for its x86 emulation), and SysArm32 beside it.
    components.push_back("SysArm32");
    if (Resolve(s.map.root, components, EKind::kFolder, folder, error)) {
      recorded = "ARM64 (told by its SysArm32 folder)";
      return EMachine::kUnknown;
    }
    components.back() = "SysWOW64";
    if (Resolve(s.map.root, components, EKind::kFolder, folder, error))
      return EMachine::kX64;
  }
  return EMachine::kX86;
}

// The service program that fits the disk: the one named by the options, else the build
// beside this program or in the build trees next to its own.
bool FindServiceExe(CRescueState& s, bool b64, std::string& exe, EMachine& machine) {
  auto fits = [&](EMachine m) { return m == EMachine::kX86 || (m == EMachine::kX64 && b64); };
  if (!s.options.serviceExe.empty()) {
    exe = s.options.serviceExe;
    machine = ImageMachine(exe);
    if (machine == EMachine::kUnknown) {
      s.Fail(exe, "not an x86 or x64 Windows program; the disk is not immunized");
      return false;
    }
    if (!fits(machine)) {
      s.Fail(exe, "an x64 program cannot run on this disk's Windows; the disk is not immunized");
      return false;
    }
    return true;
  }
  std::string how;
  const std::string self = SelfFolder(s.options.invokedAs, how);
  if (self.empty()) {
    s.Fail(s.options.windowsRoot, std::string("cannot tell which folder the scanner lies in (") + how + "), so no " +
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
  s.Fail(self, std::string("no ") + kServiceExeName + " for this disk's " + (b64 ? "x64" : "x86") + " Windows in " +
                   looked + " (give one with --service-exe); the disk is not immunized");
  return false;
}

// Says once when the mount keeps no NTFS access lists: what is written then has whatever
// the mount gives a new file.
void NoteAcl(CRescueState& s, EAclResult acl, const std::string& windowsPath) {
  if (acl != EAclResult::kUnsupported || s.bAclNoted)
    return;
  s.bAclNoted = true;
  s.report.Note(windowsPath, "the mount cannot carry NTFS access lists: the service's folder and program get no "
                             "access list of their own (SYSTEM and Administrators full control, Users read and "
                             "execute); mount the disk with ntfs-3g to have them");
}

// The folder or program already in place gets the service's descriptor where it differs.
bool EnsureAcl(CRescueState& s, const std::string& path, bool bFolder, const std::string& windowsPath) {
  int err = 0;
  bool bChanged = false;
  const EAclResult acl = EnsureDescriptor(path, ServiceDescriptor(bFolder), bChanged, err);
  if (acl == EAclResult::kFailed) {
    s.Fail(windowsPath, "the NTFS driver refused its access list: " + ErrnoText(err) + "; the disk is not immunized");
    return false;
  }
  if (bChanged)
    s.report.Note(windowsPath, "access list set: SYSTEM and Administrators full control, Users read and execute");
  NoteAcl(s, acl, windowsPath);
  return true;
}

void RemoveCreatedFolder(CRescueState& s) {
  if (!s.createdFolder.empty())
    ::rmdir(s.createdFolder.c_str());
  s.createdFolder.clear();
}

} // namespace

void Immunize(CRescueState& s) {
  if (!s.system) {
    s.Fail(s.Label(s.configFolder) + "/SYSTEM", "no usable SYSTEM hive; the disk is not immunized");
    return;
  }
  if (s.controlSets.empty()) {
    s.Fail(s.system->label, "holds no control set; the disk is not immunized");
    return;
  }
  if (s.system->hive.IsDirty()) {
    s.Fail(s.system->label, "holds changes not yet applied from its transaction logs; the disk is not immunized");
    return;
  }
  std::string arch;
  const EMachine diskMachine = DiskMachine(s, arch);
  if (diskMachine == EMachine::kUnknown) {
    s.Fail(s.system->label, "the disk's Windows is for " + arch +
                                ", and the service is built for x86 and x64 only; the disk is not immunized");
    return;
  }
  const bool b64 = diskMachine == EMachine::kX64;
  std::string exe;
  EMachine machine = EMachine::kUnknown;
  if (!FindServiceExe(s, b64, exe, machine))
    return;

  // The Program Files folder of the program's architecture, as the disk records it.
  const bool bWow64 = b64 && machine == EMachine::kX86;
  const std::string* recorded = s.env.Get(bWow64 ? "ProgramFiles(x86)" : "ProgramFiles");
  const std::string programFiles =
      recorded ? *recorded : s.map.drive + (bWow64 ? "\\Program Files (x86)" : "\\Program Files");
  std::vector<std::string> components;
  std::string folder, error;
  if (!s.map.Components(programFiles, components) || !Resolve(s.map.root, components, EKind::kFolder, folder, error)) {
    s.Fail(programFiles, (error.empty() ? "not on this disk" : s.Label(error)) + "; the disk is not immunized");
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
    s.Fail(windowsExe, s.Label(error) + "; the disk is not immunized");
    return;
  }
  const bool bCopy = exeState == 0 || !SameContents(exe, target);
  if (!bCopy)
    s.report.Note(windowsExe, "already in place");
  if (s.options.bDryRun) {
    if (bCopy)
      s.report.Change({"", windowsExe, "", "would_copy"});
  } else {
    if (IsReadOnlyMount(folder)) {
      s.Fail(s.Label(folder), "the disk is mounted read-only; the disk is not immunized");
      return;
    }
    if (folderState == 0) {
      EAclResult acl = EAclResult::kSet;
      if (!MakeFolderWithDescriptor(ownFolder, ServiceDescriptor(true), acl, error)) {
        s.Fail(windowsFolder, s.Label(error) + "; the disk is not immunized");
        return;
      }
      s.createdFolder = ownFolder;
      NoteAcl(s, acl, windowsFolder);
    } else if (!EnsureAcl(s, ownFolder, true, windowsFolder)) {
      return;
    }
    if (bCopy) {
      // Staged beside its place and put there only once the registration is on disk.
      EAclResult acl = EAclResult::kSet;
      if (!StageCopy(exe, target, ServiceDescriptor(false), s.stagedExe, acl, error)) {
        s.Fail(windowsExe, s.Label(error) + "; the disk is not immunized");
        RemoveCreatedFolder(s);
        return;
      }
      NoteAcl(s, acl, windowsExe);
      s.stagedTarget = target;
      s.stagedWindowsExe = windowsExe;
    } else if (!EnsureAcl(s, target, false, windowsExe)) {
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
  CHive& h = s.system->hive;
  for (const std::string& set : s.controlSets) {
    const std::string servicesPath = set + "\\Services";
    hive_node_h services = h.Find(h.Root(), servicesPath);
    if (services == 0) {
      s.Fail(s.system->label, servicesPath + ": missing; the service is not registered in this control set");
      continue;
    }
    const std::string keyPath = servicesPath + "\\" + kServiceName;
    hive_node_h node = h.Find(services, kServiceName);
    std::vector<CHiveValue> existing;
    if (node != 0 && !h.Values(node, existing)) {
      s.Fail(s.system->label, keyPath + ": cannot read the key's values; the service is not registered in this "
                                        "control set");
      s.bRegistrationFailed = true;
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
      s.report.Note(s.system->label + ": " + keyPath, "already registered");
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
      s.Fail(s.system->label, keyPath + ": libhivex could not add the key: " + ErrnoText(errno));
      s.bRegistrationFailed = true;
      continue;
    }
    if (!h.SetValues(node, values, error)) {
      s.Fail(s.system->label, keyPath + ": " + error);
      s.bRegistrationFailed = true;
      continue;
    }
    s.system->Record(keyPath, "", "written");
  }
}

// The staged program goes in place once its registration is on disk; when that could not
// be written, the program is not left behind.
void FinishCopy(CRescueState& s, bool bRegistered) {
  if (s.stagedExe.empty())
    return;
  std::string error;
  if (!bRegistered) {
    ::unlink(s.stagedExe.c_str());
    RemoveCreatedFolder(s);
    s.report.Note(s.stagedWindowsExe, "not copied: the service's registration was not written");
  } else if (PlaceStaged(s.stagedExe, s.stagedTarget, error)) {
    s.report.Change({"", s.stagedWindowsExe, "", "copied"});
  } else {
    s.Fail(s.stagedWindowsExe, s.Label(error) + "; the service is registered but its program is missing");
  }
  s.stagedExe.clear();
}

// The SMBv1 server off in every control set; the values are set by exposure_offline.cpp.
void Harden(CRescueState& s) {
  const exposure::COsVersion os = s.software ? ReadOsVersion(s.software->hive) : exposure::COsVersion{};
  if (!s.system || os.eRead != exposure::ERead::kRead) {
    s.Fail(s.system ? s.Label(s.configFolder) + "/SOFTWARE" : s.Label(s.configFolder) + "/SYSTEM",
           "the disk's Windows version or SYSTEM hive cannot be read; the SMBv1 server is not turned off");
    return;
  }
  std::vector<CHardenStep> steps;
  std::string error;
  if (!HardenControlSets(s.system->hive, s.controlSets, exposure::IsXpFamily(os.version), steps, error))
    s.Fail(s.system->label, error);
  for (const CHardenStep& step : steps)
    s.system->Record(step.key, step.value, "written");
}

} // namespace sk::offline
