// Test fixtures for getting files back, made natively with libcrypto: a victim's key pair, its
// key files, files encrypted in the worm's layout from our own synthetic bytes, and memory
// images holding a prime. Tests and benches only; nothing here ships.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recovery/key_blob.h"

namespace sk::fixture {

using Bytes = std::vector<uint8_t>;

// A fresh RSA-2048 key with exponent 65537; false when libcrypto failed.
bool MakeVictimKey(recovery::CRsaPrivateKey* out);

// The worm's encrypted form of `plain`: the AES key wrapped for pub (PKCS#1 v1.5, bytes
// reversed as CryptoAPI writes them), type 4, the original size, AES-128-CBC from a zero IV
// over the data padded with zeros to 16. aesKey: 16 bytes, or null for random ones.
Bytes EncryptLikeTheWorm(const recovery::CRsaPublicKey& pub, const Bytes& plain, const uint8_t* aesKey = nullptr);

// Deterministic pseudo-random bytes.
Bytes PseudoRandom(std::size_t n, uint32_t seed);

// Writes bytes to a path; false on failure.
bool WriteFile(const std::string& path, const Bytes& bytes);
bool ReadFile(const std::string& path, Bytes* bytes);

} // namespace sk::fixture
