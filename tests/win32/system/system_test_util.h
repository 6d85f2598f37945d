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

  int nPlatformId = 0;                         // 0: the real family
  std::vector<std::string> refuseLoad;         // library names that "are missing"
  std::map<std::string, FARPROC> replacements; // entry points handed out instead
  std::vector<std::string> loaded;             // every library name loaded
  int nLoads = 0, nFrees = 0;
  std::vector<DWORD> waits;
  std::vector<std::string> started;
};

// Values made by a test, deleted when the holder goes.
class CStagedValues {
 public:
  ~CStagedValues();
  // samView: KEY_WOW64_32KEY or KEY_WOW64_64KEY for one registry view, 0 for the caller's.
  bool Set(HKEY root, const std::string& subKey, const std::string& name, const std::string& data, DWORD type = REG_SZ,
           REGSAM samView = 0);
  // A value made otherwise (by reg.exe), removed with the others.
  void Track(HKEY root, const std::string& subKey, const std::string& name, REGSAM samView = 0) {
    m_values.push_back({root, subKey, name, samView});
  }
  bool Deleted(size_t i) const; // the i-th value set is gone
  static bool Exists(HKEY root, const std::string& subKey, const std::string& name, REGSAM samView = 0);

 private:
  struct CValue {
    HKEY root;
    std::string subKey, name;
    REGSAM samView;
  };
  std::vector<CValue> m_values;
};

// A run view that records the system actions shown and ignores the rest.
class CActionView final : public IRunView {
 public:
  struct CAction {
    ESystemAction action;
    std::string where, name;
    bool bDone;
    int32_t sysError;
  };
  void ShowStatus(const char*) override {}
  void ShowCount(ECounter, int32_t) override {}
  void DeleteAllRows() override {}
  bool ShowResult(const CResult&) override { return true; }
  void ShowClosingMessage(const char16_t*) override {}
  void ShowSystemAction(ESystemAction action, const char* whereA, const char* nameA, bool bDone,
                        int32_t sysError) override {
    actions.push_back({action, whereA ? whereA : "", nameA ? nameA : "", bDone, sysError});
  }
  std::vector<CAction> actions;
};

// The ANSI form of "检测内存" that begins every memory-check row.
std::string MemoryCheckTextA();
std::string UpperA(std::string text);
// Runs "reg.exe <arguments>" from the system folder and waits; its exit code, or -1.
int RunReg(const std::string& arguments);
std::string ProgramFolder();

} // namespace sk::systest
