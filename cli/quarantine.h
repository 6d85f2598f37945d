// The quarantine of the clean: before a matched file is neutralised, a defanged copy is
// kept in a folder of the user's choosing, from which it can be brought back byte for
// byte. The copy is XOR-encoded with a key stream and starts with a magic of its own, so
// it can neither run nor match another scanner's signatures.
//
// Each kept file is two entries in the folder: ID.skq (the encoded bytes, at their offsets
// after the magic; a sparse file's holes stay holes) and ID.json (one JSON object: id,
// path, path_bytes, size, sha256, time, family, and "holes" where it has any).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace sk::cli {

struct CQuarantineRecord {
  std::string id;
  std::string path; // as the walk names it
  uint64_t nSize = 0;
  std::string sha256;  // lower-case hex
  std::string timeUtc; // ISO 8601
  std::string family;
};

// No file larger than any loadable image is read whole: such a match is cleaned without
// its hash (a sparse file of terabytes would stall the clean for a day) and no copy of it is
// kept, and no record of a larger file is restored.
constexpr uint64_t kMaxHashedBytes = uint64_t{4} << 30;
// Whether the open file is larger than that; `size` is its size now.
bool TooLargeToHash(pf::CStream& file, uint64_t& size);
// What the report says of a hash not taken for that reason.
constexpr const char* kHashNotTakenReason = "larger_than_4_gib";

// A file's size and SHA-256, read through the platform layer. False when it cannot be
// opened.
bool HashFile(const char* path, uint64_t& size, std::string& sha256);
// The same of an open file, read from its start. False when a read failed or the run was
// stopped (g_bStop is asked between reads, so a stop takes effect at once).
bool HashStream(pf::CStream& file, uint64_t& size, std::string& sha256);

// Opens the quarantine folder `dir` (made, mode 0700, when missing and bCreate), never
// through a link at its name; refused (false, `error` says why) unless it is the running
// account's own and no one else may write in it (Linux).
bool OpenQuarantineFolder(const std::string& dir, bool bCreate, pf::CFolder& folder, std::string& error);

// Whether a copy of the open file `in` fits in the quarantine folder: holes of a sparse
// file stay holes, its data needs room; a file whose copy would not fit is refused
// (false, with the reason in `error`). True also where the free space cannot be told.
bool QuarantineFits(const std::string& dir, pf::CStream& in, std::string& error);

// Keeps a copy of the open file `in` (named `path` in the record), verified by reading it
// back. Every file made in the folder is created anew, never through a link, readable by
// its owner only. False, with `error`, when the copy could not be written whole or would
// not fit; nothing is left in the folder then.
bool QuarantineKeepStream(const std::string& dir, pf::CStream& in, const char* path, const char* family,
                          CQuarantineRecord& record, std::string& error);
// The same for the regular file at `path` itself (a link there is not followed).
bool QuarantineKeep(const std::string& dir, const char* path, const char* family, CQuarantineRecord& record,
                    std::string& error);

// Writes the kept file `id` to `to`, which must not exist, after checking its SHA-256.
bool QuarantineRestore(const std::string& dir, const std::string& id, const std::string& to, CQuarantineRecord& record,
                       std::string& error);

// "2026-12-22T09:45:12Z"
std::string FormatUtc(std::time_t t);
// Lower-case hex of bytes.
std::string HexBytes(const std::string& bytes);

} // namespace sk::cli
