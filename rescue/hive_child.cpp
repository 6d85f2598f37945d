#include "rescue/hive_child.h"

#include <hivex.h>
#include <link.h>
#include <fcntl.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/posix/fd.h"
#include "rescue/hive.h"

// Under the sanitizers a death callback (the fuzzer's) would run in the child as well.
extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace sk::offline::hivechild {

namespace {

// No message is larger than a hive can be, with room for its encoding.
constexpr uint32_t kMaxFrame = 0xC0000000u;
// A subtree is deleted in parts no deeper than this, so that the library's recursive walk
// of what it deletes stays shallow whatever the depth of the tree.
constexpr size_t kDeleteDepth = 200;
// The levels followed up to the root when a key's path is named in a message.
constexpr int kMaxPathLevels = 1024;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T> using CMalloced = std::unique_ptr<T, FreeDeleter>;

bool WriteAll(int fd, const char* p, size_t n) {
  int err = 0;
  return pf::TransferFull(n, err, [&](size_t done) { return ::send(fd, p + done, n - done, MSG_NOSIGNAL); }) == n;
}

bool ReadAll(int fd, char* p, size_t n, int timeoutMs, bool& bTimedOut) {
  int err = 0;
  const size_t got = pf::TransferFull(n, err, [&](size_t done) -> ssize_t {
    if (timeoutMs >= 0) {
      pollfd pfd{fd, POLLIN, 0};
      const int r = ::poll(&pfd, 1, timeoutMs);
      if (r == 0) {
        bTimedOut = true;
        errno = ETIMEDOUT;
      }
      if (r <= 0)
        return -1;
    }
    return ::recv(fd, p + done, n - done, 0);
  });
  return got == n;
}

// The answers of the library about one open hive.
class CAnswers {
 public:
  CAnswers(hive_h* h, const std::vector<unsigned char>& raw) : m_h(h), m_raw(raw) {}

  std::string Answer(std::string_view request) {
    CReader in(request);
    CWriter out;
    uint8_t op = 0;
    std::string error;
    out.U8(kOk);
    const bool bOk = in.U8(op) && Dispatch(op, in, out, error);
    if (!bOk) {
      out = CWriter();
      out.U8(kFailed);
      out.Bytes(error.empty() ? "malformed request" : error);
    }
    return std::move(out.Out());
  }

 private:
  bool Dispatch(uint8_t op, CReader& in, CWriter& out, std::string& error) {
    uint64_t node = 0;
    switch (op) {
    case kRoot: out.U64(hivex_root(m_h)); return true;
    case kChildren: return in.U64(node) && Children(node, out, error);
    case kName: {
      if (!in.U64(node))
        return false;
      CMalloced<char> name(hivex_node_name(m_h, node));
      if (!name)
        return Failed(node, "cannot read the key's name", error);
      out.Bytes(name.get());
      return true;
    }
    case kValues: return in.U64(node) && Values(node, &out, error);
    case kAddChild: {
      std::string name;
      if (!in.U64(node) || !in.Bytes(name))
        return false;
      const hive_node_h child = hivex_node_add_child(m_h, node, name.c_str());
      if (child == 0)
        return Failed(node, "cannot add the key " + name, error);
      out.U64(child);
      return true;
    }
    case kDeleteKey: return in.U64(node) && DeleteKey(node, out, error);
    case kSetValues: return in.U64(node) && SetValues(node, in, error);
    case kReadAll: return ReadEverything(error);
    case kCommit: {
      std::string path;
      uint64_t limit = 0;
      if (!in.Bytes(path) || !in.U64(limit))
        return false;
      return Commit(path, limit, error);
    }
    default: return false;
    }
  }

  bool Failed(hive_node_h node, const std::string& what, std::string& error) {
    const int err = errno;
    error = KeyPath(node) + ": " + what + " (" + std::strerror(err) + ")";
    return false;
  }

  // The key's path below the root, for messages; its offset where the path cannot be read.
  std::string KeyPath(hive_node_h node) {
    const hive_node_h root = hivex_root(m_h);
    std::vector<std::string> names;
    hive_node_h at = node;
    for (int level = 0; at != root && level < kMaxPathLevels; ++level) {
      CMalloced<char> name(hivex_node_name(m_h, at));
      const hive_node_h parent = hivex_node_parent(m_h, at);
      if (!name || parent == 0)
        break;
      names.emplace_back(name.get());
      at = parent;
    }
    if (at != root) {
      char text[64];
      std::snprintf(text, sizeof(text), "the key at offset 0x%llx", static_cast<unsigned long long>(node));
      return text;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
      path += (path.empty() ? "" : "\\") + *it;
    return path.empty() ? "the root key" : path;
  }

  bool Children(hive_node_h node, CWriter& out, std::string& error) {
    CMalloced<hive_node_h> list(hivex_node_children(m_h, node));
    if (!list)
      return Failed(node, "cannot list the subkeys", error);
    uint32_t count = 0;
    while (list.get()[count] != 0)
      ++count;
    out.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
      CMalloced<char> name(hivex_node_name(m_h, list.get()[i]));
      if (!name)
        return Failed(node, "cannot read the name of a subkey", error);
      out.U64(list.get()[i]);
      out.Bytes(name.get());
    }
    return true;
  }

  // Every value of the key, name and data, into `out` (or only checked when it is null).
  bool Values(hive_node_h node, CWriter* out, std::string& error) {
    CMalloced<hive_value_h> list(hivex_node_values(m_h, node));
    if (!list)
      return Failed(node, "cannot read the key's values", error);
    uint32_t count = 0;
    while (list.get()[count] != 0)
      ++count;
    if (out)
      out->U32(count);
    for (uint32_t i = 0; i < count; ++i) {
      CMalloced<char> key(hivex_value_key(m_h, list.get()[i]));
      if (!key)
        return Failed(node, "cannot read the name of a value", error);
      // The library stores the hive's type number, which may lie outside hive_type's names,
      // in a hive_type: it is taken out as the number it is, never read as the enum.
      hive_type stored{};
      size_t size = 0;
      CMalloced<char> data(hivex_value_value(m_h, list.get()[i], &stored, &size));
      uint32_t type = 0;
      static_assert(sizeof(stored) == sizeof(type));
      std::memcpy(&type, &stored, sizeof(type));
      if (!data)
        return Failed(node, std::string("cannot read the data of the value \"") + key.get() + "\"", error);
      if (out) {
        out->Bytes(key.get());
        out->U32(type);
        out->Bytes(std::string_view(data.get(), size));
      }
    }
    return true;
  }

  // Everything the deletion will touch is read first, without recursion: every key of the
  // subtree with its name, values and subkeys. A part that cannot be read, or a subkey
  // reached twice, refuses the deletion before anything is changed.
  bool DeleteKey(hive_node_h top, CWriter& out, std::string& error) {
    if (top == hivex_root(m_h)) {
      errno = EINVAL;
      return Failed(top, "the root key cannot be deleted", error);
    }
    struct CEntry {
      hive_node_h node;
      size_t parent; // index in `tree`
    };
    std::vector<CEntry> tree{{top, 0}};
    std::unordered_set<hive_node_h> seen{top};
    for (size_t i = 0; i < tree.size(); ++i) {
      const hive_node_h node = tree[i].node;
      CMalloced<char> name(hivex_node_name(m_h, node));
      if (!name)
        return Failed(node, "cannot read the name of a key to delete", error);
      if (!Values(node, nullptr, error))
        return false;
      CMalloced<hive_node_h> children(hivex_node_children(m_h, node));
      if (!children)
        return Failed(node, "cannot list the subkeys of a key to delete", error);
      for (const hive_node_h* p = children.get(); *p != 0; ++p) {
        if (!seen.insert(*p).second) {
          errno = ELOOP;
          return Failed(node, "a subkey is reached twice below the key to delete", error);
        }
        tree.push_back({*p, i});
      }
    }
    // Every key comes after its parent in `tree`; walked backwards, each key's height over
    // what is still there is known before its parent's, and a key that reaches the limit is
    // deleted on its own first.
    std::vector<size_t> height(tree.size(), 1);
    std::vector<hive_node_h> order;
    for (size_t i = tree.size(); i-- > 1;) {
      if (height[i] >= kDeleteDepth) {
        order.push_back(tree[i].node);
        continue;
      }
      size_t& parent = height[tree[i].parent];
      parent = std::max(parent, height[i] + 1);
    }
    order.push_back(top);
    for (const CEntry& entry : tree)
      if (!SecurityLinksHold(entry.node, error))
        return false;
    for (hive_node_h node : order)
      if (hivex_node_delete_child(m_h, node) != 0)
        return Failed(node, "the hive library could not delete the key", error);
    out.U32(static_cast<uint32_t>(tree.size()));
    for (const CEntry& entry : tree)
      out.U64(entry.node);
    return true;
  }

  // The whole hive read as its export would read it, without recursion: every key's name,
  // values (names and data) and subkeys, each key reached once.
  bool ReadEverything(std::string& error) {
    std::vector<hive_node_h> pending{hivex_root(m_h)};
    std::unordered_set<hive_node_h> seen{pending.front()};
    while (!pending.empty()) {
      const hive_node_h node = pending.back();
      pending.pop_back();
      CMalloced<char> name(hivex_node_name(m_h, node));
      if (!name)
        return Failed(node, "cannot read the key's name", error);
      if (!Values(node, nullptr, error))
        return false;
      CMalloced<hive_node_h> children(hivex_node_children(m_h, node));
      if (!children)
        return Failed(node, "cannot list the subkeys", error);
      for (const hive_node_h* p = children.get(); *p != 0; ++p) {
        if (!seen.insert(*p).second) {
          errno = ELOOP;
          return Failed(node, "a subkey is reached twice", error);
        }
        pending.push_back(*p);
      }
    }
    return true;
  }

  bool SetValues(hive_node_h node, CReader& in, std::string& error) {
    uint32_t count = 0;
    if (!in.U32(count))
      return false;
    std::vector<std::string> names(count), datas(count);
    std::vector<hive_set_value> set(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t type = 0;
      if (!in.Bytes(names[i]) || !in.U32(type) || !in.Bytes(datas[i]))
        return false;
      set[i].key = names[i].data();
      std::memcpy(&set[i].t, &type, sizeof(type)); // the number as it is, as above
      set[i].len = datas[i].size();
      set[i].value = datas[i].data();
    }
    if (hivex_node_set_values(m_h, node, set.size(), set.data(), 0) != 0)
      return Failed(node, "the hive library could not rewrite the key's values", error);
    return true;
  }

  // The whole hive to `path`; a file past `limit` bytes is refused by the kernel's file-size
  // limit, so an oversized hive is never written out in full. The limit and the signal's
  // handling are put back after, for a server that runs inside a longer-lived process.
  bool Commit(const std::string& path, uint64_t limit, std::string& error) {
    const sighandler_t oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    const bool bLimited =
        ::getrlimit(RLIMIT_FSIZE, &old) == 0 && (old.rlim_max == RLIM_INFINITY || limit < old.rlim_max);
    if (bLimited) {
      rlimit lim = old;
      lim.rlim_cur = limit;
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    const int rc = hivex_commit(m_h, path.c_str(), 0);
    const int err = errno;
    if (bLimited)
      ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    if (rc != 0) {
      error = err == EFBIG ? "the written hive would be larger than " + std::to_string(limit) + " bytes"
                           : "cannot write " + path + ": " + std::strerror(err);
      return false;
    }
    return true;
  }

  // The library unlinks a key's security record from the hive's chain of them when the
  // last key that uses it goes, writing through the record's two chain offsets without
  // checking them: a hostile hive makes that a write anywhere in this process. Before a
  // deletion, every key of the subtree must be a key of the hive as it was read, and the
  // chain offsets of each one's security record must name security records of that hive.
  // (What the library itself changes in the chain is only ever offsets checked here.)
  bool SecurityLinksHold(hive_node_h node, std::string& error) {
    const auto field = [&](uint64_t at, uint32_t& out) {
      if (at > m_raw.size() || m_raw.size() - at < 4)
        return false;
      out = uint32_t(m_raw[at]) | uint32_t(m_raw[at + 1]) << 8 | uint32_t(m_raw[at + 2]) << 16 |
            uint32_t(m_raw[at + 3]) << 24;
      return true;
    };
    const auto isCell = [&](uint64_t at, const char* id, uint64_t length) {
      return at >= kFirstCell && (at - kFirstBin) % 8 == 0 && at <= m_raw.size() && m_raw.size() - at >= length &&
             m_raw[at + 4] == uint8_t(id[0]) && m_raw[at + 5] == uint8_t(id[1]);
    };
    uint32_t security = 0;
    if (!isCell(node, "nk", kKeyCellBytes) || !field(node + kKeySecurityField, security)) {
      error = KeyPath(node) + ": the key to delete is not a key of the hive as it was read; not deleted";
      return false;
    }
    if (security == 0xFFFFFFFFu)
      return true;
    const uint64_t record = uint64_t(security) + kFirstBin;
    uint32_t next = 0, prev = 0;
    if (!isCell(record, "sk", kSecurityCellBytes) || !field(record + kSecurityNextField, next) ||
        !field(record + kSecurityPrevField, prev) || !isCell(uint64_t(next) + kFirstBin, "sk", kSecurityCellBytes) ||
        !isCell(uint64_t(prev) + kFirstBin, "sk", kSecurityCellBytes)) {
      error = KeyPath(node) + ": the key's security record is damaged (its place or its chain of security records "
                              "lies outside the hive's security records); nothing deleted";
      return false;
    }
    return true;
  }

  // Cells of the hive's bins, as offsets in the file (the bins start after the base block).
  static constexpr uint64_t kFirstBin = 0x1000, kFirstCell = kFirstBin + 0x20;
  static constexpr uint64_t kKeyCellBytes = 0x50, kKeySecurityField = 0x30;
  static constexpr uint64_t kSecurityCellBytes = 0x18, kSecurityNextField = 8, kSecurityPrevField = 12;

  hive_h* m_h;
  const std::vector<unsigned char>& m_raw; // the hive file as it was when opened
};

[[noreturn]] void ChildMain(int fd, const std::string& path) {
  // The library's own failures end this process the plain way, with nothing of the
  // parent's handling (a fuzzer's crash report, a sanitizer's callback) run here.
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
    ::signal(sig, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGINT, SIG_IGN); // an interrupt is the parent's to handle; this process ends with it
  // Only its own socket is kept: the parent's ends of the other hives' sockets stay with the
  // parent alone, so each child sees its parent go.
  if (fd > 3)
    ::close_range(3, static_cast<unsigned>(fd - 1), 0);
  ::close_range(static_cast<unsigned>(fd + 1), ~0u, 0);
  if (__sanitizer_set_death_callback)
    __sanitizer_set_death_callback(nullptr);
  CServer server;
  const std::string hello = server.Open(path);
  if (SendFrame(fd, hello) && server.IsOpen()) {
    std::string request;
    bool bTimedOut = false;
    std::string reply;
    while (ReadFrame(fd, request, -1, bTimedOut) && server.Answer(request, reply) && SendFrame(fd, reply)) {
    }
  }
  // The hive in memory is dropped with the process; nothing is written unless asked.
  ::_exit(0);
}

std::atomic<bool> g_bInProcess{false};

// In this process, an assertion of the library must end only the hive it failed on, as it
// ends only the child in a real run: its abort becomes a jump back out of the request, and
// that hive's memory is given up, never touched again. So does a fault (SIGSEGV, SIGBUS)
// whose instruction is in the library's own code: a hostile hive can make it read where
// nothing is mapped, and a real run reports that hive's child stopped by the signal. A fault
// anywhere else is ours, and goes on to the handler that was there before (the
// sanitizer's). What the skipped frames and the library held then stays allocated, so a
// leak checker leaves out what the guarded calls allocate.
thread_local sigjmp_buf* t_pJump = nullptr;

struct CCodeRange {
  uintptr_t begin = 0, end = 0;
};
// The executable segments of the loaded object that holds the library's entry point.
std::vector<CCodeRange> g_libraryCode;
struct sigaction g_oldFault[2];
constexpr int kFaults[2] = {SIGSEGV, SIGBUS};

int AddLibraryCode(dl_phdr_info* info, size_t, void* data) {
  const uintptr_t entry = *static_cast<uintptr_t*>(data);
  std::vector<CCodeRange> ranges;
  bool bHolds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X))
      continue;
    const CCodeRange range{info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
    bHolds = bHolds || (entry >= range.begin && entry < range.end);
    ranges.push_back(range);
  }
  // The program itself holds it when the library is linked in: its faults are then not
  // told apart from ours, and none is caught.
  if (!bHolds || info->dlpi_name == nullptr || info->dlpi_name[0] == '\0')
    return 0;
  g_libraryCode = std::move(ranges);
  return 1;
}

uintptr_t FaultingInstruction(void* context) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void OnAbort(int) {
  if (t_pJump)
    ::siglongjmp(*t_pJump, 1);
}

void OnFault(int sig, siginfo_t*, void* context) {
  const uintptr_t pc = FaultingInstruction(context);
  for (const CCodeRange& range : g_libraryCode)
    if (t_pJump && pc >= range.begin && pc < range.end)
      ::siglongjmp(*t_pJump, 1);
  // Not the library's: the fault repeats under the handler from before.
  ::sigaction(sig, &g_oldFault[sig == SIGSEGV ? 0 : 1], nullptr);
}

// Runs `call` with the library's aborts and faults caught; false when it stopped on one.
template <typename Call> bool Guarded(Call call) {
  static const bool s_bFound = [] {
    uintptr_t entry = reinterpret_cast<uintptr_t>(&hivex_open);
    return ::dl_iterate_phdr(AddLibraryCode, &entry) == 1;
  }();
  struct sigaction mine {};
  struct sigaction old {};
  mine.sa_handler = OnAbort;
  sigemptyset(&mine.sa_mask);
  ::sigaction(SIGABRT, &mine, &old);
  struct sigaction fault {};
  fault.sa_sigaction = OnFault;
  fault.sa_flags = SA_SIGINFO;
  sigemptyset(&fault.sa_mask);
  if (s_bFound)
    for (int i = 0; i < 2; ++i)
      ::sigaction(kFaults[i], &fault, &g_oldFault[i]);
  if (__lsan_disable)
    __lsan_disable();
  sigjmp_buf jump;
  bool bDone = false;
  if (sigsetjmp(jump, 1) == 0) {
    t_pJump = &jump;
    call();
    bDone = true;
  }
  t_pJump = nullptr;
  if (__lsan_enable)
    __lsan_enable();
  if (s_bFound)
    for (int i = 0; i < 2; ++i)
      ::sigaction(kFaults[i], &g_oldFault[i], nullptr);
  ::sigaction(SIGABRT, &old, nullptr);
  return bDone;
}

bool ReadHive(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
  bytes.clear();
  pf::CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd.IsValid() || ::fstat(fd.get(), &st) != 0) {
    error = std::string("cannot read the hive again: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxHiveBytes) {
    error = "cannot read the hive again: not a regular file of at most " + std::to_string(kMaxHiveBytes) + " bytes";
    return false;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  int err = 0;
  if (pf::ReadFullAt(fd.get(), bytes.data(), bytes.size(), 0, err) != bytes.size()) {
    error = std::string("cannot read the hive again: ") + (err ? std::strerror(err) : "it became shorter");
    bytes.clear();
    return false;
  }
  return true;
}

} // namespace

CServer::~CServer() {
  if (m_h)
    hivex_close(m_h);
}

std::string CServer::Open(const std::string& path) {
  if (m_h) {
    hivex_close(m_h);
    m_h = nullptr;
  }
  m_bGuarded = g_bInProcess;
  hive_h* h = nullptr;
  int err = 0;
  auto open = [&] {
    errno = 0;
    h = hivex_open(path.c_str(), HIVEX_OPEN_WRITE);
    err = errno;
  };
  bool bReturned = true;
  if (m_bGuarded)
    bReturned = Guarded(open);
  else
    open();
  CWriter hello;
  if (!bReturned) {
    hello.U8(kFailed);
    hello.Bytes("the hive library stopped on an assertion or a fault");
    return std::move(hello.Out());
  }
  m_h = h;
  if (!m_h) {
    hello.U8(kFailed);
    hello.Bytes(std::strerror(err));
    return std::move(hello.Out());
  }
  // The file as the library read it, for the checks the library leaves out (above).
  std::string readError;
  if (!ReadHive(path, m_raw, readError)) {
    hivex_close(m_h);
    m_h = nullptr;
    hello.U8(kFailed);
    hello.Bytes(readError);
    return std::move(hello.Out());
  }
  hello.U8(kOk);
  return std::move(hello.Out());
}

bool CServer::Answer(std::string_view request, std::string& reply) {
  if (!m_h) {
    CWriter out;
    out.U8(kFailed);
    out.Bytes("no hive is open");
    reply = std::move(out.Out());
    return true;
  }
  if (!m_bGuarded) {
    reply = CAnswers(m_h, m_raw).Answer(request);
    return true;
  }
  if (Guarded([&] { reply = CAnswers(m_h, m_raw).Answer(request); }))
    return true;
  m_h = nullptr; // left as the failed library left it
  return false;
}

void ServeInProcess(bool bInProcess) { g_bInProcess = bInProcess; }
bool IsServedInProcess() { return g_bInProcess; }

void CWriter::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i)
    U8(static_cast<uint8_t>(v >> (8 * i)));
}

void CWriter::U64(uint64_t v) {
  for (int i = 0; i < 8; ++i)
    U8(static_cast<uint8_t>(v >> (8 * i)));
}

void CWriter::Bytes(std::string_view bytes) {
  U64(bytes.size());
  m_out.append(bytes.data(), bytes.size());
}

bool CReader::Take(size_t n, const char*& p) {
  if (m_at > m_in.size() || m_in.size() - m_at < n) {
    m_at = m_in.size() + 1; // failed for good
    return false;
  }
  p = m_in.data() + m_at;
  m_at += n;
  return true;
}

bool CReader::U8(uint8_t& v) {
  const char* p = nullptr;
  if (!Take(1, p))
    return false;
  v = static_cast<uint8_t>(*p);
  return true;
}

bool CReader::U32(uint32_t& v) {
  const char* p = nullptr;
  if (!Take(4, p))
    return false;
  v = 0;
  for (int i = 0; i < 4; ++i)
    v |= uint32_t(static_cast<uint8_t>(p[i])) << (8 * i);
  return true;
}

bool CReader::U64(uint64_t& v) {
  const char* p = nullptr;
  if (!Take(8, p))
    return false;
  v = 0;
  for (int i = 0; i < 8; ++i)
    v |= uint64_t(static_cast<uint8_t>(p[i])) << (8 * i);
  return true;
}

bool CReader::Bytes(std::string& out) {
  uint64_t n = 0;
  const char* p = nullptr;
  if (!U64(n) || n > m_in.size() || !Take(static_cast<size_t>(n), p))
    return false;
  out.assign(p, static_cast<size_t>(n));
  return true;
}

bool SendFrame(int fd, std::string_view bytes) {
  if (bytes.size() > kMaxFrame)
    return false;
  char length[4];
  for (int i = 0; i < 4; ++i)
    length[i] = static_cast<char>(bytes.size() >> (8 * i));
  return WriteAll(fd, length, 4) && WriteAll(fd, bytes.data(), bytes.size());
}

bool ReadFrame(int fd, std::string& out, int timeoutMs, bool& bTimedOut) {
  bTimedOut = false;
  char length[4];
  if (!ReadAll(fd, length, 4, timeoutMs, bTimedOut))
    return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= uint32_t(static_cast<uint8_t>(length[i])) << (8 * i);
  if (n > kMaxFrame)
    return false;
  out.resize(n);
  return ReadAll(fd, out.data(), n, timeoutMs, bTimedOut);
}

bool Spawn(const std::string& path, pf::CFd& fd, pid_t& pid, std::string& error) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("cannot make a socket for the hive's process: ") + std::strerror(errno);
    return false;
  }
  pf::CFd mine(pair[0]), theirs(pair[1]);
  const pid_t child = ::fork();
  if (child < 0) {
    error = std::string("cannot start the hive's process: ") + std::strerror(errno);
    return false;
  }
  if (child == 0) {
    mine.reset();
    ChildMain(theirs.get(), path);
  }
  theirs.reset();
  fd = std::move(mine);
  pid = child;
  return true;
}

std::string DescribeExit(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::strsignal(sig);
    return "stopped by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : std::string());
  }
  if (WIFEXITED(status))
    return "ended with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

} // namespace sk::offline::hivechild
