// libFuzzer target: the offline clean of a disk whose SOFTWARE and SYSTEM hives are both
// the input. The hive library's side of the requests (rescue/hive_child.cpp, which a real run
// keeps in a child process per hive) runs in this process, so each input costs no process:
// the base block's checks, the library's parsing and answers, the reading of those answers,
// the decisions, the commit. A crash, a run result other than 0 or 2, a temporary left, or a
// written hive that does not read back or whose backup is not the input, is a failure.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rescue/disk.h"
#include "rescue/hive.h"
#include "rescue/hive_child.h"
#include "rescue/offline.h"

namespace {

class CQuietReport final : public sk::offline::IReport {
 public:
  void Change(const sk::offline::CChange&) override {}
  void Error(const std::string&, const std::string&) override {}
};

const char* const kHives[] = {"SOFTWARE", "SYSTEM"};

struct CDisk {
  std::string root, config, matched;
};

void EmptyFolder(const std::string& folder);

const CDisk& Disk();

// The disk goes with the process (libFuzzer ends its run through exit).
void RemoveDisk() {
  const CDisk& d = Disk();
  EmptyFolder(d.config);
  for (const std::string& folder : {d.config, d.root + "/Windows/System32", d.matched, d.root + "/Windows", d.root})
    ::rmdir(folder.c_str());
}

const CDisk& Disk() {
  // Never destroyed: the exit handler below still needs it.
  static const CDisk* const disk = [] {
    const char* shm = "/dev/shm";
    std::string base = (::access(shm, W_OK) == 0 ? std::string(shm) : std::string("/tmp")) + "/sk-fuzz-hive-XXXXXX";
    if (!::mkdtemp(base.data()))
      std::abort();
    CDisk& d = *new CDisk;
    d.root = base;
    for (const char* part : {"/Windows", "/Windows/System32", "/Windows/System32/config"})
      ::mkdir((base + part).c_str(), 0755);
    d.config = base + "/Windows/System32/config";
    d.matched = base + "/Windows/mssecsvc.exe";
    ::mkdir(d.matched.c_str(), 0755); // as a neutralised file: also its trace
    std::atexit(RemoveDisk);
    return &d;
  }();
  return *disk;
}

void Check(bool bOk) {
  if (!bOk)
    std::abort();
}

void EmptyFolder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
      names.push_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : names)
    ::unlink((folder + "/" + name).c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sk::offline::hivechild::ServeInProcess(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const CDisk& disk = Disk();
  EmptyFolder(disk.config);
  const std::vector<unsigned char> input(data, data + size);
  for (const char* name : kHives) {
    const int fd = ::open((disk.config + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0 && ::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);
  }
  sk::offline::COptions options;
  options.windowsRoot = disk.root;
  options.bClean = true;
  CQuietReport report;
  const int rc = sk::offline::Run(options, {disk.matched}, report);
  Check(rc == 0 || rc == 2);

  DIR* dir = ::opendir(disk.config.c_str());
  Check(dir != nullptr);
  while (const dirent* entry = ::readdir(dir))
    Check(std::string(entry->d_name).find(".sweepkit-tmp-") == std::string::npos);
  ::closedir(dir);
  for (const char* name : kHives) {
    const std::string path = disk.config + "/" + name;
    std::vector<unsigned char> now, backup;
    std::string error;
    Check(sk::offline::ReadFile(path, now, error));
    if (now == input)
      continue;
    // Written: it reads back, and its backup holds the hive as it was.
    Check(sk::offline::ReadFile(path + ".sweepkit-backup", backup, error) && backup == input);
    sk::offline::CHive written;
    Check(written.Open(path, error));
  }
  return 0;
}
