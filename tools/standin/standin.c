/* Stands in for the encryptor in the key-search tests: makes an RSA-2048 key pair with
 * CryptoAPI, writes its public key as 00000000.pky, keeps one prime of the private key in
 * its heap as CryptoAPI leaves it on the systems where the search works, and waits. Always
 * a 32-bit program, as the encryptor is.
 *
 *   sk-standin.exe [--dir FOLDER] [--forget] [--wncry FILE]
 *     --dir     where 00000000.pky is written (default: the program's own folder)
 *     --forget  keep nothing of the private key (the search must find nothing)
 *     --wncry   also write FILE as an encrypted file in the worm's format, made with this key
 *
 * 00000000.pky is written last, once the prime is in place: a test waits for it. The
 * program ends on its own after ten minutes. */
#include <windows.h>
#include <wincrypt.h>

#include <string.h>

#define PRIME_BYTES 128
#define MODULUS_BYTES 256
/* Where the prime sits in its heap block: an odd offset, as nothing aligns freed bytes. */
#define PRIME_AT 333

static const char kPlain[] = "the original bytes of a synthetic victim's file, 61 of them..";

static volatile BYTE* g_pKept;

static BOOL WriteWhole(const WCHAR* path, const BYTE* data, DWORD n) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD done = 0;
  BOOL ok;
  if (h == INVALID_HANDLE_VALUE)
    return FALSE;
  ok = WriteFile(h, data, n, &done, NULL) && done == n;
  CloseHandle(h);
  return ok;
}

static void PutLe32(BYTE* p, DWORD v) {
  p[0] = (BYTE)v;
  p[1] = (BYTE)(v >> 8);
  p[2] = (BYTE)(v >> 16);
  p[3] = (BYTE)(v >> 24);
}

/* WANACRY!, the key's length, the AES key wrapped with the public key (PKCS#1 v1.5, in
 * CryptoAPI's byte order), the type 4, the original size, then the data in AES-128-CBC
 * with a zero IV, padded with zeros to 16 bytes. */
static BOOL WriteEncrypted(HCRYPTKEY hRsa, const WCHAR* path) {
  HCRYPTPROV hAes = 0;
  HCRYPTKEY hKey = 0;
  BYTE out[8 + 4 + MODULUS_BYTES + 4 + 8 + 64];
  struct {
    BLOBHEADER header;
    DWORD cb;
    BYTE key[16];
  } plain;
  BYTE wrapped[MODULUS_BYTES];
  BYTE data[64];
  DWORD n = 16, cbData = sizeof(kPlain) - 1, cbPadded = (cbData + 15) & ~15u;
  BYTE iv[16];
  BOOL ok = FALSE;
  memset(&plain, 0, sizeof(plain));
  memset(iv, 0, sizeof(iv));
  if (!CryptAcquireContextW(&hAes, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
    return FALSE;
  if (!CryptGenRandom(hAes, 16, plain.key))
    goto done;
  memcpy(wrapped, plain.key, 16);
  if (!CryptEncrypt(hRsa, 0, TRUE, 0, wrapped, &n, sizeof(wrapped)) || n != MODULUS_BYTES)
    goto done;
  plain.header.bType = PLAINTEXTKEYBLOB;
  plain.header.bVersion = CUR_BLOB_VERSION;
  plain.header.aiKeyAlg = CALG_AES_128;
  plain.cb = 16;
  if (!CryptImportKey(hAes, (const BYTE*)&plain, sizeof(plain), 0, 0, &hKey))
    goto done;
  if (!CryptSetKeyParam(hKey, KP_IV, iv, 0))
    goto done;
  memset(data, 0, sizeof(data));
  memcpy(data, kPlain, cbData);
  n = cbPadded;
  /* Not the last block: CryptoAPI adds no padding of its own. */
  if (!CryptEncrypt(hKey, 0, FALSE, 0, data, &n, sizeof(data)) || n != cbPadded)
    goto done;
  memcpy(out, "WANACRY!", 8);
  PutLe32(out + 8, MODULUS_BYTES);
  memcpy(out + 12, wrapped, MODULUS_BYTES);
  PutLe32(out + 12 + MODULUS_BYTES, 4);
  PutLe32(out + 16 + MODULUS_BYTES, cbData);
  PutLe32(out + 20 + MODULUS_BYTES, 0);
  memcpy(out + 24 + MODULUS_BYTES, data, cbPadded);
  ok = WriteWhole(path, out, 24 + MODULUS_BYTES + cbPadded);
done:
  SecureZeroMemory(&plain, sizeof(plain));
  if (hKey)
    CryptDestroyKey(hKey);
  CryptReleaseContext(hAes, 0);
  return ok;
}

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrev, PWSTR cmdLine, int show) {
  WCHAR folder[MAX_PATH + 1];
  WCHAR pky[MAX_PATH + 32];
  const WCHAR* wncry = NULL;
  BOOL bForget = FALSE;
  int argc = 0, i;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  HCRYPTPROV hProv = 0;
  HCRYPTKEY hRsa = 0;
  BYTE pub[512], priv[1200];
  DWORD cbPub = sizeof(pub), cbPriv = sizeof(priv);
  (void)hInstance;
  (void)hPrev;
  (void)cmdLine;
  (void)show;

  DWORD n = GetModuleFileNameW(NULL, folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return 2;
  while (n > 0 && folder[n - 1] != L'\\')
    --n;
  folder[n] = 0;
  for (i = 1; argv && i < argc; ++i) {
    if (lstrcmpW(argv[i], L"--dir") == 0 && i + 1 < argc) {
      lstrcpynW(folder, argv[++i], MAX_PATH - 1);
      n = lstrlenW(folder);
      if (n > 0 && folder[n - 1] != L'\\')
        lstrcatW(folder, L"\\");
    } else if (lstrcmpW(argv[i], L"--forget") == 0) {
      bForget = TRUE;
    } else if (lstrcmpW(argv[i], L"--wncry") == 0 && i + 1 < argc) {
      wncry = argv[++i];
    }
  }

  if (!CryptAcquireContextW(&hProv, NULL, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
    return 3;
  if (!CryptGenKey(hProv, CALG_RSA_KEYX, (2048u << 16) | CRYPT_EXPORTABLE, &hRsa))
    return 4;
  if (!CryptExportKey(hRsa, 0, PUBLICKEYBLOB, 0, pub, &cbPub) || cbPub != 276)
    return 5;
  if (!bForget) {
    /* PUBLICKEYSTRUC (8), RSAPUBKEY (12), modulus (256), then prime1. */
    BYTE* block = (BYTE*)HeapAlloc(GetProcessHeap(), 0, 4096);
    if (!block || !CryptExportKey(hRsa, 0, PRIVATEKEYBLOB, 0, priv, &cbPriv) || cbPriv != 1172)
      return 6;
    memcpy(block + PRIME_AT, priv + 20 + MODULUS_BYTES, PRIME_BYTES);
    g_pKept = block;
    SecureZeroMemory(priv, sizeof(priv));
  }
  if (wncry && !WriteEncrypted(hRsa, wncry))
    return 7;
  CryptDestroyKey(hRsa);
  CryptReleaseContext(hProv, 0);

  lstrcpyW(pky, folder);
  lstrcatW(pky, L"00000000.pky");
  if (!WriteWhole(pky, pub, cbPub))
    return 8;
  LocalFree(argv);
  for (i = 0; i < 600; ++i)
    Sleep(1000);
  return 0;
}
