// A process that only waits, for the end-process tests: it ends by itself after two
// minutes so that a failed test leaves nothing running for long.
#include <windows.h>

int main() {
  ::Sleep(120000);
  return 0;
}
