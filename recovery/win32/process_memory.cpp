#include "recovery/win32/process_memory.h"

#include <cstring>
#include <vector>

namespace sk::recovery {

namespace {

// NtQueryInformationProcess classes and the leading part of PROCESS_BASIC_INFORMATION.
constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessWow64Information = 26;
struct CBasicInformation {
  LONG_PTR exitStatus;
  ULONG_PTR pebBaseAddress;
  ULONG_PTR affinityMask;
  LONG_PTR basePriority;
  ULONG_PTR uniqueProcessId;
  ULONG_PTR parentProcessId;
};
using PfnQueryInformationProcess = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

PfnQueryInformationProcess QueryInformationProcess() {
  static const PfnQueryInformationProcess s_pfn = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<PfnQueryInformationProcess>(
                       reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "NtQueryInformationProcess")))
                 : nullptr;
  }();
  return s_pfn;
}

// Where a PEB and RTL_USER_PROCESS_PARAMETERS keep what is read, by pointer width.
struct CLayout {
  unsigned nPointer;
  unsigned nParametersInPeb;
  unsigned nCurrentFolder; // CurrentDirectory.DosPath, a UNICODE_STRING
  unsigned nImagePath;     // ImagePathName
};
constexpr CLayout kLayout32 = {4, 0x10, 0x24, 0x38};
constexpr CLayout kLayout64 = {8, 0x20, 0x38, 0x60};

bool ReadExactly(HANDLE process, uint64_t address, void* buffer, std::size_t n) {
  if (address == 0 || address > UINTPTR_MAX - n)
    return false;
  SIZE_T got = 0;
  return ::ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), buffer, n,
                             &got) &&
         got == n;
}

uint64_t Pointer(const uint8_t* p, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = width; i-- > 0;)
    value = (value << 8) | p[i];
  return value;
}

// A UNICODE_STRING of the parameters block: its text, when it holds together.
bool ReadString(HANDLE process, const uint8_t* params, std::size_t paramsSize, unsigned at, const CLayout& layout,
                std::wstring& out) {
  const std::size_t bufferAt = at + layout.nPointer; // Length, MaximumLength, padding to a pointer
  if (bufferAt + layout.nPointer > paramsSize)
    return false;
  const unsigned length = params[at] | (params[at + 1] << 8);
  const unsigned maximum = params[at + 2] | (params[at + 3] << 8);
  const uint64_t buffer = Pointer(params + bufferAt, layout.nPointer);
  if (length == 0 || length % 2 != 0 || length > maximum || buffer == 0)
    return false;
  std::wstring text(length / 2, L'\0');
  if (!ReadExactly(process, buffer, text.data(), length))
    return false;
  if (text.find(L'\0') != std::wstring::npos)
    return false;
  out = std::move(text);
  return true;
}

bool ReadWithLayout(HANDLE process, uint64_t peb, const CLayout& layout, CProcessParameters& out) {
  uint8_t pointer[8] = {};
  if (!ReadExactly(process, peb + layout.nParametersInPeb, pointer, layout.nPointer))
    return false;
  const uint64_t paramsAddress = Pointer(pointer, layout.nPointer);
  uint8_t params[0x70] = {};
  const std::size_t paramsSize = layout.nPointer == 4 ? 0x40 : 0x70;
  if (!ReadExactly(process, paramsAddress, params, paramsSize))
    return false;
  // MaximumLength and Length of the block: at least as long as what is read from it.
  const uint32_t maximum = params[0] | (params[1] << 8) | (params[2] << 16) | (static_cast<uint32_t>(params[3]) << 24);
  const uint32_t length = params[4] | (params[5] << 8) | (params[6] << 16) | (static_cast<uint32_t>(params[7]) << 24);
  if (length < paramsSize || length > maximum || maximum > 0x100000)
    return false;
  CProcessParameters read;
  const bool bFolder = ReadString(process, params, paramsSize, layout.nCurrentFolder, layout, read.currentFolderW);
  const bool bImage = ReadString(process, params, paramsSize, layout.nImagePath, layout, read.imagePathW);
  if (!bFolder && !bImage)
    return false;
  if (!read.currentFolderW.empty() && read.currentFolderW.back() != L'\\')
    read.currentFolderW += L'\\';
  out = std::move(read);
  return true;
}

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

} // namespace

bool ReadProcessParameters(HANDLE process, CProcessParameters& out) {
  const PfnQueryInformationProcess query = QueryInformationProcess();
  if (!query)
    return false;
  // Nonzero for a 32-bit process on 64-bit Windows: the address of its 32-bit PEB (Wine
  // answers 1 and keeps that PEB where the basic information points, or a page above).
  ULONG_PTR wow64 = 0;
  const bool bWow64Known = query(process, kProcessWow64Information, &wow64, sizeof(wow64), nullptr) >= 0;
  CBasicInformation basic{};
  const bool bBasic = query(process, kProcessBasicInformation, &basic, sizeof(basic), nullptr) >= 0;
  const uint64_t peb = bBasic ? basic.pebBaseAddress : 0;
#ifdef _WIN64
  if (bWow64Known && wow64 > 1)
    return ReadWithLayout(process, wow64, kLayout32, out);
  if (bWow64Known && wow64 == 1)
    return ReadWithLayout(process, peb, kLayout32, out) || ReadWithLayout(process, peb + 0x1000, kLayout32, out);
  return peb != 0 && ReadWithLayout(process, peb, kLayout64, out);
#else
  // A 32-bit process on 32-bit Windows, or one that is itself under WOW64 as this
  // program is: either way its PEB is the 32-bit one of the basic information. A 64-bit
  // process is out of this build's reach.
  BOOL bSelfWow64 = FALSE;
  using PfnIsWow64 = BOOL(WINAPI*)(HANDLE, BOOL*);
  const auto isWow64 = reinterpret_cast<PfnIsWow64>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
  if (isWow64)
    isWow64(::GetCurrentProcess(), &bSelfWow64);
  if (bSelfWow64 && bWow64Known && wow64 == 0)
    return false;
  return peb != 0 && ReadWithLayout(process, peb, kLayout32, out);
#endif
}

void WalkReadableMemory(HANDLE process, std::size_t chunkBytes, std::size_t carryBytes, const FMemoryChunk& chunk,
                        CMemoryWalkStats& stats) {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize ? info.dwPageSize : 4096;
  if (chunkBytes < page)
    chunkBytes = page;
  chunkBytes -= chunkBytes % page;
  std::vector<uint8_t> buffer(carryBytes + chunkBytes);
  std::size_t carried = 0; // bytes at the buffer's start from the stretch before
  uint64_t carriedEnd = 0; // the address right after them
  uint64_t address = reinterpret_cast<uintptr_t>(info.lpMinimumApplicationAddress);
  const uint64_t last = reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress);

  // Hands over `n` bytes read to buffer[carried...] from `at`; false to stop.
  auto deliver = [&](uint64_t at, std::size_t n) {
    stats.nBytes += n;
    const bool bGoOn = chunk(buffer.data(), carried + n, at - carried);
    const std::size_t total = carried + n;
    const std::size_t keep = total < carryBytes ? total : carryBytes;
    std::memmove(buffer.data(), buffer.data() + total - keep, keep);
    carried = keep;
    carriedEnd = at + n;
    return bGoOn;
  };

  while (address <= last) {
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQueryEx(process, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), &region,
                         sizeof(region)) == 0)
      break;
    const uint64_t base = reinterpret_cast<uintptr_t>(region.BaseAddress);
    const uint64_t end = base + region.RegionSize;
    if (region.RegionSize == 0 || end <= address)
      break;
    const bool bReadable = region.State == MEM_COMMIT && (region.Protect & kReadable) != 0 &&
                           (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
    if (bReadable) {
      ++stats.nRegions;
      for (uint64_t at = address; at < end;) {
        if (carried != 0 && carriedEnd != at)
          carried = 0;
        const std::size_t want = static_cast<std::size_t>(end - at < chunkBytes ? end - at : chunkBytes);
        SIZE_T got = 0;
        if (::ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<uintptr_t>(at)),
                                buffer.data() + carried, want, &got) &&
            got == want) {
          if (!deliver(at, want))
            return;
          at += want;
          continue;
        }
        // Part of it went away or changed its protection since it was asked: page by page,
        // each page that reads handed over, each that does not a break in the seam.
        for (std::size_t done = 0; done < want; done += page) {
          const std::size_t n = want - done < page ? want - done : page;
          if (carried != 0 && carriedEnd != at + done)
            carried = 0;
          got = 0;
          if (::ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<uintptr_t>(at + done)),
                                  buffer.data() + carried, n, &got) &&
              got == n) {
            if (!deliver(at + done, n))
              return;
          } else {
            carried = 0;
          }
        }
        at += want;
      }
    }
    address = end;
  }
}

} // namespace sk::recovery
