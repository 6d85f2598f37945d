// The command line of PelmoraSvc.exe, checked before the host reads it: an unknown switch
// is an error that prints the usage, never a silent run of the logic in the foreground.
#pragma once

#include <windows.h>

enum class ECommand {
  kForeground, // no argument: hold the mutex in the foreground
  kInstall,    // -i
  kUninstall,  // -u
  kService,    // -service, as the service manager starts it
  kStatus,     // -status
  kHelp,       // -h, -?, /?, --help
  kUsageError, // anything else
};

// As the host reads it: whole words in any letter case, the first known switch decides.
// Every argument must be known.
ECommand ParseCommand(int argc, const LPCWSTR* argv);

extern const wchar_t kUsageText[];
