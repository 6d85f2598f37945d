// Offline rescue: cleans and immunizes the registry hives of a mounted Windows system disk
// from Linux, through libhivex. Each hive is backed up beside itself before its first
// change and replaced only by a complete, synced copy.
#pragma once

#include <string>
#include <vector>

namespace sk::offline {

struct COptions {
  std::string windowsRoot; // root of the mounted disk, holding Windows/System32/config
  bool bClean = false;
  bool bImmunize = false;
  bool bDryRun = false;
  std::string serviceExe; // PelmoraSvc.exe to copy; empty: the build found beside the scanner
  bool bHarden = false;   // SMBv1 server off in every control set (rescue/exposure_offline.h)
  std::string invokedAs;  // argv[0]: where the scanner lies when /proc cannot tell
};

// action: "deleted", "would_delete", "written", "would_write", "copied", "would_copy".
// hive: the hive file's path below the disk's root ("" for a copied file); key: the key's
// path inside the hive (for a copy, the file's path as Windows names it, "C:\Program
// Files\..."); value: the value's name, "" when the change is the whole key.
struct CChange {
  std::string hive, key, value, action;
};

class IReport {
 public:
  virtual void Change(const CChange&) = 0;
  virtual void Error(const std::string& path, const std::string& what) = 0;
  // Something to know that is no failure: a change already in place, a backup's name, a
  // mount that cannot carry access lists.
  virtual void Note(const std::string& path, const std::string& what) {
    (void)path;
    (void)what;
  }
  // Something the run did not examine or change although it might hold what the clean
  // removes: a profile on another drive, behind a link or without its hive, a matched file
  // that lies outside the disk. Told apart from notes, so that a summary can count them.
  virtual void PassedOver(const std::string& path, const std::string& what) { Note(path, what); }

 protected:
  ~IReport() = default;
};

// True when `root` holds Windows/System32/config; each component is looked up without
// regard to case, since the mount may be case-sensitive. Otherwise `error` says why.
bool CheckRoot(const std::string& root, std::string& error);

// Runs after the file walk; `matchedPaths` are the disk's files that matched (Linux paths).
// Each change is reported once it is on disk (or, with bDryRun, as what would be done).
// 0: done; 2: a hive could not be opened, parsed or written (that hive is left untouched),
// or the service could not be installed.
int Run(const COptions&, const std::vector<std::string>& matchedPaths, IReport&);

} // namespace sk::offline
