// The key search on a live system: before anything ends a process that may be the
// encryptor, its memory is searched for a prime of the victim's key, and a key found is
// written at once as 00000000.dky beside its 00000000.pky.
//
// Which processes: those the caller names (the ones the memory check would end) and every
// process whose image folder or current folder holds a 00000000.pky. Which keys: every
// 00000000.pky in those folders and in the worm's own folder (the value `wd` of
// HKLM\Software\WanaCrypt0r, in each registry view).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recovery/key_blob.h"
#include "removal/scan/run_view.h"

namespace sk::recovery {

inline constexpr const wchar_t* kPublicKeyNameW = L"00000000.pky";
inline constexpr const wchar_t* kPrivateKeyNameW = L"00000000.dky";

// A process to search: its id and the image path the process table gave (ANSI).
struct CSearchTarget {
  DWORD dwPid = 0;
  std::string imagePathA;
};

// A public key file that was read and holds a 2048-bit key.
struct CPublicKeyFile {
  std::wstring pathW;
  CRsaPublicKey key;
};

// How a found key is written and checked, and what the caller learns of it.
struct CKeyWriteResult {
  bool bWritten = false; // a file holds the key now (written by this call, or already holding it)
  std::wstring pathW;    // where
  int32_t sysError = 0;  // why no file holds it
  EKeyCheck eCheck = EKeyCheck::kNoEncryptedFile;
  std::wstring checkedW; // the encrypted file whose key was unwrapped (or was not)
};

// Writes the private key blob beside the public key at pkyPathW, as the portable core's
// WritePrivateKeyBeside does (created new, never over a file or through a link, SYSTEM and
// the Administrators only; a name that holds another file sends it to 00000000-N.dky, one
// that holds this key already is the answer).
CKeyWriteResult WriteRecoveredKey(const std::wstring& pkyPathW, const std::vector<uint8_t>& blob);

// Whether the blob unwraps the AES key of the first encrypted file ("WANACRY!" at its
// start) in `folderW`; kNoEncryptedFile when there is none.
EKeyCheck CheckKeyOnFolder(const std::wstring& folderW, const std::vector<uint8_t>& blob, std::wstring& checkedW);

// Reads folderW + 00000000.pky (folderW ends in a separator); false when there is no
// such file or it holds no 2048-bit public key (bWrongFormat then says which).
bool ReadPublicKeyFile(const std::wstring& folderW, CPublicKeyFile& out, bool* pWrongFormat = nullptr);

// The folders named by `wd` under HKLM\Software\WanaCrypt0r, each registry view once,
// ending in a separator.
std::vector<std::wstring> WormFolders();

// Paths in the walk's encoding (UTF-8 in the console, the ANSI code page in the window).
std::string WalkPath(const std::wstring& pathW);

class CLiveKeySearch {
 public:
  // Opens a process for the search; the seam lets tests refuse one. Default: OpenProcess
  // with kSearchAccess.
  using FOpenProcess = std::function<HANDLE(DWORD pid)>;

  void SetOpenProcess(FOpenProcess open) { m_open = std::move(open); }

  // Searches `named` and every process of `all` whose folders hold a 00000000.pky; one
  // event for each process searched, in order. A key found is written before the next
  // process is searched.
  std::vector<CKeySearchEvent> Run(const std::vector<CSearchTarget>& named, const std::vector<CSearchTarget>& all);

 private:
  struct CCandidate {
    DWORD dwPid;
    std::string imagePathA;
    std::wstring imageFolderW, currentFolderW;
  };

  FOpenProcess m_open;
};

} // namespace sk::recovery
