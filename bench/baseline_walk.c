/* The minimal baseline: walks a tree and makes exactly the reads that the file check
 * needs (DOS header, PE headers, section table, the entry code's word, the row words),
 * with nothing else around them, and as few as the scanner makes: the first 64 bytes,
 * then 1 KiB at the PE header, from which whatever lies inside it is taken. The
 * scanner's time is measured against this.
 *   sk-bench-baseline [-t THREADS] ROOT
 * One thread: a plain recursive walk, every entry reached relative to its open folder.
 * More threads: folders are handed out from one stack of paths (depth first, so only the
 * folders still waiting are held); each worker opens the folder it takes, checks its files
 * relative to it and pushes its subfolders. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const uint32_t kRows[4][6] = {
    {38, 0x26CD2, 0x20104, 0x5D89DB33, 0xFFFFFDF5, 0xA3A4F5E9},
    {38, 0x304D, 0x28CC, 0x5D89DB33, 0xE4000003, 0x474E4944},
    {38, 0x2023C9, 0x2A804C, 0x5D89DB33, 0x640BAA5F, 0x05708895},
    {38, 0x304D, 0x28CC, 0x5D89DB33, 0xE4000003, 0x44415058},
};

struct scratch {
  long files, found;
  uint8_t window[1024]; /* the bytes at the PE header, read at once */
  uint64_t windowAt;
  size_t windowGot;
  uint8_t sections[1561 * 40];
};

static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* n bytes at off, zero-filled past the end: from the window when they lie inside it. */
static void get(struct scratch* s, int fd, uint64_t off, uint8_t* out, size_t n) {
  size_t got = 0;
  if (off >= s->windowAt && off - s->windowAt <= sizeof(s->window) && n <= sizeof(s->window) - (off - s->windowAt)) {
    size_t at = (size_t)(off - s->windowAt);
    got = s->windowGot > at ? (n < s->windowGot - at ? n : s->windowGot - at) : 0;
    memcpy(out, s->window + at, got);
  } else {
    ssize_t r = pread(fd, out, n, (off_t)off);
    got = r > 0 ? (size_t)r : 0;
  }
  if (got < n)
    memset(out + got, 0, n - got);
}

static uint32_t word_at(struct scratch* s, int fd, uint64_t off) {
  uint8_t w[4];
  get(s, fd, off, w, 4);
  return le32(w);
}

static void check(struct scratch* s, int dirfd, const char* name) {
  /* Opened as the scanner opens files to read: without changing their access time, where
   * the system lets this process. */
  int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOATIME);
  if (fd < 0 && errno == EPERM)
    fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return;
  uint8_t dos[64] = {0}, pe[248];
  if (pread(fd, dos, 64, 0) >= 2 && ((dos[0] == 'M' && dos[1] == 'Z') || (dos[0] == 'Z' && dos[1] == 'M'))) {
    uint32_t lfanew = le32(dos + 0x3C);
    ssize_t w = pread(fd, s->window, sizeof(s->window), lfanew);
    s->windowAt = lfanew;
    s->windowGot = w > 0 ? (size_t)w : 0;
    get(s, fd, lfanew, pe, 248);
    if (memcmp(pe, "PE\0\0", 4) == 0) {
      uint32_t n = pe[6] | pe[7] << 8;
      if (n <= 1561) {
        get(s, fd, (uint64_t)lfanew + 248, s->sections, n * 40);
        uint32_t rva = le32(pe + 40), off = 0;
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t* h = s->sections + 40 * i;
          uint32_t size = le32(h + 8) ? le32(h + 8) : le32(h + 16), va = le32(h + 12);
          off = le32(h + 20) + (rva - va);
          if (va <= rva && rva - va < size)
            break;
        }
        /* Of the entry code, the word every row compares (all four at entry + 38). */
        const uint32_t entryWord = word_at(s, fd, (uint64_t)off + 38);
        uint64_t raw0 = n >= 1 ? le32(s->sections + 20) : 0, raw1 = n >= 2 ? le32(s->sections + 60) : 0;
        for (int row = 0; row < 4; ++row) {
          if (entryWord != kRows[row][3])
            continue;
          if (word_at(s, fd, raw0 + kRows[row][1]) != kRows[row][4])
            continue;
          if (word_at(s, fd, raw1 + kRows[row][2]) != kRows[row][5])
            continue;
          ++s->found;
          break;
        }
      }
    }
    s->windowAt = UINT64_MAX; /* the window belongs to this file only */
  }
  close(fd);
}

static void walk(struct scratch* s, int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_type == DT_DIR) {
      if (e->d_name[0] != '.')
        walk(s, dirfd(d), e->d_name);
    } else {
      ++s->files;
      check(s, dirfd(d), e->d_name);
    }
  }
  closedir(d);
}

/* The threaded walk's folders still waiting, and how many workers hold one. */
struct folder {
  struct folder* next;
  char path[];
};
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_wake = PTHREAD_COND_INITIALIZER;
static struct folder* g_waiting;
static int g_busy;

static void push(const char* parent, size_t parentLength, const char* name) {
  size_t n = strlen(name);
  struct folder* f = malloc(sizeof *f + parentLength + 1 + n + 1);
  if (!f)
    return;
  memcpy(f->path, parent, parentLength);
  f->path[parentLength] = '/';
  memcpy(f->path + parentLength + 1, name, n + 1);
  pthread_mutex_lock(&g_lock);
  f->next = g_waiting;
  g_waiting = f;
  pthread_cond_signal(&g_wake);
  pthread_mutex_unlock(&g_lock);
}

static void list(struct scratch* s, const char* path) {
  DIR* d = opendir(path);
  if (!d)
    return;
  size_t pathLength = strlen(path);
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_type == DT_DIR) {
      if (e->d_name[0] != '.')
        push(path, pathLength, e->d_name);
    } else {
      ++s->files;
      check(s, dirfd(d), e->d_name);
    }
  }
  closedir(d);
}

static void* worker(void* arg) {
  struct scratch* s = arg;
  for (;;) {
    pthread_mutex_lock(&g_lock);
    while (!g_waiting && g_busy > 0)
      pthread_cond_wait(&g_wake, &g_lock);
    struct folder* f = g_waiting;
    if (!f) {
      pthread_cond_broadcast(&g_wake);
      pthread_mutex_unlock(&g_lock);
      return NULL;
    }
    g_waiting = f->next;
    ++g_busy;
    pthread_mutex_unlock(&g_lock);
    list(s, f->path);
    free(f);
    pthread_mutex_lock(&g_lock);
    if (--g_busy == 0 && !g_waiting)
      pthread_cond_broadcast(&g_wake);
    pthread_mutex_unlock(&g_lock);
  }
}

int main(int argc, char** argv) {
  int threads = 1;
  if (argc == 4 && strcmp(argv[1], "-t") == 0) {
    threads = atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2 || threads < 1 || threads > 256) {
    fprintf(stderr, "usage: sk-bench-baseline [-t THREADS] ROOT\n");
    return 2;
  }
  long files = 0, found = 0;
  if (threads == 1) {
    static struct scratch s;
    walk(&s, AT_FDCWD, argv[1]);
    files = s.files;
    found = s.found;
  } else {
    struct scratch* s = calloc((size_t)threads, sizeof *s);
    pthread_t* t = calloc((size_t)threads, sizeof *t);
    if (!s || !t)
      return 1;
    size_t rootLength = strlen(argv[1]);
    while (rootLength > 1 && argv[1][rootLength - 1] == '/')
      --rootLength;
    struct folder* root = malloc(sizeof *root + rootLength + 1);
    if (!root)
      return 1;
    memcpy(root->path, argv[1], rootLength);
    root->path[rootLength] = '\0';
    root->next = NULL;
    g_waiting = root;
    int started = 0;
    for (; started < threads; ++started)
      if (pthread_create(&t[started], NULL, worker, &s[started]) != 0)
        break;
    if (started == 0)
      return 1;
    for (int i = 0; i < started; ++i) {
      pthread_join(t[i], NULL);
      files += s[i].files;
      found += s[i].found;
    }
    free(s);
    free(t);
  }
  printf("files %ld found %ld\n", files, found);
  return 0;
}
