// Offline rescue: cleans and immunizes the registry hives of a mounted Windows system disk
// from Linux, through libhivex. Each hive is backed up beside itself before its first
// change and replaced only by a complete, synced copy.
#pragma once

#include <string>
#include <vector>

namespace sk::offline {

struct COptions {
  std::string windowsRoot;  // root of the mounted disk, holding Windows/System32/config
  bool bClean = false;
  bool bImmunize = false;
  bool bDryRun = false;
  std::string serviceExe;  // PelmoraSvc.exe to copy; empty: the build found beside the scanner
};

// action: "deleted", "would_delete", "written", "would_write", "copied", "would_copy"
struct CChange {
  std::string hive, key, value, action;
};

class IReport {
 public:
  virtual void Change(const CChange&) = 0;
  virtual void Error(const std::string& path, const std::string& what) = 0;

 protected:
  ~IReport() = default;
};

// True when `root` holds Windows/System32/config; each component is looked up without
// regard to case, since the mount may be case-sensitive. Otherwise `error` says why.
bool CheckRoot(const std::string& root, std::string& error);

// Runs after the file walk; `matchedPaths` are the disk's files that matched (Linux paths).
// 0: done; 2: a hive could not be opened, parsed or written (that hive is left untouched).
int Run(const COptions&, const std::vector<std::string>& matchedPaths, IReport&);

}  // namespace sk::offline
