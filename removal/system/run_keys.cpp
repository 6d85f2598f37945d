#include <cstring>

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
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

// The name of the value at index, or false past the last one.
bool ReadValueName(HKEY key, DWORD index, char (&name)[kNameChars]) {
  std::memset(name, 0, sizeof(name));
  DWORD cchName = kNameChars;
  return ::RegEnumValueA(key, index, name, &cchName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool OpenRunKey(pf::ScopedKey& key) {
  return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS;
}

}  // namespace

void CSystemCleaner::CleanRunKeys() {
  pf::ScopedKey key;
  if (!OpenRunKey(key)) return;
  char name[kNameChars];
  for (DWORD index = 0; ReadValueName(key.get(), index, name); ++index) {
    char upper[kNameChars];
    std::memcpy(upper, name, sizeof(upper));
    UpperAsciiInPlace(upper);
    bool bWorm = false;
    for (const char* marker : kWormMarkers) bWorm = bWorm || std::strncmp(upper, marker, 6) == 0;
    // The value that moves into a deleted value's index is read next.
    if (bWorm && ::RegDeleteValueA(key.get(), name) == ERROR_SUCCESS) --index;
  }
}

void CSystemCleaner::CheckRunKeyTargets() {
  pf::ScopedKey key;
  if (!OpenRunKey(key)) return;
  char name[kNameChars];
  for (DWORD index = 0; ReadValueName(key.get(), index, name); ++index) {
    UpperAsciiInPlace(name);
    const char* target = nullptr;
    if (std::strncmp(name, "TASKMAN", 4) == 0) {
      target = "TASKMAN";
    } else if (std::strncmp(name, "MESSNGER", 4) == 0) {
      target = "MESSNGER";
    } else {
      continue;
    }
    char data[kNameChars + 1] = {};  // one more than is read: always terminated
    DWORD cbData = kNameChars;
    if (::RegQueryValueExA(key.get(), target, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &cbData) != ERROR_SUCCESS)
      continue;
    CRowLockPump hold;
    if (m_run.ScanFile(data, 0) > 0) m_run.AddResult(data, 0);
  }
}

}  // namespace sk
