// The console's runs for getting files back: the key search in memory images (--find-key),
// decryption (--decrypt) and the originals the worm moved aside (--restore-originals). Each
// reports its records as the scan does (text lines, or JSON Lines) and ends with a summary.
#pragma once

#include <cstdint>
#include <functional>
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
// dry run), reported as key_search records. Returns the private key blobs recovered.
using FRecord = std::function<void(const std::string& jsonLine, const std::string& textLine)>;
using FError = std::function<void(const std::string& pathA, const char* what, const std::string& message)>;
std::vector<std::vector<uint8_t>> SearchDiskMemoryFiles(const std::string& root,
                                                        std::vector<CDamageReport::CLockedKey> keys, bool bDryRun,
                                                        int threads, const FRecord& onRecord, const FError& onError);

} // namespace sk::cli
