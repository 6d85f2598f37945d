// The registry entries that start a matched file: auto-start values of the nine run keys
// and services whose image path names the file.
#include <cstring>
#include <string>

#include "platform/walk_thread.h"
#include "platform/platform.h"
#include "platform/win32/scoped.h"
#include "removal/system/system.h"

namespace sk {

namespace {

struct CAutoStartKey {
  HKEY hRoot;
  const char* szSubKey;
};

const CAutoStartKey g_AutoStartKeys[] = {
    {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"},
    {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices"},
    {HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"},
    {HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices"},
    {HKEY_USERS, ".DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {HKEY_USERS, ".DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Runonce"},
    {HKEY_USERS, ".DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices"},
};

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr DWORD kNameChars = 512;
constexpr DWORD kDataBytes = 512;

using PfnSHDeleteKeyA = LONG(WINAPI*)(HKEY, LPCSTR);

bool IsLeadByte(char c) { return ::IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE; }

// ASCII letters folded to upper case; the trail byte of a double-byte character stays.
std::string UpperA(const char* text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (IsLeadByte(out[i]) && i + 1 < out.size()) {
      ++i;
    } else if (out[i] >= 'a' && out[i] <= 'z') {
      out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
  }
  return out;
}

// The last component of the path without its extension, found character by character so
// that a trail byte equal to '\' or '.' is never taken for a separator.
std::string BaseNameA(const char* pathA) {
  std::size_t start = 0, dot = std::string::npos;
  const std::size_t length = std::strlen(pathA);
  for (std::size_t i = 0; i < length; ++i) {
    if (IsLeadByte(pathA[i]) && i + 1 < length) {
      ++i;
    } else if (pathA[i] == '\\') {
      start = i + 1;
      dot = std::string::npos;
    } else if (pathA[i] == '.') {
      dot = i;
    }
  }
  const std::size_t end = dot == std::string::npos ? length : dot;
  return std::string(pathA + start, end - start);
}

struct CValueText {
  char szName[kNameChars + 1] = {};
  char szData[kDataBytes + 1] = {};  // one more than is read: always terminated
};

bool EnumValue(HKEY key, DWORD index, CValueText& value) {
  value = CValueText{};
  DWORD cchName = kNameChars, cbData = kDataBytes;
  return ::RegEnumValueA(key, index, value.szName, &cchName, nullptr, nullptr, reinterpret_cast<BYTE*>(value.szData),
                         &cbData) == ERROR_SUCCESS;
}

}  // namespace

bool ValueStartsWithPath(const char* dataA, const char* pathA) {
  const std::string data = UpperA(dataA), path = UpperA(pathA);
  return data.compare(0, path.size(), path) == 0;
}

bool ValueContainsFileName(const char* dataA, const char* pathA) {
  const std::string name = UpperA(BaseNameA(pathA).c_str());
  if (name.empty()) return false;
  return UpperA(dataA).find(name) != std::string::npos;
}

int DeleteRegValue(HKEY hRoot, const char* subKeyA, const char* valueNameA, REGSAM samView, LONG* pError) {
  pf::ScopedKey key;
  LONG error = ::RegOpenKeyExA(hRoot, subKeyA, 0, KEY_ALL_ACCESS | samView, key.put());
  if (error == ERROR_SUCCESS) error = ::RegDeleteValueA(key.get(), valueNameA);
  if (pError) *pError = error;
  return error == ERROR_SUCCESS ? 1 : 0;
}

void CRegistryCleaner::Report(ESystemAction action, const char* whereA, const char* nameA, bool bDone,
                              LONG error) const {
  if (m_pView) m_pView->ShowSystemAction(action, whereA, nameA, bDone, bDone ? 0 : static_cast<int32_t>(error));
}

void CRegistryCleaner::ScanRegistryForFile(const char* pathOfWalk) {
  // Values are read with the 8-bit calls: the path is compared in the ANSI code page. A
  // path with a character that code page lacks cannot be named by such a value.
  std::string ansi;
  if (!pf::PathToAnsi(pathOfWalk, ansi)) return;
  const char* pathA = ansi.c_str();
  // Every value begins with the empty path: there is nothing to look for.
  if (pathA[0] == '\0') return;
  for (const CAutoStartKey& row : g_AutoStartKeys) {
    // A 32-bit program's values land in the 32-bit view of a machine key on 64-bit
    // Windows: each view is examined, a key the views share once.
    for (const CViewKey& view : OpenKeyInEachView(row.hRoot, row.szSubKey, MAXIMUM_ALLOWED)) {
      const HKEY key = view.key.get();
      const auto deleteValue = [&](const char* nameA) {
        LONG error = ERROR_SUCCESS;
        const bool bDone = DeleteRegValue(row.hRoot, row.szSubKey, nameA, view.samView, &error) != 0;
        Report(ESystemAction::kRunValueDeleted, view.whereA.c_str(), nameA, bDone, error);
        return bDone;
      };
      bool bMatch = false;
      char data[kDataBytes + 1] = {};
      DWORD cbData = kDataBytes;
      if (::RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &cbData) == ERROR_SUCCESS &&
          ValueStartsWithPath(data, pathA)) {
        deleteValue("");
        bMatch = true;
      }
      // After a deletion the next value has moved into the deleted one's index, so the
      // same index is read again; every matching value is removed.
      CValueText value;
      for (DWORD index = 0; EnumValue(key, index, value);) {
        bMatch = ValueStartsWithPath(value.szData, pathA);
        if (bMatch && deleteValue(value.szName)) continue;
        ++index;
      }
      if (!bMatch) {
        for (DWORD index = 0; EnumValue(key, index, value);) {
          if (ValueContainsFileName(value.szData, pathA) && deleteValue(value.szName)) continue;
          ++index;
        }
      }
    }
  }

  pf::ScopedKey services;
  if (::RegOpenKeyA(HKEY_LOCAL_MACHINE, kServicesKey, services.put()) != ERROR_SUCCESS) return;
  const std::string path = UpperA(pathA);
  for (DWORD index = 0;;) {
    char name[kNameChars + 1] = {};
    if (::RegEnumKeyA(services.get(), index, name, kNameChars) != ERROR_SUCCESS) break;
    const std::string subKey = std::string(kServicesKey) + "\\" + name;
    pf::ScopedKey service;
    if (subKey.size() >= kDataBytes || ::RegOpenKeyA(HKEY_LOCAL_MACHINE, subKey.c_str(), service.put()) != ERROR_SUCCESS) {
      ++index;
      continue;
    }
    char imagePath[kDataBytes + 1] = {};
    DWORD cbImagePath = kDataBytes;
    if (::RegQueryValueExA(service.get(), "ImagePath", nullptr, nullptr, reinterpret_cast<BYTE*>(imagePath),
                           &cbImagePath) != ERROR_SUCCESS ||
        UpperA(imagePath).find(path) == std::string::npos) {
      ++index;
      continue;
    }
    service.reset();
    // The check's thread may walk without file-system redirection; the library is the
    // system's own, of this build's architecture.
    pf::CSystemFilesScope systemFiles;
    CLinkedLibrary shlwapi(m_calls, "shlwapi.dll");
    const auto pfnDeleteKey = shlwapi.Get<PfnSHDeleteKeyA>("SHDeleteKeyA");
    const LONG error = pfnDeleteKey ? pfnDeleteKey(services.get(), name) : ERROR_PROC_NOT_FOUND;
    Report(ESystemAction::kServiceDeleted, "HKLM\\SYSTEM\\CurrentControlSet\\Services", name, error == ERROR_SUCCESS,
           error);
    if (error == ERROR_SUCCESS) continue;
    ++index;
  }
}

}  // namespace sk
