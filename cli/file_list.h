// The paths of a --file-list: read whole from a file, a pipe or standard input, then
// decoded and split into lines. A list says exactly what it names: a line or a list that
// cannot be read as it was written is refused, never guessed.
#pragma once

#include <string>
#include <vector>

namespace sk::cli {

// Reads all the bytes of a file list named as on the command line (UTF-8; "-" is standard
// input). The list is read from its start to its end with sequential reads, so a pipe,
// /dev/stdin or a process substitution reads as a file does. False, with `error` saying
// why, when it cannot be opened or read or is a folder.
bool ReadFileList(const std::string& nameUtf8, std::string& bytes, std::string& error);
// No list is read past this many bytes (a list that is /dev/zero, or a pipe that never ends,
// would take every byte of memory): such a list is refused whole.
constexpr std::size_t kMaxFileListBytes = std::size_t{256} << 20;
// The error of a list that is longer.
std::string FileListTooLong();

// Appends the paths of a list's bytes to `paths`, in UTF-8: the list is UTF-8 (its
// byte-order mark dropped) or UTF-16 of either byte order with its byte-order mark; one
// path a line, "\n" or "\r\n" ended, empty lines skipped. A line that holds a NUL character
// is not taken (a shortened path would name something else): `lineErrors` says which.
// False, with `error` and nothing appended, when the bytes are neither: UTF-16 without its
// mark, or text in some 8-bit code page.
bool ParseFileList(const std::string& bytes, std::vector<std::string>& paths, std::vector<std::string>& lineErrors,
                   std::string& error);

} // namespace sk::cli
