// Text conversions for the console: the run's texts are paths in the walk's encoding and
// UTF-16 fixed texts; the console, the log and JSON Lines are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sk::cli {

// A path as the walk names it, in UTF-8 where it can be: on Windows read in the ANSI
// code page (or taken as it is once the walk runs on UTF-8 paths); on Linux the file
// system's own bytes, which may not be UTF-8.
std::string PathToUtf8(const char* pathA);
std::string Utf16ToUtf8(const char16_t* text);
// Text of the Win32 parts (memory check, registry and service cleanup), which is in the
// ANSI code page whatever the walk uses; as it is on Linux.
std::string AnsiToUtf8(const char* textA);
// The command line's arguments after the program name, in UTF-8 (on Windows read from
// the wide command line, so that no name is lost to the ANSI code page).
std::vector<std::string> CommandLineArguments(int argc, char** argv);
// The walk's form of a UTF-8 path given on the command line or in a file list.
std::string ArgumentToPath(const std::string& utf8);
// A target of the walk as the system resolves it: on Windows under the wide walk the full
// path (the long-path prefix takes no relative path, "." or ".."); otherwise as given.
std::string TargetPath(const std::string& walkPath);
// Switches the Windows console to the wide walk, which reaches every name and length:
// paths are UTF-8 from then on. Nothing on Linux, whose paths are bytes anyway.
void EnableWidePaths();
// Limits of the process for a walk of any depth on many threads: on Linux the walk keeps
// one folder open per level, so the soft limit of open files is raised to the hard one,
// and the allocator keeps few per-thread heaps, so memory stays flat with many workers.
void PrepareWalkProcess();
// How many folders the clean keeps open for its matches (the rest are opened again by path
// and identity): on Linux half of what the open-file limit leaves once the walk's `nThreads`
// workers, the quarantine and the log have theirs; on Windows a fixed number.
std::size_t KeptFolderLimit(int nThreads);

// Length of the well-formed UTF-8 sequence at p (at most `left` bytes), or 0.
std::size_t Utf8Length(const unsigned char* p, std::size_t left);
// Appends the UTF-8 form of the code point c (at most 0x10FFFF).
void AppendUtf8(std::string& out, uint32_t c);

// Writes UTF-8 text to standard output or standard error as the device wants it. A
// failed write of standard output is remembered (see OutputFailed).
void WriteOut(const std::string& text);
void WriteErr(const std::string& text);
// Flushes standard output; false when it (or any earlier write) failed.
bool FlushOut();
bool OutputFailed();
bool IsTerminal(int fd);
// Text for a terminal, a log or a tab-separated line: C0 and C1 controls, DEL and the
// bidirectional marks and overrides become \xHH or \uHHHH; bytes that are not UTF-8 \xHH.
std::string Printable(const std::string& utf8);

// The system's text for an errno (Linux) or GetLastError (Windows) value, in UTF-8.
std::string SystemErrorText(int32_t code);
// The host's name, in UTF-8.
std::string HostName();
// True when the user's locale asks for Chinese (LC_ALL, LC_MESSAGES, LANG; on Windows
// also the user's interface language).
bool LocaleIsChinese();
// The interface language of the user where the system has one (Windows).
bool UserInterfaceIsChinese();
// Online processor cores.
unsigned OnlineCores();

} // namespace sk::cli
