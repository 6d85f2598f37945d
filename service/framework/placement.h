// Where the installed service's executable lives. The service is registered from a copy in
// a folder that only administrators can change (Program Files), never from the folder the
// installer was started from: that may be a removable stick, or a download folder that a
// standard user can write, whose program would then run as LocalSystem at the next boot.
#pragma once

#include <windows.h>

#include <string>

// The full path of the module when it has at most cchLimit characters; otherwise false with
// the reason in `error`, so that a cut path (which may name a file anyone can create) is
// never used.
bool ModulePathW(HMODULE module, DWORD cchLimit, std::wstring& path, DWORD& error);

// The Program Files folder of this build's architecture: the 32-bit one for a 32-bit build
// on 64-bit Windows. Empty when the system names none.
std::wstring ProgramFilesFolderW();

// What the service manager says of a service.
struct CServiceState {
  bool bExists = false;
  DWORD dwState = 0;     // SERVICE_RUNNING, SERVICE_STOPPED, ...
  DWORD dwProcessId = 0; // while it runs
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  std::wstring commandLine; // its registered command line
};
// False (with `error`) when the service manager cannot be asked; a missing service is a
// true answer with bExists false.
bool QueryServiceStateW(LPCWSTR pszName, CServiceState& state, DWORD& error);
// Stops the service and waits, at most timeoutMs, until its process has ended (so that its
// executable is free). True when it no longer runs.
bool StopServiceAndWaitW(LPCWSTR pszName, DWORD timeoutMs, DWORD& error);
bool StartServiceByNameW(LPCWSTR pszName);

enum class EPlaceResult {
  kPlaced,         // a new copy is in place
  kAlreadyInPlace, // the target is the source itself, or has the same bytes
  kFailed,
};
// Puts a copy of `source` at `target`, making the target's folder when missing. The bytes are
// written under a temporary name in the target's folder, flushed, and then moved over the
// target in one step: the target is never a partly written file.
EPlaceResult PlaceImageW(const std::wstring& source, const std::wstring& target, DWORD& error);

enum class ERemoveResult {
  kRemoved,   // deleted now
  kScheduled, // in use: deleted at the next restart
  kAbsent,    // there was nothing to delete
  kFailed,
};
// Deletes `target`, or schedules its deletion at the next restart when it is in use; then
// its folder when that is empty (or will be, after the restart).
ERemoveResult RemovePlacedImageW(const std::wstring& target, DWORD& error);

// The folder part of a path (without the last separator); empty when there is none.
std::wstring FolderOfW(const std::wstring& path);
