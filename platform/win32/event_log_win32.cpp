#include <windows.h>

#include "platform/event_log.h"
#include "platform/win32/code_page.h"
#include "platform/win32/res/events.h"

namespace pf {

namespace {

DWORD EventId(EEvent event) {
  switch (event) {
  case EEvent::kRunFinished: return SK_EVENT_RUN_FINISHED;
  case EEvent::kRunFailed: return SK_EVENT_RUN_FAILED;
  case EEvent::kFileFound: return SK_EVENT_FILE_FOUND;
  case EEvent::kFileCleaned: return SK_EVENT_FILE_CLEANED;
  case EEvent::kFileNotRemoved: return SK_EVENT_FILE_NOT_REMOVED;
  case EEvent::kProcess: return SK_EVENT_PROCESS;
  case EEvent::kRansomNote: return SK_EVENT_RANSOM_NOTE;
  case EEvent::kRegistryChanged: return SK_EVENT_REGISTRY_CHANGED;
  case EEvent::kServiceRemoved: return SK_EVENT_SERVICE_REMOVED;
  case EEvent::kHardened: return SK_EVENT_HARDENED;
  case EEvent::kKeyRecovered: return SK_EVENT_KEY_RECOVERED;
  }
  return 0;
}

// The event type the viewer shows is the one the message's severity says.
WORD EventType(DWORD id) {
  switch (id >> 30) {
  case SK_SEVERITY_ERROR: return EVENTLOG_ERROR_TYPE;
  case SK_SEVERITY_WARNING: return EVENTLOG_WARNING_TYPE;
  default: return EVENTLOG_INFORMATION_TYPE;
  }
}

bool Write(HANDLE source, UINT codePage, EEvent event, const std::vector<std::string>& strings) {
  if (!source)
    return false;
  std::vector<std::wstring> wide;
  wide.reserve(strings.size());
  for (const std::string& s : strings)
    wide.push_back(ToWide(codePage, s));
  std::vector<LPCWSTR> pointers;
  for (const std::wstring& w : wide)
    pointers.push_back(w.c_str());
  const DWORD id = EventId(event);
  return ::ReportEventW(source, EventType(id), 0, id, nullptr, static_cast<WORD>(pointers.size()), 0,
                        pointers.empty() ? nullptr : pointers.data(), nullptr) != FALSE;
}

} // namespace

CEventLog::CEventLog() : m_hSource(::RegisterEventSourceW(nullptr, L"sweepkit")) {}

CEventLog::~CEventLog() {
  if (m_hSource)
    ::DeregisterEventSource(static_cast<HANDLE>(m_hSource));
}

bool CEventLog::WriteUtf8(EEvent event, const std::vector<std::string>& strings) {
  return Write(static_cast<HANDLE>(m_hSource), CP_UTF8, event, strings);
}

bool CEventLog::WriteAnsi(EEvent event, const std::vector<std::string>& strings) {
  return Write(static_cast<HANDLE>(m_hSource), CP_ACP, event, strings);
}

} // namespace pf
