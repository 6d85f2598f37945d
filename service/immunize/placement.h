// Where the installed service's executable lives. The service is registered from a copy in
// a folder that only administrators can change (Program Files), never from the folder the
// installer was started from: that may be a removable stick, or a download folder that a
// standard user can write, whose program would then run as LocalSystem at the next boot.
#pragma once

#include <aclapi.h>
#include <windows.h>

#include <string>

// The full path of the module when it has at most cchLimit characters; otherwise false with
// the reason in `error`, so that a cut path (which may name a file anyone can create) is
// never used.
bool ModulePathW(HMODULE module, DWORD cchLimit, std::wstring& path, DWORD& error);

// The Program Files folder of this build's architecture: the 32-bit one for a 32-bit build
// on 64-bit Windows. Empty when the system names none.
std::wstring ProgramFilesFolderW();

// The Program Files folder of the other architecture on 64-bit Windows: the 32-bit one for
// a 64-bit build, the 64-bit one for a 32-bit build (from the machine's record, in the
// 64-bit registry view). Empty on 32-bit Windows, or when the system names none.
std::wstring OtherProgramFilesFolderW();

// True when the service exists and is marked for deletion: the service manager removes it
// once it has stopped and the last handle on it is closed, at the latest at the next restart.
bool IsServiceMarkedForDeleteW(LPCWSTR pszName);

// What the service manager says of a service.
struct CServiceState {
  bool bExists = false;
  DWORD dwState = 0;     // SERVICE_RUNNING, SERVICE_STOPPED, ...
  DWORD dwProcessId = 0; // while it runs
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  std::wstring commandLine; // its registered command line
};
// False (with `error`) when the service manager cannot be asked; a missing service is a
// true answer with bExists false.
bool QueryServiceStateW(LPCWSTR pszName, CServiceState& state, DWORD& error);
// Stops the service and waits, at most timeoutMs, until its process has ended (so that its
// executable is free). True when it no longer runs.
bool StopServiceAndWaitW(LPCWSTR pszName, DWORD timeoutMs, DWORD& error);
bool StartServiceByNameW(LPCWSTR pszName);

// The access list of the installed program's folder: owned by the Administrators, full
// control for SYSTEM and the Administrators, read and execute for Users, not inherited, and
// passed on to what the folder holds.
constexpr wchar_t kInstallFolderSecurity[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

enum class EPlaceResult {
  kPlaced,         // a new copy is in place
  kAlreadyInPlace, // the target is the source itself, or has the same bytes
  kFolderIsLink,   // the target's folder is a junction or a symbolic link: nothing was done
  kFailed,
};
// Puts a copy of `source` at `target`. The target's folder is made with the access list
// above, or, when it exists, given that owner and access list (`folderReset` says whether
// they were otherwise); a folder that is a reparse point is refused. The bytes are read from
// the one handle on the source that was compared with the target, written into a temporary
// file made exclusively in the target's folder, flushed, and then moved over the target in
// one step: the target is never a partly written file.
EPlaceResult PlaceImageW(const std::wstring& source, const std::wstring& target, DWORD& error,
                         bool* folderReset = nullptr);

// Makes `folder` (its parent must exist) or, when it exists, checks that it is a folder and
// no reparse point; then sets its owner and access list to kInstallFolderSecurity through a
// handle on the folder itself. kPlaced when the folder is ready, kFolderIsLink or kFailed.
EPlaceResult PrepareInstallFolderW(const std::wstring& folder, DWORD& error, bool* reset = nullptr);

// The call that sets the folder's owner and access list, SetSecurityInfo unless replaced:
// the tests watch it where the file system keeps no access list to read back (Wine maps
// one onto the Unix mode bits and shows a list made from those).
using PFN_SET_SECURITY_INFO = DWORD(WINAPI*)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
void SetFolderSecuritySetter(PFN_SET_SECURITY_INFO pfn);

enum class ERemoveResult {
  kRemoved,   // deleted now
  kScheduled, // in use: deleted at the next restart
  kAbsent,    // there was nothing to delete
  kFailed,
};
// Deletes `target`, or schedules its deletion at the next restart when it is in use; then
// its folder when that is empty (or will be, after the restart).
ERemoveResult RemovePlacedImageW(const std::wstring& target, DWORD& error);

// The service's command line with its program's path in quotes, when `commandLine` begins
// with an unquoted one: true with the quoted form in `quoted`, false when it is quoted
// already. `image` is the program's own path; an unquoted path that names it is taken whole,
// spaces and all (the service manager would try each space as the path's end, "C:\Program.exe"
// first); another one ends after its ".exe".
bool QuotedCommandLineW(const std::wstring& commandLine, const std::wstring& image, std::wstring& quoted);

enum class EQuoteResult {
  kQuoted,    // it was quoted already
  kRewritten, // it was not; it is now
  kFailed,
};
// Reads the registered command line of service `pszName` and, when its path is not quoted,
// writes it back quoted (ChangeServiceConfigW, nothing else changed). `before` and `after`
// hold the command line as read and as written.
EQuoteResult QuoteServiceImagePathW(LPCWSTR pszName, const std::wstring& image, std::wstring& before,
                                    std::wstring& after, DWORD& error);

// The service's start hook (CNTService::SetStartHook): when the service's registered command
// line does not quote this program's path, it is written back quoted; the debug text says so.
void QuoteOwnImagePathW(LPCWSTR pszName);

// The folder part of a path (without the last separator); empty when there is none.
std::wstring FolderOfW(const std::wstring& path);
