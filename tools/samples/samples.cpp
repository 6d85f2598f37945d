#include "tools/samples/samples.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "removal/detect/signatures.h"

namespace sk::samples {

namespace {

constexpr uint32_t kFileAlign = 0x200;
constexpr uint32_t kSectionAlign = 0x1000;

uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

void Put16(Bytes& b, std::size_t at, uint16_t v) {
  if (b.size() < at + 2)
    b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, uint32_t v) {
  if (b.size() < at + 4)
    b.resize(at + 4);
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

Bytes MakeImage(const ImageShape& shape, int row, int skipValue) {
  const VirusSignature* sig = (row >= 1 && row <= 4) ? &VirusTable[row - 1] : nullptr;
  // Sections large enough to hold the row's values.
  const uint32_t size0 = AlignUp(sig ? sig->nSection0Offset + 64 : 0x400, kFileAlign);
  const uint32_t size1 = AlignUp(sig ? sig->nSection1Offset + 64 : 0x400, kFileAlign);
  const uint32_t headers = AlignUp(shape.e_lfanew + 248 + 40u * shape.numberOfSections, kFileAlign);
  const uint32_t raw0 = shape.section0Raw ? shape.section0Raw : headers;
  const uint32_t raw1 = shape.section1Raw ? shape.section1Raw : raw0 + size0;
  const uint32_t va0 = 0x1000, va1 = va0 + AlignUp(size0, kSectionAlign);

  Bytes b(raw1 + size1, 0);
  b[0] = static_cast<uint8_t>(shape.dos[0]);
  b[1] = static_cast<uint8_t>(shape.dos[1]);
  Put32(b, 0x3C, shape.e_lfanew);
  const std::size_t pe = shape.e_lfanew;
  b[pe] = 'P';
  b[pe + 1] = 'E';
  Put16(b, pe + 4, 0x014C); // i386
  Put16(b, pe + 6, shape.numberOfSections);
  Put16(b, pe + 20, 224);    // SizeOfOptionalHeader
  Put16(b, pe + 22, 0x0102); // executable, 32-bit
  Put16(b, pe + 24, 0x010B); // PE32 magic
  Put32(b, pe + 40, shape.entryRva);
  Put32(b, pe + 52, 0x400000); // ImageBase
  Put32(b, pe + 56, kSectionAlign);
  Put32(b, pe + 60, kFileAlign);
  Put32(b, pe + 80, va1 + AlignUp(size1, kSectionAlign)); // SizeOfImage
  Put32(b, pe + 84, headers);
  Put16(b, pe + 92, 2); // GUI subsystem
  Put32(b, pe + 116, 16);

  const std::size_t table = pe + 248;
  const uint32_t count = shape.numberOfSections < 2 ? shape.numberOfSections : 2;
  const char* names[2] = {".text", ".data"};
  const uint32_t va[2] = {va0, va1}, raw[2] = {raw0, raw1}, size[2] = {size0, size1};
  for (uint32_t i = 0; i < count; ++i) {
    std::size_t h = table + 40 * i;
    if (b.size() < h + 40)
      b.resize(h + 40);
    for (int k = 0; names[i][k]; ++k)
      b[h + k] = static_cast<uint8_t>(names[i][k]);
    Put32(b, h + 8, size[i]);
    Put32(b, h + 12, va[i]);
    Put32(b, h + 16, size[i]);
    Put32(b, h + 20, raw[i]);
  }

  if (sig) {
    // The entry point lies at the start of the first section.
    const uint32_t entryFile = raw0 + (shape.entryRva - va0);
    if (skipValue != 0)
      Put32(b, entryFile + sig->nEntryOffset, sig->dwEntryValue);
    if (skipValue != 1)
      Put32(b, std::size_t{raw0} + sig->nSection0Offset, sig->dwSection0Value);
    if (skipValue != 2)
      Put32(b, std::size_t{raw1} + sig->nSection1Offset, sig->dwSection1Value);
  }
  return b;
}

Bytes MakeSignatureImage(int row, int skipValue, bool zm) {
  ImageShape shape;
  if (zm) {
    shape.dos[0] = 'Z';
    shape.dos[1] = 'M';
  }
  return MakeImage(shape, row, skipValue);
}

Bytes MakeCleanImage() { return MakeImage(ImageShape{}, 0, -1); }

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

} // namespace sk::samples

#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#endif

namespace sk::samples {

namespace {

bool MakeFolder(const std::string& path) {
#ifdef _WIN32
  return _mkdir(path.c_str()) == 0 || errno == EEXIST;
#else
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
#endif
}

Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

} // namespace

std::vector<NamedSample> MalformedSamples() {
  std::vector<NamedSample> out;
  const Bytes valid = MakeSignatureImage(2);
  out.push_back({"short-1.bin", Bytes{'M'}});
  out.push_back({"short-mz.bin", Bytes{'M', 'Z'}});
  out.push_back({"short-63.bin", Bytes(valid.begin(), valid.begin() + 63)});
  out.push_back({"short-headers.exe", Bytes(valid.begin(), valid.begin() + 0x80 + 100)});
  Bytes past = valid;
  Put32(past, 0x3C, 0x7FFFFFF0);
  out.push_back({"lfanew-past-end.exe", past});
  Bytes huge = valid;
  Put32(huge, 0x3C, 0xFFFFFFFF);
  out.push_back({"lfanew-max.exe", huge});
  ImageShape none;
  none.numberOfSections = 0;
  out.push_back({"no-sections.exe", MakeImage(none, 2, -1)});
  Bytes many = valid;
  Put16(many, 0x80 + 6, 65535);
  out.push_back({"65535-sections.exe", many});
  Bytes entryOutside = valid;
  Put32(entryOutside, 0x80 + 40, 0x7FFF0000);
  out.push_back({"entry-outside.exe", entryOutside});
  Bytes noPe = valid;
  noPe[0x80] = 'N';
  out.push_back({"no-pe-signature.exe", noPe});
  out.push_back({"empty.bin", Bytes{}});
  return out;
}

std::vector<NamedSample> DemoTree() {
  std::vector<NamedSample> t;
  t.push_back({"infected/row1-sample.exe", MakeSignatureImage(1)});
  t.push_back({"infected/row2-sample.exe", MakeSignatureImage(2)});
  t.push_back({"infected/nested/row3-sample.exe", MakeSignatureImage(3)});
  t.push_back({"infected/row4-sample.dll", MakeSignatureImage(4)});
  t.push_back({"infected/zm-row4-sample.exe", MakeSignatureImage(4, -1, true)});
  t.push_back({"infected/no-extension", MakeSignatureImage(2)});
  for (int skip = 0; skip < 3; ++skip) {
    t.push_back({"near-misses/row2-without-value" + std::to_string(skip) + ".exe", MakeSignatureImage(2, skip)});
  }
  for (auto& m : MalformedSamples())
    t.push_back({"malformed/" + m.relativePath, std::move(m.bytes)});
  t.push_back({"Desktop/@WanaDecryptor@.bmp", Text("BM ransom note stand-in")});
  t.push_back({"window-skips/report.doc.~ak", MakeSignatureImage(2)});
  t.push_back({"window-skips/setup.~mp", MakeSignatureImage(4)});
  t.push_back({".cache/row2-in-dot-folder.exe", MakeSignatureImage(2)});
  t.push_back({"documents/.profile", Text("export PATH\n")});
  t.push_back({"documents/notes.txt", Text("nothing to see here\n")});
  t.push_back({"programs/clean-tool.exe", MakeCleanImage()});
  t.push_back({"programs/ab", Text("ab")});
  return t;
}

bool WriteTree(const std::string& root, const std::vector<NamedSample>& files) {
  if (!MakeFolder(root))
    return false;
  for (const auto& f : files) {
    std::string path = root;
    std::size_t start = 0;
    for (;;) {
      std::size_t slash = f.relativePath.find('/', start);
      if (slash == std::string::npos)
        break;
      path = root + "/" + f.relativePath.substr(0, slash);
      if (!MakeFolder(path))
        return false;
      start = slash + 1;
    }
    if (!WriteBytes(root + "/" + f.relativePath, f.bytes))
      return false;
  }
  return true;
}

} // namespace sk::samples
