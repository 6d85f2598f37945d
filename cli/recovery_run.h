// The console's runs for getting files back: the key search in memory images (--find-key),
// decryption (--decrypt) and the originals the worm moved aside (--restore-originals). Each
// reports its records as the scan does (text lines, or JSON Lines) and ends with a summary.
#pragma once

#include <string>
#include <vector>

#include "cli/damage_report.h"
#include "cli/options.h"

namespace sk::cli {

int RunFindKey(const COptions& o);
int RunDecrypt(const COptions& o);
int RunRestoreOriginals(const COptions& o);

// A scan of a mounted disk (--windows-root) that met public keys without a working private
// key: the disk's pagefile.sys, swapfile.sys, Windows\MEMORY.DMP and Windows\Minidump\* are
// searched for their primes, and each key found is written beside its public key (not in a
// dry run), reported as key_search records.
void SearchDiskMemoryFiles(const std::string& root, std::vector<CDamageReport::CLockedKey> keys, bool bDryRun,
                           CConsoleView& view, int threads);

} // namespace sk::cli
