// What the parts of the offline rescue share (rescue/offline.cpp and the offline_*.cpp
// files): the run's state, which each part takes by reference, and the parts' entry points.
// Internal to the rescue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rescue/hive.h"
#include "rescue/offline.h"
#include "rescue/text.h"

namespace sk::offline {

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

struct CRescueState {
  CRescueState(const COptions& o, IReport& r) : options(o), report(r) {}

  // The path below the disk's root, as reports name it; the path itself when outside.
  std::string Label(const std::string& path) const;
  // Reports a failure; the run then ends with 2.
  void Fail(const std::string& path, const std::string& what);

  const COptions& options;
  IReport& report;
  int nRc = 0;
  int nFailures = 0;
  CDiskMap map;
  CEnvironment env;
  std::string configFolder;
  std::unique_ptr<CHiveFile> software, system, defaultUser;
  std::vector<CProfile> profiles;
  std::vector<std::string> controlSets;
  std::string currentSet;
  bool bRegistrationFailed = false;
  bool bAclNoted = false;
  // The immunization's program, staged beside its place until the registration is written.
  std::string createdFolder, stagedExe, stagedTarget, stagedWindowsExe;
};

std::string Dirname(const std::string& path);

// Clean (offline_clean.cpp): the worm's and the matched files' auto-start values and
// services, in memory.
void Clean(CRescueState& s, const std::vector<std::string>& matchedPaths);

// Immunize (offline_immunize.cpp): the service's program staged and its registration in
// memory; FinishCopy puts the program in place once the registration is on disk. Harden: the
// SMBv1 server off in every control set.
void Immunize(CRescueState& s);
void FinishCopy(CRescueState& s, bool bRegistered);
void Harden(CRescueState& s);

// Writing (offline_write.cpp): a changed hive to disk, and the temporaries an interrupted
// commit left.
void Commit(CRescueState& s, CHiveFile& file);
void RemoveLeftoverTemps(CRescueState& s, const std::string& hivePath);

} // namespace sk::offline
