#include <cstring>

#include "platform/walk_thread.h"
#include "platform/platform.h"
#include "platform/win32/scoped.h"
#include "removal/scan/scan_run.h"
#include "removal/system/system.h"

namespace sk {

namespace {

constexpr const char* kRunKey = "software\\microsoft\\windows\\currentversion\\run";
constexpr const char* kWormMarkers[] = {"AVSERVE", "LSASSS.EXE", "SKYNETAV"};
constexpr DWORD kNameChars = 260;

void UpperAsciiInPlace(char* text) {
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z')
      *p = static_cast<char>(*p - 'a' + 'A');
}

// The name of the value at index, or false past the last one.
bool ReadValueName(HKEY key, DWORD index, char (&name)[kNameChars]) {
  std::memset(name, 0, sizeof(name));
  DWORD cchName = kNameChars;
  return ::RegEnumValueA(key, index, name, &cchName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The machine's Run key in each registry view: the worm families are 32-bit programs,
// whose values land in the 32-bit view on 64-bit Windows.
std::vector<CViewKey> OpenRunKeys() { return OpenKeyInEachView(HKEY_LOCAL_MACHINE, kRunKey, KEY_ALL_ACCESS); }

// The programs that the key's TASKMAN and MESSNGER values start, examined and reported.
void CheckTargetsInKey(CScanRun& run, HKEY key) {
  char name[kNameChars];
  for (DWORD index = 0; ReadValueName(key, index, name); ++index) {
    UpperAsciiInPlace(name);
    const char* target = nullptr;
    if (std::strncmp(name, "TASKMAN", 4) == 0) {
      target = "TASKMAN";
    } else if (std::strncmp(name, "MESSNGER", 4) == 0) {
      target = "MESSNGER";
    } else {
      continue;
    }
    char data[kNameChars + 1] = {}; // one more than is read: always terminated
    DWORD cbData = kNameChars;
    if (::RegQueryValueExA(key, target, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &cbData) != ERROR_SUCCESS)
      continue;
    CRowLockPump hold;
    // The path is the system's as any program sees it, System32 included, whichever build runs.
    pf::CWalkThreadScope unredirected;
    // The value is ANSI, as the row shows it; the check takes the walk's encoding.
    if (run.ScanFile(pf::PathFromAnsi(data).c_str(), 0) > 0)
      run.AddResult(data, 0);
  }
}

} // namespace

void CSystemCleaner::CleanRunKeys() {
  for (const CViewKey& view : OpenRunKeys()) {
    const HKEY key = view.key.get();
    char name[kNameChars];
    for (DWORD index = 0; ReadValueName(key, index, name); ++index) {
      char upper[kNameChars];
      std::memcpy(upper, name, sizeof(upper));
      UpperAsciiInPlace(upper);
      bool bWorm = false;
      for (const char* marker : kWormMarkers)
        bWorm = bWorm || std::strncmp(upper, marker, 6) == 0;
      if (!bWorm)
        continue;
      const LONG error = ::RegDeleteValueA(key, name);
      m_run.View().ShowSystemAction(ESystemAction::kRunValueDeleted, view.whereA.c_str(), name, error == ERROR_SUCCESS,
                                    static_cast<int32_t>(error));
      // The value that moves into a deleted value's index is read next.
      if (error == ERROR_SUCCESS)
        --index;
    }
  }
}

void CSystemCleaner::CheckRunKeyTargets() {
  for (const CViewKey& view : OpenRunKeys())
    CheckTargetsInKey(m_run, view.key.get());
}

} // namespace sk
