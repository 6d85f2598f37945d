// Shared by the native suites that run programs through the shell (Linux only): a command's
// output and exit status, shell quoting, and a hive read back with libhivex's own export.
#pragma once

#include <map>
#include <string>

namespace sk::test {

// Where the command's standard error goes: thrown away, into the captured output, or where
// the command line itself sends it.
enum class EStderr { kDiscard, kMerge, kAsGiven };

// Runs `command` with /bin/sh; its standard output, and in `status` its exit status (-1 when
// it did not exit normally).
std::string Capture(const std::string& command, int* status = nullptr, EStderr err = EStderr::kDiscard);

// One word for the shell, whatever `s` holds.
std::string Quote(const std::string& s);

// A hive as hivexregedit exports it: key path (without the leading backslash) -> value name
// ("" for the default value) -> the value's export line.
using HiveExport = std::map<std::string, std::map<std::string, std::string>>;
HiveExport ExportHive(const std::string& path);

} // namespace sk::test
