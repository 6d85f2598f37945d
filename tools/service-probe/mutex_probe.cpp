// Exit code 0 when the named mutex can be opened for waiting, 1 when it cannot: the check a
// separate process makes, as the ransomware does.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2)
    return 2;
  HANDLE h = ::OpenMutexW(SYNCHRONIZE, FALSE, argv[1]);
  if (!h)
    return 1;
  ::CloseHandle(h);
  return 0;
}
