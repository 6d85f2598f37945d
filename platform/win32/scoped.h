// One move-only owner for every kind of Win32 handle. A traits type says which value is
// invalid and how a valid one is closed; each handle kind is then a short alias.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <utility>

namespace pf {

template <typename Traits> class ScopedResource {
 public:
  using Type = typename Traits::Type;

  ScopedResource() noexcept = default;
  explicit ScopedResource(Type value) noexcept : m_value(value) {}
  ~ScopedResource() { reset(); }
  ScopedResource(ScopedResource&& other) noexcept : m_value(other.release()) {}
  ScopedResource& operator=(ScopedResource&& other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  ScopedResource(const ScopedResource&) = delete;
  ScopedResource& operator=(const ScopedResource&) = delete;

  Type get() const noexcept { return m_value; }
  bool valid() const noexcept { return m_value != Traits::Invalid(); }
  explicit operator bool() const noexcept { return valid(); }

  // The last error survives the close, so that a failing call's code can still be read after
  // a handle was let go (a destructor on the way out of a failure path included).
  void reset(Type value = Traits::Invalid()) noexcept {
    if (valid()) {
      const DWORD error = ::GetLastError();
      Traits::Close(m_value);
      ::SetLastError(error);
    }
    m_value = value;
  }
  [[nodiscard]] Type release() noexcept { return std::exchange(m_value, Traits::Invalid()); }
  // For out-parameters: closes what is held and hands out the slot.
  Type* put() noexcept {
    reset();
    return &m_value;
  }

 private:
  Type m_value = Traits::Invalid();
};

struct HandleTraits { // process, thread, event, mutex, snapshot...: invalid is null
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::CloseHandle(h); }
};
struct FileHandleTraits { // CreateFile, CreateToolhelp32Snapshot: invalid is -1
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::CloseHandle(h); }
};
struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::FindClose(h); }
};
struct RegKeyTraits {
  using Type = HKEY;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::RegCloseKey(h); }
};
struct ServiceHandleTraits {
  using Type = SC_HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::CloseServiceHandle(h); }
};
struct LibraryTraits {
  using Type = HMODULE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::FreeLibrary(h); }
};
struct LocalMemTraits {
  using Type = HLOCAL;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::LocalFree(h); }
};

using ScopedHandle = ScopedResource<HandleTraits>;
using ScopedFile = ScopedResource<FileHandleTraits>;
using ScopedFind = ScopedResource<FindHandleTraits>;
using ScopedKey = ScopedResource<RegKeyTraits>;
using ScopedService = ScopedResource<ServiceHandleTraits>;
using ScopedLibrary = ScopedResource<LibraryTraits>;
using ScopedLocal = ScopedResource<LocalMemTraits>;

} // namespace pf
