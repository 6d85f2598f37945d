// Reading another process for the key search: its folders from its process parameters
// (also a 32-bit process read from the 64-bit build) and every committed, readable byte of
// its memory. Opened with PROCESS_QUERY_INFORMATION | PROCESS_VM_READ and nothing more:
// XP refuses an open that asks for a right it does not know.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32/scoped.h"

namespace sk::recovery {

// The access the search opens a process with.
inline constexpr DWORD kSearchAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// What the process parameters of a process say: its image and current folder (UTF-16,
// empty where they could not be read).
struct CProcessParameters {
  std::wstring imagePathW;
  std::wstring currentFolderW; // ends in a separator
};

// Reads the parameters through the process's PEB: the 32-bit PEB of a WOW64 process, the
// native one otherwise. False when they cannot be read (a 64-bit process from the 32-bit
// build, a process gone, a PEB that does not hold together).
bool ReadProcessParameters(HANDLE process, CProcessParameters& out);

// The bytes a search gets from one stretch of memory: `data` holds `size` bytes that sit at
// `address` in the process. A stretch begins with the last kCarryBytes of the one before
// when the two are contiguous, so that a value across the seam is seen whole.
using FMemoryChunk = std::function<bool(const uint8_t* data, std::size_t size, uint64_t address)>;

struct CMemoryWalkStats {
  uint64_t nRegions = 0;
  uint64_t nBytes = 0; // bytes read (each once, carried bytes not counted again)
};

// Reads every committed region that is readable (not PAGE_NOACCESS, not PAGE_GUARD) in
// chunks of at most chunkBytes, carrying carryBytes across each seam, and hands each
// chunk to `chunk`; a page that cannot be read is left out and breaks the seam. Stops
// when `chunk` returns false. The buffer is fixed: memory use does not grow with the
// process.
void WalkReadableMemory(HANDLE process, std::size_t chunkBytes, std::size_t carryBytes, const FMemoryChunk& chunk,
                        CMemoryWalkStats& stats);

} // namespace sk::recovery
