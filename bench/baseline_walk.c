/* The minimal baseline: walks a tree single-threaded and makes exactly the reads that the
 * file check needs (DOS header, PE headers, section table, entry code, the row words),
 * with nothing else around them. The scanner's time is measured against this. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const uint32_t kRows[4][6] = {
    {38, 0x26CD2, 0x20104, 0x5D89DB33, 0xFFFFFDF5, 0xA3A4F5E9},
    {38, 0x304D, 0x28CC, 0x5D89DB33, 0xE4000003, 0x474E4944},
    {38, 0x2023C9, 0x2A804C, 0x5D89DB33, 0x640BAA5F, 0x05708895},
    {38, 0x304D, 0x28CC, 0x5D89DB33, 0xE4000003, 0x44415058},
};

static long g_files, g_found;
static uint8_t g_sections[1561 * 40];

static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static uint32_t word_at(int fd, uint64_t off) {
  uint8_t w[4] = {0};
  if (pread(fd, w, 4, (off_t)off) != 4) return 0;
  return le32(w);
}

static void check(int dirfd, const char* name) {
  int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  uint8_t dos[64] = {0}, pe[248] = {0}, entry[4096];
  if (pread(fd, dos, 64, 0) >= 2 && ((dos[0] == 'M' && dos[1] == 'Z') || (dos[0] == 'Z' && dos[1] == 'M'))) {
    uint32_t lfanew = le32(dos + 0x3C);
    ssize_t got = pread(fd, pe, 248, lfanew);
    if (got >= 4 && memcmp(pe, "PE\0\0", 4) == 0) {
      uint32_t n = pe[6] | pe[7] << 8;
      if (n <= 1561) {
        ssize_t s = pread(fd, g_sections, n * 40, (off_t)lfanew + 248);
        if (s < (ssize_t)(n * 40)) memset(g_sections + (s > 0 ? s : 0), 0, n * 40 - (s > 0 ? s : 0));
        uint32_t rva = le32(pe + 40), off = 0;
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t* h = g_sections + 40 * i;
          uint32_t size = le32(h + 8) ? le32(h + 8) : le32(h + 16), va = le32(h + 12);
          off = le32(h + 20) + (rva - va);
          if (va <= rva && rva - va < size) break;
        }
        ssize_t e = pread(fd, entry, 4096, off);
        if (e < 4096) memset(entry + (e > 0 ? e : 0), 0, 4096 - (e > 0 ? e : 0));
        uint64_t raw0 = n >= 1 ? le32(g_sections + 20) : 0, raw1 = n >= 2 ? le32(g_sections + 60) : 0;
        for (int r = 0; r < 4; ++r) {
          if (le32(entry + kRows[r][0]) != kRows[r][3]) continue;
          if (word_at(fd, raw0 + kRows[r][1]) != kRows[r][4]) continue;
          if (word_at(fd, raw1 + kRows[r][2]) != kRows[r][5]) continue;
          ++g_found;
          break;
        }
      }
    }
  }
  close(fd);
}

static void walk(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_type == DT_DIR) {
      if (e->d_name[0] != '.') walk(dirfd(d), e->d_name);
    } else {
      ++g_files;
      check(dirfd(d), e->d_name);
    }
  }
  closedir(d);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  walk(AT_FDCWD, argv[1]);
  printf("files %ld found %ld\n", g_files, g_found);
  return 0;
}
