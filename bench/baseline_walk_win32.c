/* The minimal Win32 walk: what the Windows console scanner's walk is measured against. It
 * lists each folder with the basic information in large fetches, opens each file once,
 * reads its first 64 bytes at the file pointer and, for an MZ file, the 248 bytes of its PE
 * headers after moving the pointer there, and closes it. Nothing else: no signature rows,
 * no report.
 *   sk-bench-baseline-win32.exe ROOT    (prints "files N mz M")
 * Built with the Windows trees; run under Wine by bench/run.sh. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static long g_files, g_mz;

static void check(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE)
    return;
  unsigned char dos[64] = {0}, pe[248];
  DWORD got = 0;
  /* At the file pointer, where a file just opened is read first: no offset to pass. */
  if (ReadFile(h, dos, sizeof(dos), &got, NULL) && got >= 2 &&
      ((dos[0] == 'M' && dos[1] == 'Z') || (dos[0] == 'Z' && dos[1] == 'M'))) {
    ++g_mz;
    const LONG at = (LONG)(dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16 | (DWORD)dos[0x3F] << 24);
    if (SetFilePointer(h, at, NULL, FILE_BEGIN) != INVALID_SET_FILE_POINTER)
      ReadFile(h, pe, sizeof(pe), &got, NULL);
  }
  CloseHandle(h);
}

/* `path` holds the folder's long path with its closing separator; names are appended in place. */
static void walk(wchar_t* path, size_t length) {
  if (length + 2 >= 32768)
    return;
  path[length] = L'*';
  path[length + 1] = 0;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(path, FindExInfoBasic, &data, FindExSearchNameMatch, NULL, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE)
    return;
  do {
    const wchar_t* name = data.cFileName;
    const size_t n = wcslen(name);
    if (length + n + 2 >= 32768)
      continue;
    wmemcpy(path + length, name, n + 1);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (name[0] != L'.' && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        path[length + n] = L'\\';
        walk(path, length + n + 1);
      }
    } else {
      ++g_files;
      check(path);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sk-bench-baseline-win32 ROOT\n");
    return 2;
  }
  static wchar_t path[32768];
  wcscpy(path, L"\\\\?\\");
  DWORD n = GetFullPathNameW(argv[1], 32768 - 8, path + 4, NULL);
  if (n == 0 || n >= 32768 - 8)
    return 2;
  size_t length = 4 + n;
  if (path[length - 1] != L'\\')
    path[length++] = L'\\';
  walk(path, length);
  printf("files %ld mz %ld\n", g_files, g_mz);
  return 0;
}
