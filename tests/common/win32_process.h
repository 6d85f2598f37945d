// Shared by the Windows suites that run sweepkit-scan.exe beside them: the folder of the
// test program and a child process run with pipes.
#pragma once

#include <windows.h>

#include <string>

namespace sk::test {

// The folder of the running test program, with its closing backslash.
std::wstring ProgramFolderW();

// Runs `commandLine`: its standard input a pipe that carries `input` and then ends, its
// standard output read into `out`, its standard error sent to NUL. The exit code, or -1 when
// it did not start or did not end within `timeoutMs` (it is then ended).
int RunPipedW(const std::wstring& commandLine, const std::string& input, std::string& out, DWORD timeoutMs = 120000);

} // namespace sk::test
