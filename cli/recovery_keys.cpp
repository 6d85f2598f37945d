#include "cli/recovery_keys.h"

#include "cli/text_codec.h"

namespace sk::cli {

bool CPublicKeys::Add(const std::string& path, std::shared_ptr<pf::CFolder> folder, const std::string& name,
                      std::string& error) {
  std::vector<uint8_t> bytes;
  const int r = recovery::ReadSmallFile({folder.get(), name.c_str()}, recovery::kPublicKeyBlobBytes, &bytes, &error);
  CPublicKeyFile key;
  if (r <= 0 || !recovery::ParsePublicKeyBlob(bytes.data(), bytes.size(), &key.pub)) {
    if (r > 0 || error.empty())
      error = "not a 2048-bit RSA public key blob (00000000.pky)";
    return false;
  }
  for (const CPublicKeyFile& held : m_keys)
    if (held.pub == key.pub)
      return true;
  key.path = path;
  key.folder = std::move(folder);
  m_keys.push_back(std::move(key));
  return true;
}

bool CPublicKeys::AddGiven(const std::string& path, std::string& error) {
  bool bSeen = false, ok = false;
  WalkTree(
      path,
      [&](const CTreeFile& file) {
        bSeen = true;
        ok = Add(file.path, file.folder, file.name, error);
        return false;
      },
      [&](const std::string&, int32_t e) { error = SystemErrorText(e); });
  if (!bSeen && error.empty())
    error = "not a file";
  return ok;
}

bool CPublicKeys::AddFound(const CTreeFile& file, std::string& error) {
  return Add(file.path, file.folder, file.name, error);
}

bool CPublicKeys::AllRecovered() const { return RecoveredCount() == m_keys.size(); }

std::size_t CPublicKeys::RecoveredCount() const {
  std::size_t n = 0;
  for (const CPublicKeyFile& k : m_keys)
    n += k.bRecovered ? 1 : 0;
  return n;
}

int CPublicKeys::Recover(std::size_t i, const uint8_t* primeLE, const std::string& keyOut, CWrittenKey& written,
                         std::string& error) {
  CPublicKeyFile& key = m_keys[i];
  std::vector<uint8_t> blob;
  if (recovery::BuildPrivateKeyBlob(key.pub, primeLE, &blob) <= 0) {
    error = "the prime found does not rebuild the key";
    return -1;
  }
  key.bRecovered = true;
  if (!keyOut.empty()) {
    const int r = recovery::WriteNewFile({nullptr, keyOut.c_str()}, blob, &error);
    if (r == 0)
      error = "exists: a key file is never written over";
    if (r <= 0)
      return -1;
    written.path = keyOut;
    written.bWritten = true;
    return 1;
  }
  recovery::CWrittenKey beside;
  if (recovery::WritePrivateKeyBeside(*key.folder, blob, &beside, &error) <= 0)
    return -1;
  written.path = JoinPath(FolderOf(key.path), beside.name);
  written.bWritten = beside.bWritten;
  return 1;
}

int AddPrivateKeyFile(const pf::CPlace& place, const std::string& path, recovery::CKeyRing& ring, std::string& error) {
  std::vector<uint8_t> bytes;
  const int r = recovery::ReadSmallFile(place, recovery::kPrivateKeyBlobBytes, &bytes, &error);
  if (r < 0)
    return -1;
  if (r == 0 || !recovery::ParsePrivateKeyBlob(bytes.data(), bytes.size(), nullptr)) {
    error = "not a 2048-bit RSA private key blob (00000000.dky)";
    return 0;
  }
  return ring.Add(bytes, path, &error);
}

} // namespace sk::cli
