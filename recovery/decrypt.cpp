#include "recovery/decrypt.h"

#include <algorithm>
#include <cstring>

namespace sk::recovery {

namespace {

constexpr std::size_t kDecryptChunk = 1u << 20;

std::string ErrorText(const char* what, int32_t error) {
  return std::string(what) + " (error " + std::to_string(error) + ")";
}

} // namespace

int CKeyRing::Add(const std::vector<uint8_t>& blob, const std::string& source, std::string* error) {
  CRsaPrivateKey key;
  if (!ParsePrivateKeyBlob(blob.data(), blob.size(), &key))
    return 0;
  if (!PrivateKeyWorks(key)) {
    if (error)
      *error = "its numbers make no key of its modulus";
    return 0;
  }
  for (const CRsaPublicKey& held : m_pubs)
    if (held == key.pub)
      return 0;
  std::unique_ptr<IKeyUnwrapper> unwrapper;
  int r = OpenKeyUnwrapper(blob, &unwrapper, error);
  if (r <= 0)
    return r;
  m_keys.push_back(std::move(unwrapper));
  m_sources.push_back(source);
  m_pubs.push_back(key.pub);
  return 1;
}

int CKeyRing::Unwrap(const CEncryptedHeader& header, uint8_t aesKey[kAesKeyBytes]) const {
  for (std::size_t i = 0; i < m_keys.size(); ++i)
    if (m_keys[i]->Unwrap(header.wrappedKeyLE.data(), header.wrappedKeyLE.size(), aesKey) > 0)
      return static_cast<int>(i);
  return -1;
}

const char* DecryptReason(EDecrypt e) {
  switch (e) {
  case EDecrypt::kDecrypted: return "decrypted";
  case EDecrypt::kNotEncrypted: return "not_encrypted";
  case EDecrypt::kNoMatchingKey: return "no_matching_key";
  case EDecrypt::kDemo: return "demo_file";
  case EDecrypt::kTruncated: return "truncated";
  case EDecrypt::kNameTaken: return "name_taken";
  case EDecrypt::kNotSupported: return "not_supported";
  case EDecrypt::kReadError: return "read_error";
  case EDecrypt::kWriteError: return "write_error";
  }
  return "unknown";
}

std::string DecryptedName(const std::string& name) {
  std::string original = OriginalName(name);
  return original.empty() ? name + ".decrypted" : original;
}

bool ReadEncryptedFileHeader(const pf::CPlace& place, ELayout* layout, CEncryptedHeader* header) {
  pf::CStream in;
  if (!in.OpenNoFollowAt(place, pf::CStream::EMode::kRead))
    return false;
  uint8_t head[kEncryptedHeaderBytes];
  const std::size_t got = in.ReadAt(0, head, sizeof(head));
  uint64_t size = 0;
  if (!in.CurrentSize(size) || !StartsEncrypted(head, got))
    return false;
  *layout = ReadEncryptedHeader(head, got, size, header);
  return true;
}

CDecryptResult DecryptFileAt(const pf::CFolder& folder, const std::string& name, const CKeyRing& keys,
                             const CDecryptOptions& options) {
  CDecryptResult result;
  const pf::CPlace from{&folder, name.c_str()};
  pf::CStream in;
  if (!in.OpenNoFollowAt(from, pf::CStream::EMode::kRead)) {
    result.eResult = EDecrypt::kReadError;
    result.error = ErrorText("open", pf::LastError());
    return result;
  }
  uint8_t head[kEncryptedHeaderBytes];
  const std::size_t got = in.ReadAt(0, head, sizeof(head));
  uint64_t fileSize = 0;
  if (in.ReadError() || !in.CurrentSize(fileSize)) {
    result.eResult = EDecrypt::kReadError;
    result.error = ErrorText("read", in.ReadError() ? in.ReadError() : pf::LastError());
    return result;
  }
  CEncryptedHeader header;
  const ELayout layout = ReadEncryptedHeader(head, got, fileSize, &header);
  result.nOriginalSize = header.nOriginalSize;
  result.nType = header.nType;
  switch (layout) {
  case ELayout::kNotEncrypted: result.eResult = EDecrypt::kNotEncrypted; return result;
  case ELayout::kTruncated: result.eResult = EDecrypt::kTruncated; return result;
  case ELayout::kNotSupported: result.eResult = EDecrypt::kNotSupported; return result;
  case ELayout::kDecryptable: break;
  }
  uint8_t aesKey[kAesKeyBytes];
  result.nKey = keys.Unwrap(header, aesKey);
  if (result.nKey < 0) {
    result.eResult = WormNameKind(name) == EWormName::kDemo ? EDecrypt::kDemo : EDecrypt::kNoMatchingKey;
    return result;
  }
  std::unique_ptr<IAesCbc> aes;
  std::string cryptoError;
  const int opened = OpenAesCbc(aesKey, &aes, &cryptoError);
  std::memset(aesKey, 0, sizeof(aesKey));
  if (opened <= 0) {
    result.eResult = EDecrypt::kReadError;
    result.error = cryptoError;
    return result;
  }

  result.to = DecryptedName(name);
  const pf::CPlace to{&folder, result.to.c_str()};
  pf::CStream out;
  if (!out.OpenAt(to, pf::CStream::EMode::kCreateNew)) {
    const int32_t error = pf::LastError();
    result.eResult = pf::IsExistsError(error) ? EDecrypt::kNameTaken : EDecrypt::kWriteError;
    if (result.eResult == EDecrypt::kWriteError)
      result.error = ErrorText("create", error);
    return result;
  }
  pf::CFileId outId;
  const bool bOutIdKnown = out.Identity(outId);
  // Once created, the output is ours: any failure from here removes it, so that no partial
  // file is left under the original's name.
  auto discard = [&](EDecrypt e, std::string error) {
    out.Close();
    pf::CFileId nowId;
    bool bLink = false;
    if (bOutIdKnown && pf::EntryIdAt(to, nowId, bLink) && !bLink && pf::SameFile(nowId, outId))
      pf::DeleteFileAt(to);
    result.eResult = e;
    result.error = std::move(error);
    result.to.clear();
    return result;
  };

  std::vector<uint8_t> buffer(kDecryptChunk);
  uint64_t done = 0;
  while (done < header.nDataBytes) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kDecryptChunk, header.nDataBytes - done));
    const std::size_t n = in.ReadAt(kEncryptedHeaderBytes + done, buffer.data(), want);
    if (n < want) {
      if (in.ReadError())
        return discard(EDecrypt::kReadError, ErrorText("read", in.ReadError()));
      return discard(EDecrypt::kTruncated, {});
    }
    if (!aes->Decrypt(buffer.data(), n, buffer.data()))
      return discard(EDecrypt::kReadError, "decryption failed");
    const std::size_t keep =
        static_cast<std::size_t>(std::min<uint64_t>(n, header.nOriginalSize - std::min(done, header.nOriginalSize)));
    if (keep && !out.WriteAt(done, buffer.data(), keep))
      return discard(EDecrypt::kWriteError, ErrorText("write", pf::LastError()));
    if (keep && options.onOutput)
      options.onOutput(buffer.data(), keep);
    done += n;
  }
  if (!out.SetLength(header.nOriginalSize) || !out.Sync())
    return discard(EDecrypt::kWriteError, ErrorText("sync", pf::LastError()));
  out.Close();
  result.eResult = EDecrypt::kDecrypted;

  if (options.bRemoveEncrypted) {
    pf::CFileId inId, nowId;
    bool bLink = false;
    const bool bInIdKnown = in.Identity(inId);
    in.Close();
    if (bInIdKnown && pf::EntryIdAt(from, nowId, bLink) && !bLink && pf::SameFile(nowId, inId)) {
      if (pf::DeleteFileAt(from))
        result.bRemovedEncrypted = true;
      else
        result.error = ErrorText("remove", pf::LastError());
    } else {
      result.error = "the encrypted file changed; kept";
    }
  }
  return result;
}

} // namespace sk::recovery
