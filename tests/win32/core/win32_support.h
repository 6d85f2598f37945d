// Helpers of the Windows suites: other processes that hold files, programs beside the
// test, and a restart of the Wine session.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/scoped.h"

namespace sk::test {

// The folder of the running test program, with its closing backslash.
std::string ProgramFolder();

// Runs a command line and waits for it (bounded); returns its exit code, or -1.
int RunAndWait(const std::string& commandLine, DWORD timeoutMs = 120000);

// Runs a command line with its standard output captured; returns the exit code or -1.
int RunCapture(const std::string& commandLine, std::string& out, DWORD timeoutMs = 120000);

// Another process that holds a file open: with no sharing at all, or sharing reading only.
class CFileHolder {
 public:
  CFileHolder(const std::string& path, bool bShareRead);
  ~CFileHolder();
  bool Holding() const { return m_bHolding; }
  void Release();

 private:
  std::string m_name;
  pf::ScopedHandle m_process;
  pf::ScopedHandle m_ready;
  pf::ScopedHandle m_exit;
  bool m_bHolding = false;
};

// The system's list of restart-time moves, each name on a line of its own (UTF-8, "\??\"
// kept), and whether a name in it lies inside `folder` (any letter case).
std::string RestartList();
bool RestartListNamesInside(const std::string& folder);

// Carries out what a restart carries out: the delayed moves and wininit.ini.
bool RunRestartActions();

// A Linux link `name` inside `folder` (a path in the walk's encoding) that leads to
// `folder` itself, made on the Linux side through Wine, which shows it as a plain folder.
// Removed by the object; Valid() is false when it could not be made.
class CLinuxSelfLink {
 public:
  CLinuxSelfLink(const std::string& folder, const std::string& name);
  ~CLinuxSelfLink();
  CLinuxSelfLink(const CLinuxSelfLink&) = delete;
  CLinuxSelfLink& operator=(const CLinuxSelfLink&) = delete;
  bool Valid() const { return m_bValid; }

 private:
  std::string m_link, m_unixLink;
  bool m_bValid = false;
};

} // namespace sk::test
