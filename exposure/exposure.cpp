#include "exposure/exposure.h"

namespace sk::exposure {

namespace {

// The first srv.sys version that carries MS17-010, per Windows release, from Microsoft's
// knowledge-base article 4023262 ("How to verify that MS17-010 is installed"), and for
// Windows XP, Server 2003 and Windows 8 from the May 2017 update of article 4012598.
// Vista and Server 2008 are serviced on two branches (GDR revisions below 20000, LDR from
// 20000), each with its own fixed version. Windows 10 1703 and later shipped fixed.
constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr CFixedRow kFixed[] = {
    {"Windows XP", 5, 1, 2600, 0, kAll, {5, 1, 2600, 7208}},
    {"Windows Server 2003 / XP x64", 5, 2, 3790, 0, kAll, {5, 2, 3790, 6021}},
    {"Windows Vista / Server 2008 (GDR)", 6, 0, 6002, 0, 19999, {6, 0, 6002, 19743}},
    {"Windows Vista / Server 2008 (LDR)", 6, 0, 6002, 20000, kAll, {6, 0, 6002, 24067}},
    {"Windows 7 / Server 2008 R2", 6, 1, 7601, 0, kAll, {6, 1, 7601, 23689}},
    {"Windows 8 / Server 2012", 6, 2, 9200, 0, kAll, {6, 2, 9200, 22099}},
    {"Windows 8.1 / Server 2012 R2", 6, 3, 9600, 0, kAll, {6, 3, 9600, 18604}},
    {"Windows 10 1507", 10, 0, 10240, 0, kAll, {10, 0, 10240, 17319}},
    {"Windows 10 1511", 10, 0, 10586, 0, kAll, {10, 0, 10586, 839}},
    {"Windows 10 1607 / Server 2016", 10, 0, 14393, 0, kAll, {10, 0, 14393, 953}},
};

constexpr uint32_t kFirstShippedFixedBuild = 15063; // Windows 10 1703

} // namespace

std::string CVersion::Text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
         std::to_string(revision);
}

std::string CVersion::ReleaseText() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

int Compare(const CVersion& a, const CVersion& b) {
  const uint32_t left[] = {a.major, a.minor, a.build, a.revision};
  const uint32_t right[] = {b.major, b.minor, b.build, b.revision};
  for (int i = 0; i < 4; ++i)
    if (left[i] != right[i])
      return left[i] < right[i] ? -1 : 1;
  return 0;
}

const CFixedRow* FixedRows(std::size_t& count) {
  count = sizeof(kFixed) / sizeof(kFixed[0]);
  return kFixed;
}

const CFixedRow* FindRow(const CVersion& os, uint32_t srvRevision) {
  for (const CFixedRow& row : kFixed)
    if (row.major == os.major && row.minor == os.minor && row.build == os.build && srvRevision >= row.revisionFrom &&
        srvRevision <= row.revisionTo)
      return &row;
  return nullptr;
}

bool ShippedFixed(const CVersion& os) {
  return os.major > 10 || (os.major == 10 && os.build >= kFirstShippedFixedBuild);
}

bool IsXpFamily(const CVersion& os) { return os.major == 5; }

CPatchVerdict JudgePatch(const COsVersion& os, const CSrvSys& srv) {
  CPatchVerdict v;
  if (os.eRead != ERead::kRead) {
    v.reason = "the Windows version could not be read" + (os.reason.empty() ? std::string() : ": " + os.reason);
    return v;
  }
  if (ShippedFixed(os.version)) {
    v.e = EPatch::kPatched;
    v.release = "Windows 10 1703 or later";
    v.reason = "this release shipped with the fix";
    return v;
  }
  if (srv.eRead == ERead::kAbsent) {
    v.reason = "srv.sys is not there" + (srv.reason.empty() ? std::string() : ": " + srv.reason);
    if (const CFixedRow* row = FindRow(os.version, 0)) {
      v.release = row->release;
      v.fixedVersion = row->fixed.Text();
    }
    return v;
  }
  if (srv.eRead != ERead::kRead) {
    v.reason = "the version of srv.sys could not be read" + (srv.reason.empty() ? std::string() : ": " + srv.reason);
    return v;
  }
  const CFixedRow* row = FindRow(os.version, srv.version.revision);
  if (!row) {
    v.reason = "Windows " + os.version.ReleaseText() + " is not in the table of fixed versions";
    return v;
  }
  v.release = row->release;
  v.fixedVersion = row->fixed.Text();
  // A srv.sys of another release (a copied file, a damaged system) proves nothing here.
  if (srv.version.major != row->major || srv.version.minor != row->minor || srv.version.build != row->build) {
    v.reason = "srv.sys " + srv.version.Text() + " does not belong to Windows " + os.version.ReleaseText();
    return v;
  }
  v.e = Compare(srv.version, row->fixed) >= 0 ? EPatch::kPatched : EPatch::kMissing;
  return v;
}

CServerVerdict JudgeServer(const COsVersion& os, const CSrvSys& srv, const CDword& setting) {
  CServerVerdict v;
  const bool bXp = os.eRead == ERead::kRead && IsXpFamily(os.version);
  v.setting = bXp ? kSmbDeviceValue : kSmb1Value;
  if (os.eRead != ERead::kRead) {
    v.reason = "the Windows version could not be read";
    return v;
  }
  if (srv.eRead == ERead::kAbsent) {
    v.e = EServer::kDisabled;
    v.reason = "the SMBv1 server (srv.sys) is not installed";
    return v;
  }
  if (setting.eRead == ERead::kUnreadable) {
    v.reason = v.setting + " could not be read" + (setting.reason.empty() ? std::string() : ": " + setting.reason);
    return v;
  }
  if (setting.eRead == ERead::kAbsent) {
    v.e = EServer::kEnabled;
    v.reason = v.setting + " is not set: the default, on";
    return v;
  }
  v.e = setting.value == 0 ? EServer::kDisabled : EServer::kEnabled;
  // XP and Server 2003 cannot turn SMBv1 off: the setting closes the worm's port 445, and
  // SMB over NetBIOS (port 139) stays.
  if (bXp)
    v.reason = v.e == EServer::kDisabled ? "SmbDeviceEnabled is 0: port 445 closed; SMB over NetBT (port 139) stays"
                                         : "SmbDeviceEnabled is not 0: port 445 open";
  return v;
}

const char* PatchKey(EPatch e) {
  switch (e) {
  case EPatch::kPatched: return "patched";
  case EPatch::kMissing: return "missing";
  default: return "unknown";
  }
}

const char* ServerKey(EServer e) {
  switch (e) {
  case EServer::kEnabled: return "enabled";
  case EServer::kDisabled: return "disabled";
  default: return "unknown";
  }
}

const char* KillSwitchKey(EKillSwitch e) {
  switch (e) {
  case EKillSwitch::kHeld: return "held";
  case EKillSwitch::kAbsent: return "absent";
  default: return "unknown";
  }
}

} // namespace sk::exposure
