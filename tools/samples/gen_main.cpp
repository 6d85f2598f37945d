// sk-gen-samples: writes synthetic sample trees.
//   --demo DIR        the demo tree (every signature row, near-misses, malformed headers...)
//   --corpus DIR      seeds for the file-check fuzz target
//   --bench DIR N [S] a tree of about N files for the benchmark, S of them samples
//                     (default: one in 5000)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/samples/samples.h"

using namespace sk::samples;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: sk-gen-samples --demo DIR | --corpus DIR | --bench DIR FILES [SAMPLES]\n");
  return 2;
}

std::vector<NamedSample> Corpus() {
  std::vector<NamedSample> c;
  for (int row : {1, 2, 4})
    c.push_back({"row" + std::to_string(row), MakeSignatureImage(row)});
  c.push_back({"zm", MakeSignatureImage(2, -1, true)});
  for (int skip = 0; skip < 3; ++skip)
    c.push_back({"near" + std::to_string(skip), MakeSignatureImage(4, skip)});
  c.push_back({"clean", MakeCleanImage()});
  for (auto& m : MalformedSamples())
    c.push_back(std::move(m));
  return c;
}

// A tree of mostly ordinary files: text, binaries, clean PE images, and a few samples,
// in folders of 100 files.
std::vector<NamedSample> BenchTree(long files, long every) {
  std::vector<NamedSample> t;
  const Bytes clean = MakeCleanImage();
  Bytes text(2000, 'a'), binary(6000);
  for (std::size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<uint8_t>(i * 131 + 7);
  for (long i = 0; i < files; ++i) {
    std::string folder = "d" + std::to_string(i / 10000) + "/e" + std::to_string(i / 100 % 100) + "/";
    std::string name = folder + "f" + std::to_string(i);
    if (i % every == every - 1) {
      t.push_back({name + ".exe", MakeSignatureImage(i % 2 ? 2 : 4)});
    } else if (i % 4 == 0) {
      t.push_back({name + ".exe", clean});
    } else if (i % 4 == 1) {
      t.push_back({name + ".bin", binary});
    } else {
      t.push_back({name + ".txt", text});
    }
  }
  return t;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return Usage();
  std::vector<NamedSample> files;
  if (std::strcmp(argv[1], "--demo") == 0) {
    files = DemoTree();
  } else if (std::strcmp(argv[1], "--corpus") == 0) {
    files = Corpus();
  } else if (std::strcmp(argv[1], "--bench") == 0 && (argc == 4 || argc == 5)) {
    long n = std::strtol(argv[3], nullptr, 10);
    const long samples = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 0;
    if (n <= 0 || samples < 0 || samples > n)
      return Usage();
    files = BenchTree(n, samples > 0 ? n / samples : 5000);
  } else {
    return Usage();
  }
  if (!WriteTree(argv[2], files)) {
    std::fprintf(stderr, "sk-gen-samples: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%zu files written under %s\n", files.size(), argv[2]);
  return 0;
}
