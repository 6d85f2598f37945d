// sk-test-holder: holds a file open the way another program would, until told to let go.
//   sk-test-holder PATH none|read NAME
// Opens PATH for reading with no sharing, or sharing reading only; then sets the event
// NAME-ready and waits for NAME-exit (two minutes at most).
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/win32/scoped.h"

int main(int argc, char** argv) {
  if (argc != 4)
    return 2;
  const DWORD share = std::strcmp(argv[2], "read") == 0 ? FILE_SHARE_READ : 0;
  pf::ScopedFile file(::CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file)
    return 3;
  const std::string name = argv[3];
  pf::ScopedHandle ready(::CreateEventA(nullptr, TRUE, FALSE, (name + "-ready").c_str()));
  pf::ScopedHandle done(::CreateEventA(nullptr, TRUE, FALSE, (name + "-exit").c_str()));
  if (!ready || !done)
    return 4;
  ::SetEvent(ready.get());
  ::WaitForSingleObject(done.get(), 120000);
  return 0;
}
