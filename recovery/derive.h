// The private key's rebuilding from one prime with our own big numbers: what the Windows
// backend uses (CryptoAPI has no big-number calls), and what the native tests hold against
// libcrypto's.
#pragma once

#include "recovery/key_blob.h"

namespace sk::recovery {

int DerivePrivateKeyOwn(const CRsaPublicKey& pub, const uint8_t* primeLE, CRsaPrivateKey* out);

} // namespace sk::recovery
