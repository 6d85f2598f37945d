// Whether the service and its program belong to an installed fleet package. What Windows
// Installer installed is Windows Installer's to change: the program's own "-i" and "-u" leave
// such an installation alone, or the installed-programs entry and the disk would disagree.
#pragma once

#include <windows.h>

#include <string>

// The upgrade code that both packages (x64 and x86) carry, so that one replaces the other,
// and the one the x86 package carried before; packaging/sweepkit.wxs and build-msi.sh name
// the same codes.
constexpr wchar_t kPackageUpgradeCodeW[] = L"{83E6F95D-E493-4840-8B0F-B8642C7BFC59}";
constexpr wchar_t kFormerX86UpgradeCodeW[] = L"{6782C0DE-205E-4166-AE26-4E32E4614FB5}";

enum class EPackageOwner {
  kNone,      // no package of ours is installed
  kInstalled, // one is: `productCode` names it
  kUnknown,   // Windows Installer cannot be asked (no msi.dll, or it failed)
};
// Asks Windows Installer for an installed product with one of the upgrade codes above.
EPackageOwner FindOwningPackageW(std::wstring& productCode, DWORD& error);
