#include "service/immunize/package_owner.h"

#include "platform/win32/proc_lookup.h"
#include "platform/win32/scoped.h"

namespace {

using PFN_ENUM_RELATED = UINT(WINAPI*)(LPCWSTR, DWORD, DWORD, LPWSTR);

} // namespace

EPackageOwner FindOwningPackageW(std::wstring& productCode, DWORD& error) {
  productCode.clear();
  // From the system folder by its full path, never from the program's own folder. Looked up
  // at run time: the program needs nothing of msi.dll beyond this question.
  WCHAR szSystem[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryW(szSystem, MAX_PATH);
  if (n == 0 || n >= MAX_PATH - 10) {
    error = ERROR_PATH_NOT_FOUND;
    return EPackageOwner::kUnknown;
  }
  const std::wstring path = std::wstring(szSystem, n) + L"\\msi.dll";
  pf::ScopedLibrary msi(::LoadLibraryW(path.c_str()));
  if (!msi) {
    error = ::GetLastError();
    return EPackageOwner::kUnknown;
  }
  const auto pfnEnum = pf::LookupProc<PFN_ENUM_RELATED>(msi.get(), "MsiEnumRelatedProductsW");
  if (!pfnEnum) {
    error = ::GetLastError();
    return EPackageOwner::kUnknown;
  }
  for (const wchar_t* code : {kPackageUpgradeCodeW, kFormerX86UpgradeCodeW}) {
    WCHAR szProduct[39] = {};
    const UINT r = pfnEnum(code, 0, 0, szProduct);
    if (r == ERROR_SUCCESS) {
      productCode = szProduct;
      error = ERROR_SUCCESS;
      return EPackageOwner::kInstalled;
    }
    if (r != ERROR_NO_MORE_ITEMS) {
      error = r;
      return EPackageOwner::kUnknown;
    }
  }
  error = ERROR_SUCCESS;
  return EPackageOwner::kNone;
}
