// The process that holds one hive in libhivex. The library parses hostile bytes and can
// abort or overflow its stack on them, so each hive is opened in a child process of its own
// and reached through requests over a socket: a crash ends that child, and the run reports
// the hive and goes on with the others. Linux only.
#pragma once

#include <hivex.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/fd.h"

namespace sk::offline::hivechild {

enum EOp : uint8_t {
  kRoot = 1,
  kChildren,  // node -> count, (node, name)...
  kName,      // node -> name
  kValues,    // node -> count, (name, type, data)...
  kAddChild,  // parent, name -> node
  kDeleteKey, // node -> count, the deleted nodes
  kSetValues, // node, count, (name, type, data)... -> nothing
  kCommit,    // path, size limit -> nothing
  kReadAll,   // -> nothing: every key, name and value of the hive could be read
};

enum EStatus : uint8_t { kOk = 0, kFailed = 1 };

// Little-endian fields appended to a byte string.
class CWriter {
 public:
  void U8(uint8_t v) { m_out.push_back(static_cast<char>(v)); }
  void U32(uint32_t v);
  void U64(uint64_t v);
  void Bytes(std::string_view bytes); // length, then the bytes
  std::string& Out() { return m_out; }

 private:
  std::string m_out;
};

// The same fields read back; every read is checked against what is left, and a failed read
// leaves the reader failed (the other side may be a process that a hostile hive corrupted).
class CReader {
 public:
  explicit CReader(std::string_view in) : m_in(in) {}
  bool U8(uint8_t& v);
  bool U32(uint32_t& v);
  bool U64(uint64_t& v);
  bool Bytes(std::string& out);
  bool AtEnd() const { return m_at == m_in.size(); }

 private:
  bool Take(size_t n, const char*& p);
  std::string_view m_in;
  size_t m_at = 0;
};

// One message each way: a 4-byte length, then the bytes.
bool SendFrame(int fd, std::string_view bytes);
// Waits at most `timeoutMs` for the next message. False on end of stream, a timeout
// (`bTimedOut` set) or a malformed length.
bool ReadFrame(int fd, std::string& out, int timeoutMs, bool& bTimedOut);

// The library's side of the requests: one hive held by libhivex. The child process runs one
// over its socket.
class CServer {
 public:
  CServer() = default;
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;
  ~CServer(); // the hive in memory is dropped; nothing is written unless a commit asked

  // Opens `path` for writing; the answer says whether the library could (the first message
  // the child sends).
  std::string Open(const std::string& path);
  bool IsOpen() const { return m_h != nullptr; }
  // The answer to one request. False only in this process (ServeInProcess below) when the
  // library stopped on an assertion or a fault in its own code: the hive is then gone, as its child would be.
  bool Answer(std::string_view request, std::string& reply);

 private:
  hive_h* m_h = nullptr;
  std::vector<unsigned char> m_raw; // the file as it was opened
  bool m_bGuarded = false;
};

// Starts the child that opens `path` for writing with libhivex. On success `fd` is the
// parent's end of the socket and `pid` the child; the child's first answer says whether the
// library opened the hive. False (with `error`) when the child could not be started.
bool Spawn(const std::string& path, pf::CFd& fd, pid_t& pid, std::string& error);

// Hives opened after this call are held by a server in this process instead of a child: no
// process per hive. The library's assertions, and faults in its own code, end only the hive
// they stop on; any other crash ends the whole process. For the hive fuzzer, which exercises this side and the
// library's answers together; never set by a real run.
void ServeInProcess(bool bInProcess);
bool IsServedInProcess();

// How the child ended, for a report ("stopped by signal 6 (Aborted)").
std::string DescribeExit(int status);

} // namespace sk::offline::hivechild
