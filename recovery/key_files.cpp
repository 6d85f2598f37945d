#include "recovery/key_files.h"

#include "recovery/encrypted_file.h"

namespace sk::recovery {

namespace {

std::string ErrorText(const char* what, int32_t error) {
  return std::string(what) + " (error " + std::to_string(error) + ")";
}

bool SameKeyFile(const pf::CPlace& place, const std::vector<uint8_t>& blob) {
  std::vector<uint8_t> held;
  CRsaPrivateKey a, b;
  return ReadSmallFile(place, kPrivateKeyBlobBytes, &held, nullptr) > 0 &&
         ParsePrivateKeyBlob(held.data(), held.size(), &a) > 0 &&
         ParsePrivateKeyBlob(blob.data(), blob.size(), &b) > 0 && a.pub == b.pub && PrivateKeyWorks(a);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

int ReadSmallFile(const pf::CPlace& place, std::size_t maxBytes, std::vector<uint8_t>* bytes, std::string* error) {
  pf::CStream in;
  if (!in.OpenNoFollowAt(place, pf::CStream::EMode::kRead)) {
    if (error)
      *error = ErrorText("open", pf::LastError());
    return -1;
  }
  uint64_t size = 0;
  if (!in.CurrentSize(size)) {
    if (error)
      *error = ErrorText("size", pf::LastError());
    return -1;
  }
  if (size > maxBytes) {
    if (error)
      *error = std::to_string(size) + " bytes: no key file";
    return 0;
  }
  bytes->assign(static_cast<std::size_t>(size), 0);
  std::size_t got = 0;
  while (got < bytes->size()) {
    const std::size_t n = in.ReadAt(got, bytes->data() + got, bytes->size() - got);
    if (n == 0)
      break;
    got += n;
  }
  if (got != bytes->size()) {
    if (error)
      *error = ErrorText("read", in.ReadError());
    return -1;
  }
  return 1;
}

int WriteNewFile(const pf::CPlace& place, const std::vector<uint8_t>& bytes, std::string* error) {
  pf::CStream out;
  if (!out.OpenAt(place, pf::CStream::EMode::kCreateNew)) {
    const int32_t e = pf::LastError();
    if (pf::IsExistsError(e))
      return 0;
    if (error)
      *error = ErrorText("create", e);
    return -1;
  }
  if (!out.WriteAt(0, bytes.data(), bytes.size()) || !out.Sync()) {
    const int32_t e = pf::LastError();
    pf::CFileId id;
    const bool bKnown = out.Identity(id);
    out.Close();
    pf::CFileId now;
    bool bLink = false;
    if (bKnown && pf::EntryIdAt(place, now, bLink) && !bLink && pf::SameFile(id, now))
      pf::DeleteFileAt(place);
    if (error)
      *error = ErrorText("write", e);
    return -1;
  }
  return 1;
}

int WritePrivateKeyBeside(const pf::CFolder& folder, const std::vector<uint8_t>& blob, CWrittenKey* written,
                          std::string* error) {
  for (int n = 0; n < 100; ++n) {
    const std::string name = n == 0 ? std::string(kPrivateKeyNameBase) + ".dky"
                                    : std::string(kPrivateKeyNameBase) + "-" + std::to_string(n) + ".dky";
    const pf::CPlace place{&folder, name.c_str()};
    const int r = WriteNewFile(place, blob, error);
    if (r < 0)
      return -1;
    if (r > 0 || SameKeyFile(place, blob)) {
      written->name = name;
      written->bWritten = r > 0;
      return 1;
    }
  }
  if (error)
    *error = "00000000.dky and 00000000-1.dky to 00000000-99.dky are all taken";
  return -1;
}

bool IsPrivateKeyName(const std::string& name) {
  const std::string base = kPrivateKeyNameBase;
  if (name.size() < base.size() + 4)
    return false;
  for (std::size_t i = 0; i < base.size(); ++i)
    if (name[i] != base[i])
      return false;
  const std::string ext = name.substr(name.size() - 4);
  if (Lower(ext[0]) != '.' || Lower(ext[1]) != 'd' || Lower(ext[2]) != 'k' || Lower(ext[3]) != 'y')
    return false;
  const std::string middle = name.substr(base.size(), name.size() - base.size() - 4);
  if (middle.empty())
    return true;
  if (middle.size() < 2 || middle.size() > 3 || middle[0] != '-')
    return false;
  for (std::size_t i = 1; i < middle.size(); ++i)
    if (middle[i] < '0' || middle[i] > '9')
      return false;
  return true;
}

} // namespace sk::recovery
