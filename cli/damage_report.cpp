#include "cli/damage_report.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "recovery/decrypt.h"
#include "recovery/key_files.h"

namespace sk::cli {

namespace {

const char* LayoutKey(recovery::ELayout e) {
  switch (e) {
  case recovery::ELayout::kDecryptable: return "decryptable";
  case recovery::ELayout::kTruncated: return "truncated";
  case recovery::ELayout::kNotSupported: return "not_supported";
  case recovery::ELayout::kNotEncrypted: break;
  }
  return "not_encrypted";
}

const char* KindKey(EWormKeyFile kind) {
  switch (kind) {
  case EWormKeyFile::kPublic: return "public_key";
  case EWormKeyFile::kEncryptedPrivate: return "encrypted_private_key";
  case EWormKeyFile::kPrivate: return "private_key";
  }
  return "";
}

} // namespace

void CDamageReport::OnEncrypted(const pf::CPlace&, const char* fullA, pf::CStream& file) {
  uint8_t head[recovery::kEncryptedHeaderBytes];
  std::size_t got = 0;
  while (got < sizeof(head)) {
    const std::size_t n = file.ReadAt(got, head + got, sizeof(head) - got);
    if (n == 0)
      break;
    got += n;
  }
  uint64_t size = 0;
  if (!file.CurrentSize(size))
    size = got;
  CEncrypted e;
  e.path = fullA;
  e.eLayout = recovery::ReadEncryptedHeader(head, got, size, &e.header);
  e.bSizeKnown = got == sizeof(head) && e.header.nWrappedLength == recovery::kModulusBytes;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_encrypted.size() >= kMaxRecords) {
    ++m_nUnrecorded;
    return;
  }
  m_encrypted.push_back(std::move(e));
}

void CDamageReport::OnKeyFile(const pf::CPlace& place, const char* fullA, EWormKeyFile kind) {
  std::vector<uint8_t> bytes;
  const std::size_t limit =
      kind == EWormKeyFile::kPublic ? recovery::kPublicKeyBlobBytes : recovery::kPrivateKeyBlobBytes;
  const bool bRead =
      kind != EWormKeyFile::kEncryptedPrivate && recovery::ReadSmallFile(place, limit, &bytes, nullptr) > 0;
  std::lock_guard<std::mutex> hold(m_lock);
  m_keyFiles.push_back({fullA, kind});
  if (!bRead)
    return;
  if (kind == EWormKeyFile::kPrivate && recovery::ParsePrivateKeyBlob(bytes.data(), bytes.size(), nullptr)) {
    m_privateBlobs.push_back(std::move(bytes));
    m_privatePaths.push_back(fullA);
  } else if (kind == EWormKeyFile::kPublic) {
    CLockedKey key;
    if (!recovery::ParsePublicKeyBlob(bytes.data(), bytes.size(), &key.pub))
      return;
    key.path = fullA;
    if (place.pFolder) {
      key.folder = std::make_shared<pf::CFolder>();
      if (!key.folder->OpenSame(*place.pFolder))
        key.folder.reset();
    }
    m_publicKeys.push_back(std::move(key));
  }
}

void CDamageReport::Report(CConsoleView& view, int threads) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::sort(m_keyFiles.begin(), m_keyFiles.end(), [](const CKeyFile& a, const CKeyFile& b) { return a.path < b.path; });
  for (const CKeyFile& k : m_keyFiles)
    view.PrintKeyFile(k.path, KindKey(k.eKind));
  recovery::CKeyRing ring;
  for (std::size_t i = 0; i < m_privateBlobs.size(); ++i)
    ring.Add(m_privateBlobs[i], m_privatePaths[i]);
  if (ring.Size() > 0) {
    // One private-key operation per file and key: spread over the run's threads.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i = next++; i < m_encrypted.size(); i = next++) {
        CEncrypted& e = m_encrypted[i];
        uint8_t key[recovery::kAesKeyBytes];
        e.bKeyAtHand = e.eLayout == recovery::ELayout::kDecryptable && ring.Unwrap(e.header, key) >= 0;
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::max(1, threads); ++t)
      pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
      t.join();
  }
  std::sort(m_encrypted.begin(), m_encrypted.end(),
            [](const CEncrypted& a, const CEncrypted& b) { return a.path < b.path; });
  for (const CEncrypted& e : m_encrypted)
    view.PrintEncrypted(e.path, LayoutKey(e.eLayout), e.header.nOriginalSize, e.bSizeKnown, e.header.nType,
                        e.bKeyAtHand);
  view.Totals().nEncrypted += static_cast<int64_t>(m_nUnrecorded);
}

std::vector<CDamageReport::CLockedKey> CDamageReport::KeysWithoutPrivateKey() const {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<CLockedKey> out;
  for (const CLockedKey& key : m_publicKeys) {
    bool bOpened = false;
    for (const std::vector<uint8_t>& blob : m_privateBlobs) {
      recovery::CRsaPrivateKey priv;
      if (recovery::ParsePrivateKeyBlob(blob.data(), blob.size(), &priv) && priv.pub == key.pub &&
          recovery::PrivateKeyWorks(priv))
        bOpened = true;
    }
    bool bListed = false;
    for (const CLockedKey& held : out)
      bListed = bListed || held.pub == key.pub;
    if (!bOpened && !bListed)
      out.push_back(key);
  }
  return out;
}

} // namespace sk::cli
