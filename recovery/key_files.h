// The key files on disk: read through a bounded, link-refusing open, and a recovered private key
// written beside its public key without ever replacing a file (created exclusively, owner-only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "recovery/key_blob.h"

namespace sk::recovery {

// Reads the file at place (a link there is not followed) when it holds at most maxBytes. 1: read;
// 0: larger than maxBytes (a key blob never is); -1: it did not open or read (error says why).
int ReadSmallFile(const pf::CPlace& place, std::size_t maxBytes, std::vector<uint8_t>* bytes, std::string* error);

// Writes bytes to a new file at place: exclusive, not through a link, owner-only, synced.
// 1: written; 0: the name is taken; -1: failed (error says why; nothing is left behind).
int WriteNewFile(const pf::CPlace& place, const std::vector<uint8_t>& bytes, std::string* error);

struct CWrittenKey {
  std::string name;      // in the folder
  bool bWritten = false; // false: a file of that name held a working key of this modulus already
};

// Writes a private key blob into the folder of its public key: as 00000000.dky, or, when that
// name holds something else, 00000000-N.dky with the first free N (1 to 99). 1: done; -1: failed.
int WritePrivateKeyBeside(const pf::CFolder& folder, const std::vector<uint8_t>& blob, CWrittenKey* written,
                          std::string* error);

// The names of private keys that decryption takes from a tree: 00000000.dky and those
// WritePrivateKeyBeside makes (any case).
bool IsPrivateKeyName(const std::string& name);

} // namespace sk::recovery
