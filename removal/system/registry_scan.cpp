// The registry entries that start a matched file: auto-start values of the nine run keys
// and services whose image path names the file.
#include <array>
#include <cstring>
#include <string>

#include "platform/walk_thread.h"
#include "platform/platform.h"
#include "platform/win32/scoped.h"
#include "removal/detect/registry_match.h"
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

struct CValueText {
  char szName[kNameChars + 1] = {};
  char szData[kDataBytes + 1] = {}; // one more than is read: always terminated
};

bool EnumValue(HKEY key, DWORD index, CValueText& value) {
  value = CValueText{};
  DWORD cchName = kNameChars, cbData = kDataBytes;
  return ::RegEnumValueA(key, index, value.szName, &cchName, nullptr, nullptr, reinterpret_cast<BYTE*>(value.szData),
                         &cbData) == ERROR_SUCCESS;
}

} // namespace

CTextForm AnsiTextForm() {
  std::array<bool, 256> lead{};
  for (int b = 0; b < 256; ++b)
    lead[b] = ::IsDBCSLeadByte(static_cast<BYTE>(b)) != FALSE;
  return CTextForm::Ansi(lead);
}

int DeleteRegValue(HKEY hRoot, const char* subKeyA, const char* valueNameA, REGSAM samView, LONG* pError) {
  pf::ScopedKey key;
  LONG error = ::RegOpenKeyExA(hRoot, subKeyA, 0, KEY_ALL_ACCESS | samView, key.put());
  if (error == ERROR_SUCCESS)
    error = ::RegDeleteValueA(key.get(), valueNameA);
  if (pError)
    *pError = error;
  return error == ERROR_SUCCESS ? 1 : 0;
}

void CRegistryCleaner::Report(ESystemAction action, const char* whereA, const char* nameA, bool bDone,
                              LONG error) const {
  if (m_pView)
    m_pView->ShowSystemAction(action, whereA, nameA, bDone, bDone ? 0 : static_cast<int32_t>(error));
}

void CRegistryCleaner::ScanRegistryForFile(const char* pathOfWalk) {
  // Values are read with the 8-bit calls: the path is compared in the ANSI code page. A
  // path with a character that code page lacks cannot be named by such a value.
  std::string ansi;
  if (!pf::PathToAnsi(pathOfWalk, ansi))
    return;
  const char* pathA = ansi.c_str();
  // Every value begins with the empty path: there is nothing to look for.
  if (pathA[0] == '\0')
    return;
  // Data names the file by its whole path or its whole name, never by a piece of one.
  const CRegistryMatch match(pathA, AnsiTextForm());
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
          match.StartsWithPath(data)) {
        deleteValue("");
        bMatch = true;
      }
      // After a deletion the next value has moved into the deleted one's index, so the
      // same index is read again; every matching value is removed.
      CValueText value;
      for (DWORD index = 0; EnumValue(key, index, value);) {
        bMatch = match.StartsWithPath(value.szData);
        if (bMatch && deleteValue(value.szName))
          continue;
        ++index;
      }
      if (!bMatch) {
        for (DWORD index = 0; EnumValue(key, index, value);) {
          if (match.NamesFileStem(value.szData) && deleteValue(value.szName))
            continue;
          ++index;
        }
      }
    }
  }

  pf::ScopedKey services;
  if (::RegOpenKeyA(HKEY_LOCAL_MACHINE, kServicesKey, services.put()) != ERROR_SUCCESS)
    return;
  for (DWORD index = 0;;) {
    char name[kNameChars + 1] = {};
    if (::RegEnumKeyA(services.get(), index, name, kNameChars) != ERROR_SUCCESS)
      break;
    const std::string subKey = std::string(kServicesKey) + "\\" + name;
    pf::ScopedKey service;
    if (subKey.size() >= kDataBytes ||
        ::RegOpenKeyA(HKEY_LOCAL_MACHINE, subKey.c_str(), service.put()) != ERROR_SUCCESS) {
      ++index;
      continue;
    }
    char imagePath[kDataBytes + 1] = {};
    DWORD cbImagePath = kDataBytes;
    if (::RegQueryValueExA(service.get(), "ImagePath", nullptr, nullptr, reinterpret_cast<BYTE*>(imagePath),
                           &cbImagePath) != ERROR_SUCCESS ||
        !match.NamesPath(imagePath)) {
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
    if (error == ERROR_SUCCESS)
      continue;
    ++index;
  }
}

} // namespace sk
