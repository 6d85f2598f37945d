// Helpers of the system-cleanup suites: running dummy programs, a recording process list,
// system calls that count what they load and record what they wait for, and registry
// values made and removed by a test.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/win32/scoped.h"
#include "removal/system/system.h"

namespace sk::systest {

// Unique within this run: process id and a counter.
std::string UniqueToken(const char* prefix);

// Copies the built dummy (infected or clean) to `path`, making the folders.
bool PlaceDummy(const std::string& path, bool bInfected);

// A dummy program started from a path; ended (by its handle) when the holder goes.
class CDummyProcess {
 public:
  explicit CDummyProcess(const std::string& path);
  ~CDummyProcess();
  bool Started() const { return m_process.valid(); }
  DWORD Id() const { return m_dwId; }
  HANDLE Handle() const { return m_process.get(); }
  bool Running() const;
  // Waits (bounded) for the end; the exit code, or STILL_ACTIVE.
  DWORD WaitExitCode(DWORD timeoutMs = 10000) const;

 private:
  pf::ScopedHandle m_process;
  DWORD m_dwId = 0;
};

class CRecordingProcessList final : public IProcessListView {
 public:
  void ClearProcesses() override { entries.clear(); }
  void AppendProcess(const char* textA) override { entries.emplace_back(textA); }
  std::size_t Count(const std::string& text) const;
  std::vector<std::string> entries;
};

// The real calls, counted and recorded; a table of replacement entry points by name.
class CRecordingCalls final : public ISystemCalls {
 public:
  HMODULE Load(const char* nameA) override;
  void Free(HMODULE module) override;
  FARPROC Resolve(HMODULE module, const char* nameA) override;
  int PlatformId() override { return nPlatformId ? nPlatformId : RealSystemCalls().PlatformId(); }
  void Wait(DWORD ms) override;
  bool StartProgram(const char* pathA) override;

  int nPlatformId = 0;                            // 0: the real family
  std::vector<std::string> refuseLoad;           // library names that "are missing"
  std::map<std::string, FARPROC> replacements;   // entry points handed out instead
  std::vector<std::string> loaded;               // every library name loaded
  int nLoads = 0, nFrees = 0;
  std::vector<DWORD> waits;
  std::vector<std::string> started;
};

// Values made by a test, deleted when the holder goes.
class CStagedValues {
 public:
  ~CStagedValues();
  bool Set(HKEY root, const std::string& subKey, const std::string& name, const std::string& data,
           DWORD type = REG_SZ);
  bool Deleted(size_t i) const;  // the i-th value set is gone
  static bool Exists(HKEY root, const std::string& subKey, const std::string& name);

 private:
  struct CValue {
    HKEY root;
    std::string subKey, name;
  };
  std::vector<CValue> m_values;
};

// The ANSI form of "检测内存" that begins every memory-check row.
std::string MemoryCheckTextA();
std::string UpperA(std::string text);
std::string ProgramFolder();

}  // namespace sk::systest
