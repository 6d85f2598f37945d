// libFuzzer target: the examination of one file's bytes against the signature table.
// The reader hands out only bytes inside the input; AddressSanitizer turns any access
// outside it, or outside the check's own scratch, into a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "removal/detect/image_check.h"

namespace {

struct CInputReader {
  const uint8_t* data;
  std::size_t size;
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t n) {
    if (offset >= size)
      return 0;
    std::size_t got = n < size - offset ? n : static_cast<std::size_t>(size - offset);
    std::memcpy(buffer, data + offset, got);
    return got;
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static sk::CCheckScratch scratch;
  CInputReader reader{data, size};
  const sk::CImageVerdict verdict = sk::InspectImage(reader, scratch);
  if (verdict.eVerdict == sk::EVerdict::kMatch && (verdict.nSlot < 0 || verdict.nSlot >= 4))
    std::abort();
  if (verdict.eVerdict != sk::EVerdict::kNotImage && size < 2)
    std::abort();
  return 0;
}
