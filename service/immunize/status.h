// "PelmoraSvc.exe -status": whether the kill-switch mutex is held, and by the service.
//
// Only the service process can set its own service status, so the service's word on the
// mutex travels there: while it runs, exit code 0 means it holds the mutex; exit code
// ERROR_SERVICE_SPECIFIC_ERROR with a service-specific code means it does not, for that
// Win32 reason (another kind of object took the name: ERROR_INVALID_HANDLE). A name that
// any program can create is no proof by itself; it is checked too: the object of that name
// must be a mutex (opening a mutex by a name that an event holds fails with
// ERROR_INVALID_HANDLE).
#pragma once

#include <windows.h>

#include <string>

#include "service/immunize/placement.h"

enum class EMutexObject {
  kAbsent,      // no object of that name
  kMutex,       // a mutex of that name exists
  kClosedMutex, // a mutex exists but this user may not open it
  kOtherObject, // the name belongs to an event, a semaphore, ...
  kUnknown,     // the check itself failed
};

// What a process other than the service finds under the name.
EMutexObject ProbeMutexW(LPCWSTR pszName, DWORD& error);

enum class EHoldState {
  kHeldByService = 0, // exit code 0
  kNotHeld = 1,       // exit code 1
  kError = 2,         // exit code 2: the service manager could not be asked
};

// The verdict from the service's state and the probe, with one line of text saying why.
EHoldState JudgeHold(bool bQueried, const CServiceState& service, EMutexObject object, std::wstring& text);

// Queries, judges and prints; the process exit code.
int PrintMutexStatus(LPCWSTR pszServiceName, LPCWSTR pszMutexName);
