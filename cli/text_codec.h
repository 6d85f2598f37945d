// Text conversions for the console: the run's texts are ANSI (paths) or UTF-16 (fixed
// texts); the console and JSON Lines are UTF-8.
#pragma once

#include <string>

namespace sk::cli {

// A path as the system names it, in UTF-8. On Windows the bytes are read in the ANSI
// code page; on Linux they are the file system's own, and bytes that are not UTF-8 come
// out as the four characters \xHH (and a backslash as two), so that no name is ever
// dropped and none reads like another.
std::string PathToUtf8(const char* pathA);
std::string Utf16ToUtf8(const char16_t* text);
// The ANSI form of a path given on the command line (UTF-8 on Linux, the ANSI code page
// of the command line on Windows).
std::string ArgumentToPath(const char* argument);

// Writes UTF-8 text to standard output or standard error as the device wants it.
void WriteOut(const std::string& text);
void WriteErr(const std::string& text);
bool IsTerminal(int fd);
// Text for a terminal or a tab-separated line: control characters become \xHH.
std::string Printable(const std::string& utf8);

}  // namespace sk::cli
