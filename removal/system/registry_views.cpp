// The registry views of the machine. On 64-bit Windows a key under HKLM\Software exists
// twice: once for 64-bit programs and once, under Wow6432Node, for 32-bit ones, where the
// writes of a 32-bit program land. Other keys (HKLM\SYSTEM, the users' Software keys) are
// shared: both views name the same key. Which is which differs between Windows versions,
// so each key is asked for its own name, and a key both views name alike is taken once.
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/walk_thread.h"
#include "platform/win32/code_page.h"
#include "platform/win32/proc_lookup.h"
#include "removal/system/system.h"

namespace sk {

namespace {

using PfnNtQueryKey = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int kKeyNameInformation = 3;
constexpr ULONG kNameBytes = 4096;

// The key's name in the object namespace (\REGISTRY\MACHINE\...), or empty when the
// system does not tell it.
std::wstring KernelKeyName(HKEY key) {
  static const auto s_pfnQuery = pf::LookupProc<PfnNtQueryKey>("ntdll.dll", "NtQueryKey");
  if (!s_pfnQuery)
    return {};
  // KEY_NAME_INFORMATION: a byte length, then the name without a terminator.
  alignas(ULONG) BYTE buffer[kNameBytes];
  ULONG cbResult = 0;
  if (s_pfnQuery(key, kKeyNameInformation, buffer, sizeof(buffer), &cbResult) != 0)
    return {};
  ULONG cbName = 0;
  std::memcpy(&cbName, buffer, sizeof(cbName));
  if (cbName > sizeof(buffer) - sizeof(ULONG))
    return {};
  std::wstring name(cbName / sizeof(WCHAR), L'\0');
  std::memcpy(name.data(), buffer + sizeof(ULONG), name.size() * sizeof(WCHAR));
  return name;
}

std::string AnsiText(const std::wstring& text) { return pf::FromWide(CP_ACP, text); }

const char* RootNameA(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE)
    return "HKLM";
  if (root == HKEY_CURRENT_USER)
    return "HKCU";
  if (root == HKEY_USERS)
    return "HKU";
  return "?";
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix, std::size_t& length) {
  length = std::wcslen(prefix);
  return text.size() >= length && ::_wcsnicmp(text.c_str(), prefix, length) == 0;
}

// Where the key lies, as an administrator writes it: the kernel's name with its root
// abbreviated (HKLM\SOFTWARE\Wow6432Node\...), else the path that was opened.
std::string Location(HKEY root, const char* subKeyA, REGSAM samView, const std::wstring& kernelName) {
  std::size_t length = 0;
  if (root != HKEY_CURRENT_USER && !kernelName.empty()) {
    if (StartsWithNoCase(kernelName, L"\\REGISTRY\\MACHINE\\", length))
      return "HKLM\\" + AnsiText(kernelName.substr(length));
    if (StartsWithNoCase(kernelName, L"\\REGISTRY\\USER\\", length))
      return "HKU\\" + AnsiText(kernelName.substr(length));
  }
  std::string where = std::string(RootNameA(root)) + "\\" + subKeyA;
  if (samView == KEY_WOW64_32KEY && root != HKEY_CURRENT_USER)
    where += " (32-bit view)";
  return where;
}

} // namespace

bool HasTwoRegistryViews() {
#if defined(_WIN64)
  return true;
#else
  return pf::IsWow64();
#endif
}

std::vector<CViewKey> OpenKeyInEachView(HKEY root, const char* subKeyA, REGSAM access) {
  std::vector<CViewKey> keys;
  const bool bTwoViews = HasTwoRegistryViews();
  // Without two views no view flag is given: older systems refuse what they do not know.
  const REGSAM views[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
  std::wstring firstName;
  bool bFirstOpen = false;
  for (const REGSAM samView : views) {
    const REGSAM samFlag = bTwoViews ? samView : 0;
    CViewKey entry;
    entry.samView = samFlag;
    if (::RegOpenKeyExA(root, subKeyA, 0, access | samFlag, entry.key.put()) == ERROR_SUCCESS) {
      const std::wstring name = KernelKeyName(entry.key.get());
      bool bSame = false;
      if (bFirstOpen) {
        // Without a name from the system, what is known: only the machine's keys are
        // redirected among those examined here.
        bSame = name.empty() || firstName.empty() ? root != HKEY_LOCAL_MACHINE
                                                  : ::_wcsicmp(name.c_str(), firstName.c_str()) == 0;
      } else {
        firstName = name;
        bFirstOpen = true;
      }
      if (!bSame) {
        entry.whereA = Location(root, subKeyA, samFlag, name);
        keys.push_back(std::move(entry));
      }
    }
    if (!bTwoViews)
      break;
  }
  return keys;
}

} // namespace sk
