#include "rescue/hive.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/fd.h"
#include "rescue/disk.h"
#include "rescue/hive_child.h"
#include "rescue/text.h"

namespace sk::offline {

namespace {

constexpr size_t kBaseBlockBytes = 4096;

uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// How long one answer of the library's process may take before it is taken as stuck.
constexpr int kAnswerMs = 300 * 1000;

} // namespace

std::string CHiveValue::Text() const {
  if (type == hive_t_REG_SZ || type == hive_t_REG_EXPAND_SZ || type == hive_t_REG_MULTI_SZ)
    return Utf16ToUtf8(data.data(), data.size());
  return BytesToText(data.data(), data.size());
}

struct CHive::CChild {
  pf::CFd fd;
  pid_t pid = -1;
  std::unique_ptr<hivechild::CServer> local; // the library in this process (the fuzzer's way)
  ~CChild() {
    fd.reset();
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
};

CHive::CHive() = default;
CHive::~CHive() = default;

uint64_t HiveSizeBound(uint64_t originalBytes) {
  constexpr uint64_t kMargin = uint64_t(64) << 20;
  return std::min(kMaxHiveBytes, originalBytes * 2 + kMargin);
}

bool CHive::Open(const std::string& path, std::string& error) {
  // The base block is read here before libhivex parses the file, to tell a truncated hive
  // and one with unapplied log records apart from other damage.
  pf::CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.IsValid()) {
    error = "cannot open: " + ErrnoText(errno);
    return false;
  }
  unsigned char base[kBaseBlockBytes];
  struct stat st {};
  int err = 0;
  size_t got = 0;
  if (::fstat(fd.get(), &st) != 0) {
    error = "cannot read: " + ErrnoText(errno);
    return false;
  }
  // The library reads a hive whole into memory, and a hive's cells address no more.
  if (static_cast<uint64_t>(st.st_size) > kMaxHiveBytes) {
    error = "the file holds " + std::to_string(st.st_size) + " bytes, more than a hive can address (" +
            std::to_string(kMaxHiveBytes) + "); not read";
    return false;
  }
  got = pf::ReadFullAt(fd.get(), base, sizeof(base), 0, err);
  fd.reset();
  if (err != 0) {
    error = "cannot read: " + ErrnoText(err);
    return false;
  }
  if (got < kBaseBlockBytes || std::memcmp(base, "regf", 4) != 0) {
    error = "not a registry hive (no base block)";
    return false;
  }
  const uint64_t binsBytes = Le32(base + 40);
  if (static_cast<uint64_t>(st.st_size) - kBaseBlockBytes < binsBytes) {
    error = "truncated hive: its base block announces " + std::to_string(binsBytes) +
            " bytes of data, the file holds " + std::to_string(st.st_size - kBaseBlockBytes);
    return false;
  }
  m_bDirty = Le32(base + 4) != Le32(base + 8);
  m_minorVersion = Le32(base + 24);

  auto child = std::make_unique<CChild>();
  std::string hello;
  bool bTimedOut = false;
  if (hivechild::IsServedInProcess()) {
    child->local = std::make_unique<hivechild::CServer>();
    hello = child->local->Open(path);
  } else if (!hivechild::Spawn(path, child->fd, child->pid, error)) {
    return false;
  }
  m_child = std::move(child);
  hivechild::CReader in(hello);
  uint8_t status = hivechild::kFailed;
  std::string text;
  if (!m_child->local && !hivechild::ReadFrame(m_child->fd.get(), hello, kAnswerMs, bTimedOut)) {
    error = "cannot parse the hive: the hive library's process " + Ended(bTimedOut);
    m_child.reset();
    return false;
  }
  in = hivechild::CReader(hello);
  if (!in.U8(status) || status != hivechild::kOk) {
    in.Bytes(text);
    error = "cannot parse the hive (damaged or bad checksum): " + text;
    m_child.reset();
    return false;
  }
  return true;
}

std::string CHive::Ended(bool bTimedOut) const {
  if (!m_child || m_child->pid <= 0)
    return "is gone";
  // A process that hung, or answered out of form, is of no further use; one that ended
  // already keeps the status of its own end.
  ::kill(m_child->pid, SIGKILL);
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(m_child->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got == m_child->pid)
    m_child->pid = -1;
  if (bTimedOut)
    return "did not answer within " + std::to_string(kAnswerMs / 1000) + " s and was ended";
  return got > 0 ? hivechild::DescribeExit(status) : std::string("ended");
}

void CHive::Fail(const std::string& what, bool bChange) const {
  m_bBroken = m_bBroken || bChange;
  if (m_failure.empty())
    m_failure = what;
}

bool CHive::Ask(uint8_t op, hive_node_h node, std::string& reply) const {
  hivechild::CWriter request;
  request.U8(op);
  request.U64(node);
  return Call(request.Out(), reply, false);
}

bool CHive::Call(const std::string& request, std::string& reply, bool bChange, std::string* error) const {
  if (m_child && m_child->local) {
    if (!m_child->local->Answer(request, reply)) {
      const std::string how = "the hive library stopped on an assertion or a fault on this hive";
      m_child->local.reset();
      m_bBroken = true;
      Fail(how, true);
      if (error)
        *error = how;
      return false;
    }
  } else if (!m_child || !m_child->fd.IsValid()) {
    Fail("the hive library's process is gone", bChange);
    return false;
  } else if (bool bTimedOut = false; !hivechild::SendFrame(m_child->fd.get(), request) ||
                                     !hivechild::ReadFrame(m_child->fd.get(), reply, kAnswerMs, bTimedOut)) {
    // The library failed on this hive in a way it could not report: whatever it held is
    // lost, and nothing of it may be written.
    const std::string how = "the hive library's process " + Ended(bTimedOut) + " on this hive";
    m_child->fd.reset();
    m_bBroken = true;
    Fail(how, true);
    if (error)
      *error = how;
    return false;
  }
  hivechild::CReader in(reply);
  uint8_t status = hivechild::kFailed;
  if (!in.U8(status) || status != hivechild::kOk) {
    std::string text;
    if (!in.Bytes(text))
      text = "a malformed answer from the hive library's process";
    Fail(text, bChange);
    if (error)
      *error = text;
    return false;
  }
  reply.erase(0, 1);
  return true;
}

hive_node_h CHive::Root() const {
  if (m_root != 0)
    return m_root;
  hivechild::CWriter request;
  request.U8(hivechild::kRoot);
  std::string reply;
  uint64_t node = 0;
  if (Call(request.Out(), reply, false) && hivechild::CReader(reply).U64(node))
    m_root = node;
  return m_root;
}

bool CHive::Listing(hive_node_h node, const std::vector<std::pair<hive_node_h, std::string>>*& out) const {
  if (node == 0)
    return false;
  const auto it = m_children.find(node);
  if (it != m_children.end()) {
    out = &it->second;
    return true;
  }
  std::string reply;
  if (!Ask(hivechild::kChildren, node, reply))
    return false;
  hivechild::CReader in(reply);
  uint32_t count = 0;
  std::vector<std::pair<hive_node_h, std::string>> list;
  bool bOk = in.U32(count);
  for (uint32_t i = 0; bOk && i < count; ++i) {
    uint64_t child = 0;
    std::string name;
    bOk = in.U64(child) && in.Bytes(name);
    if (bOk) {
      m_names[child] = name;
      list.emplace_back(child, std::move(name));
    }
  }
  if (!bOk) {
    Fail("a malformed answer from the hive library's process", false);
    return false;
  }
  out = &(m_children[node] = std::move(list));
  return true;
}

hive_node_h CHive::Find(hive_node_h from, std::string_view path) const {
  hive_node_h node = from;
  size_t i = 0;
  while (node != 0 && i < path.size()) {
    const size_t end = std::min(path.find('\\', i), path.size());
    const std::string_view name = path.substr(i, end - i);
    i = end + 1;
    if (name.empty())
      continue;
    const std::vector<std::pair<hive_node_h, std::string>>* list = nullptr;
    if (!Listing(node, list))
      return 0;
    hive_node_h found = 0;
    for (const auto& [child, childName] : *list) {
      if (EqualsNoCase(childName, name)) {
        found = child;
        break;
      }
    }
    node = found;
  }
  return node;
}

bool CHive::Children(hive_node_h node, std::vector<hive_node_h>& out) const {
  out.clear();
  const std::vector<std::pair<hive_node_h, std::string>>* list = nullptr;
  if (!Listing(node, list))
    return false;
  for (const auto& entry : *list)
    out.push_back(entry.first);
  return true;
}

std::string CHive::Name(hive_node_h node) const {
  const auto it = m_names.find(node);
  if (it != m_names.end())
    return it->second;
  if (node == 0)
    return std::string();
  std::string reply, name;
  if (!Ask(hivechild::kName, node, reply))
    return std::string();
  if (!hivechild::CReader(reply).Bytes(name)) {
    Fail("a malformed answer from the hive library's process", false);
    return std::string();
  }
  return m_names[node] = name;
}

bool CHive::Values(hive_node_h node, std::vector<CHiveValue>& out) const {
  out.clear();
  if (node == 0)
    return false;
  if (const auto pending = m_pending.find(node); pending != m_pending.end()) {
    out = pending->second;
    return true;
  }
  if (const auto it = m_values.find(node); it != m_values.end()) {
    out = it->second;
    return true;
  }
  std::string reply;
  if (!Ask(hivechild::kValues, node, reply))
    return false;
  hivechild::CReader in(reply);
  uint32_t count = 0;
  bool bOk = in.U32(count);
  std::vector<CHiveValue> values;
  for (uint32_t i = 0; bOk && i < count; ++i) {
    CHiveValue value;
    uint32_t type = 0;
    std::string data;
    bOk = in.Bytes(value.name) && in.U32(type) && in.Bytes(data);
    value.type = type;
    value.data.assign(data.begin(), data.end());
    values.push_back(std::move(value));
  }
  if (!bOk) {
    Fail("a malformed answer from the hive library's process", false);
    return false;
  }
  out = values;
  m_values[node] = std::move(values);
  return true;
}

bool CHive::SetValues(hive_node_h node, const std::vector<CHiveValue>& values, std::string& error) {
  constexpr size_t kLargestCell = 16344;
  for (const CHiveValue& v : values) {
    if (m_minorVersion > 3 && v.data.size() > kLargestCell) {
      error = "the key holds the value \"" + v.name + "\" of " + std::to_string(v.data.size()) +
              " bytes, which the hive library cannot write back in this hive's format; the key is not changed";
      return false;
    }
  }
  if (node == 0) {
    error = "no such key";
    return false;
  }
  m_pending[node] = values;
  return true;
}

hive_node_h CHive::AddChild(hive_node_h parent, const std::string& name) {
  hivechild::CWriter request;
  request.U8(hivechild::kAddChild);
  request.U64(parent);
  request.Bytes(name);
  std::string reply;
  uint64_t child = 0;
  m_children.erase(parent);
  if (!Call(request.Out(), reply, true))
    return 0;
  if (!hivechild::CReader(reply).U64(child) || child == 0) {
    Fail("a malformed answer from the hive library's process", true);
    return 0;
  }
  m_names[child] = name;
  return child;
}

bool CHive::DeleteKey(hive_node_h node) {
  hivechild::CWriter request;
  request.U8(hivechild::kDeleteKey);
  request.U64(node);
  std::string reply;
  // The listing that held the key is read again when next asked for.
  m_children.clear();
  if (!Call(request.Out(), reply, true))
    return false;
  hivechild::CReader in(reply);
  uint32_t count = 0;
  bool bOk = in.U32(count);
  for (uint32_t i = 0; bOk && i < count; ++i) {
    uint64_t gone = 0;
    bOk = in.U64(gone);
    m_values.erase(gone);
    m_pending.erase(gone);
    m_names.erase(gone);
  }
  if (!bOk)
    Fail("a malformed answer from the hive library's process", true);
  return bOk;
}

bool CHive::ReadInFull(std::string& error) {
  if (!m_failure.empty()) {
    error = m_failure;
    return false;
  }
  if (!m_bReadInFull) {
    hivechild::CWriter request;
    request.U8(hivechild::kReadAll);
    std::string reply;
    if (!Call(request.Out(), reply, false, &error)) {
      error = "the hive cannot be read in full: " + error;
      m_failure = error;
      return false;
    }
    m_bReadInFull = true;
  }
  return true;
}

bool CHive::ApplyChanges(std::string& error) {
  // A hive is written back only when all of it can be read: a part the library cannot read
  // would be carried into the new file unexamined.
  if (!ReadInFull(error))
    return false;
  // Each changed key is rewritten once, with all its changes.
  for (const auto& [node, values] : m_pending) {
    hivechild::CWriter request;
    request.U8(hivechild::kSetValues);
    request.U64(node);
    request.U32(static_cast<uint32_t>(values.size()));
    for (const CHiveValue& v : values) {
      request.Bytes(v.name);
      request.U32(static_cast<uint32_t>(v.type));
      request.Bytes(std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
    }
    std::string reply;
    if (!Call(request.Out(), reply, true, &error))
      return false;
  }
  m_pending.clear();
  m_values.clear();
  return true;
}

bool CHive::CommitTo(const std::string& path, uint64_t maxBytes, std::string& error) {
  if (!ApplyChanges(error))
    return false;
  hivechild::CWriter request;
  request.U8(hivechild::kCommit);
  request.Bytes(path);
  request.U64(maxBytes);
  std::string reply;
  if (!Call(request.Out(), reply, false, &error))
    return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
    error = "the written hive is larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  return true;
}

bool ReadText(const CHive& hive, hive_node_h key, std::string_view name, std::string& out) {
  std::vector<CHiveValue> values;
  if (key == 0 || !hive.Values(key, values))
    return false;
  for (const CHiveValue& v : values) {
    if (EqualsNoCase(v.name, name)) {
      out = v.Text();
      return true;
    }
  }
  return false;
}

bool ReadDword(const CHive& hive, hive_node_h key, std::string_view name, uint32_t& out) {
  std::vector<CHiveValue> values;
  if (key == 0 || !hive.Values(key, values))
    return false;
  for (const CHiveValue& v : values) {
    if (EqualsNoCase(v.name, name) && v.type == hive_t_REG_DWORD && v.data.size() >= 4) {
      out = Le32(v.data.data());
      return true;
    }
  }
  return false;
}

} // namespace sk::offline
