#include "service/immunize/status.h"

#include <cstdio>

#include "platform/win32/scoped.h"

namespace {

std::wstring ErrorNumber(DWORD error) { return L" (error " + std::to_wstring(error) + L")"; }

const wchar_t* ObjectText(EMutexObject object) {
  switch (object) {
  case EMutexObject::kAbsent: return L"no object has the name";
  case EMutexObject::kMutex: return L"a mutex of that name exists";
  case EMutexObject::kClosedMutex: return L"a mutex of that name exists but is closed to this user";
  case EMutexObject::kOtherObject: return L"another kind of object has taken the name";
  case EMutexObject::kUnknown: break;
  }
  return L"the name could not be checked";
}

} // namespace

EMutexObject ProbeMutexW(LPCWSTR pszName, DWORD& error) {
  pf::ScopedHandle h(::OpenMutexW(SYNCHRONIZE, FALSE, pszName));
  error = h ? ERROR_SUCCESS : ::GetLastError();
  if (h)
    return EMutexObject::kMutex;
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND: return EMutexObject::kAbsent;
  case ERROR_INVALID_HANDLE: return EMutexObject::kOtherObject;
  case ERROR_ACCESS_DENIED: return EMutexObject::kClosedMutex;
  default: return EMutexObject::kUnknown;
  }
}

EHoldState JudgeHold(bool bQueried, const CServiceState& service, EMutexObject object, std::wstring& text) {
  const bool bMutex = object == EMutexObject::kMutex || object == EMutexObject::kClosedMutex;
  if (!bQueried) {
    text = L"error: the service manager cannot be asked";
    return EHoldState::kError;
  }
  if (!service.bExists) {
    text = std::wstring(L"not held by the service: it is not installed; ") + ObjectText(object);
    return EHoldState::kNotHeld;
  }
  const bool bRuns = service.dwState == SERVICE_RUNNING || service.dwState == SERVICE_PAUSED;
  if (!bRuns) {
    text = std::wstring(L"not held by the service: it is not running; ") + ObjectText(object);
    return EHoldState::kNotHeld;
  }
  if (service.dwWin32ExitCode != 0) {
    const DWORD why = service.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? service.dwServiceSpecificExitCode
                                                                              : service.dwWin32ExitCode;
    text = std::wstring(L"not held by the service: it runs but cannot hold it") + ErrorNumber(why) + L"; " +
           ObjectText(object);
    return EHoldState::kNotHeld;
  }
  if (!bMutex) {
    text = std::wstring(L"not held by the service: it runs but ") + ObjectText(object);
    return EHoldState::kNotHeld;
  }
  text = L"held by the service";
  return EHoldState::kHeldByService;
}

int PrintMutexStatus(LPCWSTR pszServiceName, LPCWSTR pszMutexName) {
  CServiceState service;
  DWORD queryError = 0, probeError = 0;
  const bool bQueried = QueryServiceStateW(pszServiceName, service, queryError);
  const EMutexObject object = ProbeMutexW(pszMutexName, probeError);
  std::wstring text;
  const EHoldState state = JudgeHold(bQueried, service, object, text);
  if (state == EHoldState::kError)
    text += ErrorNumber(queryError);
  if (object == EMutexObject::kUnknown)
    text += ErrorNumber(probeError);
  std::fwprintf(state == EHoldState::kError ? stderr : stdout, L"%ls: %ls.\n", pszMutexName, text.c_str());
  return static_cast<int>(state);
}
