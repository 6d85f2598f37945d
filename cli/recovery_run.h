// The console's runs for getting files back: the key search in memory images (--find-key),
// decryption (--decrypt) and the originals the worm moved aside (--restore-originals). Each
// reports its records as the scan does (text lines, or JSON Lines) and ends with a summary.
#pragma once

#include <string>

#include "cli/options.h"

namespace sk::cli {

int RunFindKey(const COptions& o);
int RunDecrypt(const COptions& o);
int RunRestoreOriginals(const COptions& o);

} // namespace sk::cli
