// The exposure of a mounted Windows disk, read from its own files: the Windows version from
// SOFTWARE, the version of its srv.sys from the file's resources, the SMBv1 setting of every
// control set of SYSTEM, and whether the immunization service is registered to start. And
// the hardening of that setting, done in the hive in memory for the rescue's commit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exposure/exposure.h"
#include "rescue/hive.h"

namespace sk::offline {

// The file version (VS_FIXEDFILEINFO of the RT_VERSION resource) of a PE image, read
// through bounds-checked offsets. False with `error` set when the image has none or is
// malformed.
bool ReadFileVersion(const std::vector<uint8_t>& image, exposure::CVersion& out, std::string& error);

// What of an image on disk is read at most: its first bytes, for the headers, and its
// resource section. A real srv.sys is well below a megabyte.
constexpr uint64_t kMaxImageHeaderBytes = 64u << 10;
constexpr uint64_t kMaxResourceBytes = 4u << 20;
// The same from the open file `fd` (a regular file), reading only those two parts.
bool ReadFileVersionAt(int fd, exposure::CVersion& out, std::string& error);

// The system version recorded in SOFTWARE\Microsoft\Windows NT\CurrentVersion.
exposure::COsVersion ReadOsVersion(const CHive& software);

// The setting (SMB1 or SmbDeviceEnabled, by the release) in one control set.
struct CSetSetting {
  std::string controlSet; // "ControlSet001"
  std::string key;        // "ControlSet001\Services\LanmanServer\Parameters"
  exposure::CDword value;
  bool bPresent = false; // the value is there, of whatever type: `raw` is it
  CHiveValue raw;
};

// "REG_SZ", "REG_DWORD", ... for a value's type; "REG_TYPE_<n>" for a number without a name.
std::string RegTypeName(uint32_t type);
// A value's data as its undo would give it back: the text of a string type, "hex:01,02"
// for any other.
std::string RegDataText(const CHiveValue& value);

struct CDiskExposure {
  exposure::CExposure exposure; // the current control set's setting
  std::string systemLabel;      // the SYSTEM hive's path below the root
  std::vector<CSetSetting> sets;
};

// Reads everything from the disk at `root` (a checked Windows root); what cannot be read is
// unknown with its reason.
CDiskExposure ReadDiskExposure(const std::string& root);

// One value the hardening writes (or would write): the setting's key in one control set.
struct CHardenStep {
  std::string key;   // below the hive's root
  std::string value; // SMB1 or SmbDeviceEnabled
  exposure::CDword old;
};

// Sets SMB1 (Vista and later) or SmbDeviceEnabled (XP/2003, `bXpFamily`) to 0 in every
// control set that has the server's key, in memory; a set where it is 0 already is left.
// Each change made goes to `done`; false with `error` at the first failure.
bool HardenControlSets(CHive& system, const std::vector<std::string>& controlSets, bool bXpFamily,
                       std::vector<CHardenStep>& done, std::string& error);

// The computer name the disk's Windows gives itself (SYSTEM, the current control set's
// Control\ComputerName\ComputerName); "" when it cannot be read.
std::string ReadComputerName(const std::string& root);

// Whether SOFTWARE records Windows XP or Server 2003.
bool DiskIsXpFamily(const CHive* software);

} // namespace sk::offline
