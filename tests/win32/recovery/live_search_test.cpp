// The key search of live processes: a stand-in encryptor (32-bit, as the real one is) keeps a
// prime of its key in its heap; the search finds it before the memory check ends the
// process, writes 00000000.dky beside the public key and never over a file, and tells every
// other outcome as it was.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recovery/win32/live_key_search.h"
#include "recovery/win32/process_memory.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/system/system.h"
#include "tests/common/test_support.h"
#include "tests/win32/system/system_test_util.h"

namespace sk {
namespace {

constexpr char kPlain[] = "the original bytes of a synthetic victim's file, 61 of them..";

std::wstring Wide(const std::string& textA) {
  const int n = ::MultiByteToWideChar(CP_ACP, 0, textA.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, textA.c_str(), -1, out.data(), n);
  return out;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

// The stand-in encryptor, started from its own copy with a command line and a current
// folder of the test's choosing; ended by its handle when the holder goes.
class CStandIn {
 public:
  CStandIn(const std::string& imagePath, const std::string& arguments, const std::string& currentFolder = "") {
    std::string commandLine = "\"" + imagePath + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessA(imagePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup, &started))
      return;
    m_process.reset(started.hProcess);
    ::CloseHandle(started.hThread);
    m_dwId = started.dwProcessId;
  }
  ~CStandIn() {
    if (m_process && Running())
      ::TerminateProcess(m_process.get(), 0);
  }
  // Waits until the public key is written (the stand-in writes it last) in `folder`.
  bool WaitReady(const std::string& folder) const {
    for (int i = 0; i < 300 && Running(); ++i) {
      if (test::IsFile(folder + "\\00000000.pky") && ReadBytes(folder + "\\00000000.pky").size() == 276)
        return true;
      ::Sleep(50);
    }
    return false;
  }
  bool Running() const { return m_process && ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT; }
  DWORD WaitExitCode() const {
    ::WaitForSingleObject(m_process.get(), 10000);
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(m_process.get(), &code);
    return code;
  }
  DWORD Id() const { return m_dwId; }

 private:
  pf::ScopedHandle m_process;
  DWORD m_dwId = 0;
};

// Records the key searches and what the memory check did, in order; at each key search it
// notes whether the searched process still ran and its key file was already there.
class CKeyView final : public IRunView {
 public:
  void ShowStatus(const char*) override {}
  void ShowCount(ECounter, int32_t) override {}
  void DeleteAllRows() override {}
  bool ShowResult(const CResult& result) override {
    if (result.eKind == EResultKind::kKey) {
      keyRows.push_back(result.pathA);
      keyRowCodes.push_back(result.eCode);
      order.push_back("key row");
    } else {
      order.push_back("row");
    }
    return true;
  }
  void ShowClosingMessage(const char16_t*) override {}
  void ShowKeySearch(const CKeySearchEvent& event) override {
    order.push_back("key");
    events.push_back(event);
    const CStandIn* pWatched = watched;
    aliveAtKey.push_back(pWatched && pWatched->Id() == event.pid && pWatched->Running());
    keyFileAtKey.push_back(!event.privateKey.empty() && test::IsFile(event.privateKey));
  }
  const CKeySearchEvent* For(DWORD pid) const {
    for (const CKeySearchEvent& e : events)
      if (e.pid == pid)
        return &e;
    return nullptr;
  }
  std::vector<CKeySearchEvent> events;
  std::vector<std::string> order;
  std::vector<bool> aliveAtKey, keyFileAtKey;
  std::vector<std::string> keyRows; // the paths of the key rows the window would make
  std::vector<EResultCode> keyRowCodes;
  const CStandIn* watched = nullptr;
};

// Decrypts the stand-in's encrypted file with a private key file, as a victim would: the
// AES key unwrapped with the key, then the data; the original's bytes, or "" when it fails.
std::string DecryptWithKeyFile(const std::string& dkyPath, const std::string& encryptedPath) {
  const std::vector<uint8_t> blob = ReadBytes(dkyPath), file = ReadBytes(encryptedPath);
  if (blob.size() != 1172 || file.size() < 8 + 4 + 256 + 4 + 8 + 16 || std::memcmp(file.data(), "WANACRY!", 8) != 0)
    return {};
  HCRYPTPROV hProv = 0;
  if (!::CryptAcquireContextW(&hProv, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
    return {};
  std::string plain;
  HCRYPTKEY hRsa = 0, hAes = 0;
  uint8_t wrapped[256];
  std::memcpy(wrapped, file.data() + 12, 256);
  DWORD n = 256;
  struct {
    BLOBHEADER header;
    DWORD cb;
    BYTE key[16];
  } aes{};
  const uint32_t size = file[8 + 4 + 256 + 4] | (file[8 + 4 + 256 + 5] << 8);
  std::vector<uint8_t> data(file.begin() + 8 + 4 + 256 + 4 + 8, file.end());
  DWORD cbData = static_cast<DWORD>(data.size());
  const BYTE iv[16] = {};
  if (::CryptImportKey(hProv, blob.data(), 1172, 0, 0, &hRsa) && ::CryptDecrypt(hRsa, 0, TRUE, 0, wrapped, &n) &&
      n == 16) {
    aes.header = {PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, CALG_AES_128};
    aes.cb = 16;
    std::memcpy(aes.key, wrapped, 16);
    if (::CryptImportKey(hProv, reinterpret_cast<const BYTE*>(&aes), sizeof(aes), 0, 0, &hAes) &&
        ::CryptSetKeyParam(hAes, KP_IV, iv, 0) && ::CryptDecrypt(hAes, 0, FALSE, 0, data.data(), &cbData) &&
        size <= cbData)
      plain.assign(reinterpret_cast<const char*>(data.data()), size);
  }
  if (hAes)
    ::CryptDestroyKey(hAes);
  if (hRsa)
    ::CryptDestroyKey(hRsa);
  ::CryptReleaseContext(hProv, 0);
  return plain;
}

// The access list of a file as SDDL text.
std::string AccessList(const std::string& path) {
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &pSd) != ERROR_SUCCESS)
    return {};
  char* pszText = nullptr;
  std::string text;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(pSd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &pszText,
                                                             nullptr)) {
    text = pszText;
    ::LocalFree(pszText);
  }
  ::LocalFree(pSd);
  return text;
}

// Whether the file system keeps an access list as it was set, to be read back.
bool AccessListsAreKept(const std::string& folder) {
  const std::string probe = folder + "\\acl-probe";
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;BA)(A;;0x1200a9;;;BU)", SDDL_REVISION_1,
                                                              &pSd, nullptr))
    return false;
  SECURITY_ATTRIBUTES sa = {sizeof(sa), pSd, FALSE};
  const bool bMade = ::CreateDirectoryA(probe.c_str(), &sa) != FALSE;
  ::LocalFree(pSd);
  const bool bKept = bMade && AccessList(probe).find("D:P(A;;FA;;;BA)(A;;0x1200a9;;;BU)") != std::string::npos;
  ::RemoveDirectoryA(probe.c_str());
  return bKept;
}

class LiveKeySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState(0);
    g_bWin9x = 0;
  }
  void TearDown() override {
    g_bStop = 0;
    g_nScanMode = 0;
  }
  // A copy of the stand-in (infected or not) at dir\relative.
  std::string Place(const std::string& relative, bool bInfected) {
    const std::string path = dir.Sub(relative);
    for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
      ::CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    const std::string source = systest::ProgramFolder() + (bInfected ? "sk-standin-infected.exe" : "sk-standin.exe");
    EXPECT_TRUE(::CopyFileA(source.c_str(), path.c_str(), FALSE)) << path;
    return path;
  }
  static std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

  test::CTempDir dir;
  CKeyView view;
  CRegistryCleaner registry;
  CScanRun run{view, &registry};
  systest::CRecordingProcessList processList;
  CSystemCleaner cleaner{run, processList};
};

TEST_F(LiveKeySearchTest, CleanRecoversTheKeyBeforeTheProcessIsEndedAndTheKeyDecrypts) {
  const std::string image = Place("work\\tasksche.exe", true);
  const std::string folder = FolderOf(image);
  const std::string encrypted = dir.Sub("work\\report.docx.WNCRY");
  CStandIn standIn(image, "--wncry \"" + encrypted + "\"");
  ASSERT_TRUE(standIn.WaitReady(folder));
  view.watched = &standIn;
  g_nScanMode = 1;
  cleaner.RunMemoryCheck(9);

  const CKeySearchEvent* pEvent = view.For(standIn.Id());
  ASSERT_NE(pEvent, nullptr);
  EXPECT_EQ(pEvent->eResult, EKeySearchResult::kRecovered);
  const std::string dky = folder + "\\00000000.dky";
  EXPECT_EQ(pEvent->privateKey, dky);
  EXPECT_EQ(pEvent->publicKey, folder + "\\00000000.pky");
  EXPECT_EQ(pEvent->image, image);
  EXPECT_GT(pEvent->nBytesSearched, 0u);
  EXPECT_EQ(pEvent->eCheck, EKeyCheck::kUnwrapped);
  EXPECT_EQ(pEvent->checkedFile, encrypted);
  // Found and written while the process still ran; the memory check ended it afterwards.
  ASSERT_EQ(view.aliveAtKey.size(), view.events.size());
  EXPECT_TRUE(view.aliveAtKey[pEvent - view.events.data()]);
  EXPECT_TRUE(view.keyFileAtKey[pEvent - view.events.data()]);
  EXPECT_EQ(standIn.WaitExitCode(), 1u);
  ASSERT_GE(view.order.size(), 3u);
  // Every search and the key's row come before the memory check's first row (other
  // processes the check would end, the system's desktop among them, are searched too).
  const auto firstRow = std::find(view.order.begin(), view.order.end(), "row");
  ASSERT_NE(firstRow, view.order.end());
  EXPECT_EQ(std::count(view.order.begin(), firstRow, "key"), static_cast<std::ptrdiff_t>(view.events.size()))
      << "the search comes before the memory check's rows";
  EXPECT_EQ(std::count(view.order.begin(), firstRow, "key row"), 1);
  EXPECT_EQ(std::count(firstRow, view.order.end(), "key"), 0);
  EXPECT_EQ(view.keyRows, std::vector<std::string>{dky});

  EXPECT_EQ(ReadBytes(dky).size(), 1172u);
  EXPECT_EQ(DecryptWithKeyFile(dky, encrypted), kPlain);
  // Nobody but SYSTEM and the Administrators. Where the file system keeps the list as set,
  // it is exactly that; Wine shows one made from the file's mode bits, without Everyone or
  // Users where the list gave them nothing.
  const std::string acl = AccessList(dky);
  EXPECT_EQ(acl.find(";;;WD)"), std::string::npos) << acl;
  EXPECT_EQ(acl.find(";;;BU)"), std::string::npos) << acl;
  if (AccessListsAreKept(dir.Path())) {
    EXPECT_NE(acl.find("D:P"), std::string::npos) << acl;
    EXPECT_NE(acl.find(";;;SY)"), std::string::npos) << acl;
    EXPECT_NE(acl.find(";;;BA)"), std::string::npos) << acl;
  }
}

TEST_F(LiveKeySearchTest, ScanRecoversTheKeyAndLeavesTheProcessRunning) {
  const std::string image = Place("scan\\@WanaDecryptor@.exe", true);
  CStandIn standIn(image, "");
  ASSERT_TRUE(standIn.WaitReady(FolderOf(image)));
  cleaner.RunMemoryCheck(10);
  const CKeySearchEvent* pEvent = view.For(standIn.Id());
  ASSERT_NE(pEvent, nullptr);
  EXPECT_EQ(pEvent->eResult, EKeySearchResult::kRecovered);
  EXPECT_EQ(pEvent->eCheck, EKeyCheck::kNoEncryptedFile);
  EXPECT_TRUE(standIn.Running());
  EXPECT_EQ(ReadBytes(FolderOf(image) + "\\00000000.dky").size(), 1172u);
  EXPECT_EQ(std::count(view.order.begin(), view.order.end(), "key"), 1) << "one search a memory check, not a pass";
}

// Not infected, nothing of it on the way to be ended: searched because its current folder,
// read from its process parameters (the 32-bit PEB from the 64-bit build), holds the key.
TEST_F(LiveKeySearchTest, AProcessWhoseCurrentFolderHoldsAPublicKeyIsSearched) {
  const std::string image = Place("bin\\helper.exe", false);
  const std::string work = dir.MakeFolder("ProgramData/kdyxqwzl");
  CStandIn standIn(image, "--dir \"" + work + "\"", work);
  ASSERT_TRUE(standIn.WaitReady(work));

  pf::ScopedHandle process(::OpenProcess(recovery::kSearchAccess, FALSE, standIn.Id()));
  ASSERT_TRUE(process);
  recovery::CProcessParameters params;
  ASSERT_TRUE(recovery::ReadProcessParameters(process.get(), params));
  EXPECT_EQ(params.currentFolderW, Wide(work) + L"\\");
  EXPECT_EQ(params.imagePathW, Wide(image));

  cleaner.SearchKeys();
  const CKeySearchEvent* pEvent = view.For(standIn.Id());
  ASSERT_NE(pEvent, nullptr);
  EXPECT_EQ(pEvent->eResult, EKeySearchResult::kRecovered);
  EXPECT_EQ(pEvent->privateKey, work + "\\00000000.dky");
  EXPECT_TRUE(test::IsFile(work + "\\00000000.dky"));
  EXPECT_FALSE(test::IsFile(FolderOf(image) + "\\00000000.dky"));
}

// The worm's folder, named by wd in its key of the 32-bit registry view, holds the public
// key; the infected process runs from elsewhere.
TEST_F(LiveKeySearchTest, ThePublicKeyInTheFolderNamedByWdIsSearchedFor) {
  const std::string work = dir.MakeFolder("ProgramData/wd folder");
  const std::string image = Place("Temp\\tasksche.exe", true);
  HKEY hKey = nullptr;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\WanaCrypt0r", 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
  pf::ScopedKey key(hKey);
  struct CRemoveKey {
    ~CRemoveKey() { ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Software\\WanaCrypt0r", KEY_WOW64_32KEY, 0); }
  } removeKey;
  ASSERT_EQ(::RegSetValueExA(key.get(), "wd", 0, REG_SZ, reinterpret_cast<const BYTE*>(work.c_str()),
                             static_cast<DWORD>(work.size() + 1)),
            ERROR_SUCCESS);
  CStandIn standIn(image, "--dir \"" + work + "\"");
  ASSERT_TRUE(standIn.WaitReady(work));
  EXPECT_FALSE(test::IsFile(FolderOf(image) + "\\00000000.pky"));

  cleaner.SearchKeys();
  const CKeySearchEvent* pEvent = view.For(standIn.Id());
  ASSERT_NE(pEvent, nullptr);
  EXPECT_EQ(pEvent->eResult, EKeySearchResult::kRecovered);
  EXPECT_EQ(pEvent->publicKey, work + "\\00000000.pky");
  EXPECT_EQ(pEvent->privateKey, work + "\\00000000.dky");
}

TEST_F(LiveKeySearchTest, AnExistingKeyFileIsNeverOverwritten) {
  const std::string image = Place("kept\\tasksche.exe", true);
  const std::string folder = FolderOf(image);
  const std::vector<uint8_t> theirs(1172, 0x5A);
  ASSERT_TRUE(WriteBytes(folder + "\\00000000.dky", theirs));
  CStandIn standIn(image, "");
  ASSERT_TRUE(standIn.WaitReady(folder));

  cleaner.SearchKeys();
  const CKeySearchEvent* pFirst = view.For(standIn.Id());
  ASSERT_NE(pFirst, nullptr);
  EXPECT_EQ(pFirst->eResult, EKeySearchResult::kRecovered);
  EXPECT_EQ(ReadBytes(folder + "\\00000000.dky"), theirs) << "the file that was there keeps its bytes";
  EXPECT_EQ(pFirst->privateKey, folder + "\\00000000-1.dky");
  const std::vector<uint8_t> ours = ReadBytes(folder + "\\00000000-1.dky");
  EXPECT_EQ(ours.size(), 1172u);

  // A second search finds the same key: the file that holds it already is the answer, and
  // nothing more is written.
  view.events.clear();
  cleaner.SearchKeys();
  ASSERT_NE(view.For(standIn.Id()), nullptr);
  EXPECT_EQ(view.For(standIn.Id())->privateKey, folder + "\\00000000-1.dky");
  EXPECT_FALSE(test::IsFile(folder + "\\00000000-2.dky"));
  EXPECT_EQ(ReadBytes(folder + "\\00000000-1.dky"), ours);
}

// No name is left for the key file: the key lives only in the process, which the clean
// then leaves running; its row names the process's image. A scan finds it the same way.
TEST_F(LiveKeySearchTest, AKeyNoFileCanHoldKeepsItsProcessRunningThroughTheClean) {
  const std::string image = Place("full\\tasksche.exe", true);
  const std::string folder = FolderOf(image);
  ASSERT_TRUE(::CreateDirectoryA((folder + "\\00000000.dky").c_str(), nullptr));
  for (int n = 1; n < 100; ++n)
    ASSERT_TRUE(::CreateDirectoryA((folder + "\\00000000-" + std::to_string(n) + ".dky").c_str(), nullptr));
  CStandIn standIn(image, "");
  ASSERT_TRUE(standIn.WaitReady(folder));
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    view.events.clear();
    view.keyRows.clear();
    view.keyRowCodes.clear();
    g_nScanMode = mode;
    cleaner.RunMemoryCheck(mode == 1 ? 9 : 1);
    const CKeySearchEvent* pEvent = view.For(standIn.Id());
    ASSERT_NE(pEvent, nullptr);
    EXPECT_EQ(pEvent->eResult, EKeySearchResult::kRecovered);
    EXPECT_TRUE(pEvent->privateKey.empty());
    EXPECT_NE(pEvent->sysError, 0);
    EXPECT_EQ(pEvent->bKeptRunning, mode == 1) << "a scan ends nothing anyway";
    EXPECT_EQ(view.keyRows, std::vector<std::string>{image});
    EXPECT_EQ(view.keyRowCodes, std::vector<EResultCode>{kCodeNotRemoved});
    EXPECT_TRUE(standIn.Running()) << "the only copy of the key is in its memory";
  }
}

TEST_F(LiveKeySearchTest, AProcessThatHoldsNoPrimeIsSearchedAndNotFound) {
  const std::string image = Place("forgot\\tasksche.exe", true);
  CStandIn standIn(image, "--forget");
  ASSERT_TRUE(standIn.WaitReady(FolderOf(image)));
  cleaner.SearchKeys();
  const CKeySearchEvent* pEvent = view.For(standIn.Id());
  ASSERT_NE(pEvent, nullptr);
  EXPECT_EQ(pEvent->eResult, EKeySearchResult::kNotFound);
  EXPECT_GT(pEvent->nBytesSearched, 1u << 20);
  EXPECT_TRUE(pEvent->privateKey.empty());
  EXPECT_FALSE(test::IsFile(FolderOf(image) + "\\00000000.dky"));
}

TEST_F(LiveKeySearchTest, AProcessThatCannotBeOpenedIsReportedAndStillEndedAfterwards) {
  const std::string image = Place("shut\\tasksche.exe", true);
  CStandIn standIn(image, "");
  ASSERT_TRUE(standIn.WaitReady(FolderOf(image)));
  const DWORD pid = standIn.Id();
  DWORD asked = 0;
  cleaner.KeySearch().SetOpenProcess([&](DWORD id) -> HANDLE {
    if (id != pid)
      return ::OpenProcess(recovery::kSearchAccess, FALSE, id);
    asked = id;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  });
  g_nScanMode = 1;
  cleaner.RunMemoryCheck(9);
  EXPECT_EQ(asked, pid);
  const CKeySearchEvent* pEvent = view.For(pid);
  ASSERT_NE(pEvent, nullptr);
  EXPECT_EQ(pEvent->eResult, EKeySearchResult::kNoAccess);
  EXPECT_EQ(pEvent->sysError, ERROR_ACCESS_DENIED);
  EXPECT_EQ(pEvent->nBytesSearched, 0u);
  EXPECT_EQ(standIn.WaitExitCode(), 1u);
  EXPECT_FALSE(test::IsFile(FolderOf(image) + "\\00000000.dky"));
  EXPECT_TRUE(view.keyRows.empty()) << "no key, no key row";
}

// Infected, and nothing to search for: no public key beside it, or one that is no 2048-bit
// public key blob.
TEST_F(LiveKeySearchTest, WithoutAUsablePublicKeyTheInfectedProcessIsReportedAsSuch) {
  const std::string image = Place("odd\\tasksche.exe", true);
  CStandIn standIn(image, "");
  ASSERT_TRUE(standIn.WaitReady(FolderOf(image)));
  const std::string pky = FolderOf(image) + "\\00000000.pky";
  std::vector<uint8_t> cut = ReadBytes(pky);
  cut.resize(275);
  ASSERT_TRUE(WriteBytes(pky, cut));
  cleaner.SearchKeys();
  const CKeySearchEvent* pEvent = view.For(standIn.Id());
  ASSERT_NE(pEvent, nullptr);
  EXPECT_EQ(pEvent->eResult, EKeySearchResult::kNoPublicKey);
  EXPECT_TRUE(pEvent->publicKey.empty());
  EXPECT_FALSE(test::IsFile(FolderOf(image) + "\\00000000.dky"));
}

// Regions that are not committed and readable are left out; a value across the seam of two
// chunks is handed over whole.
TEST(ProcessMemoryTest, OnlyReadablePagesAreReadAndSeamsCarryOver) {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  auto* base = static_cast<uint8_t*>(::VirtualAlloc(nullptr, 4 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  struct CFree {
    void* p;
    ~CFree() { ::VirtualFree(p, 0, MEM_RELEASE); }
  } release{base};
  ASSERT_NE(::VirtualAlloc(base, 4 * page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  const char kSeam[] = "sk-seam-marker-0123456789";
  const char kHidden[] = "sk-hidden-marker-noaccess";
  const char kGuarded[] = "sk-hidden-marker-guarded!";
  std::memcpy(base + page - 10, kSeam, sizeof(kSeam)); // across pages 0 and 1
  std::memcpy(base + 2 * page + 100, kHidden, sizeof(kHidden));
  std::memcpy(base + 3 * page + 100, kGuarded, sizeof(kGuarded));
  DWORD old = 0;
  ASSERT_TRUE(::VirtualProtect(base + 2 * page, page, PAGE_NOACCESS, &old));
  ASSERT_TRUE(::VirtualProtect(base + 3 * page, page, PAGE_READWRITE | PAGE_GUARD, &old));

  int seam = 0, hidden = 0, guarded = 0;
  const uint64_t start = reinterpret_cast<uintptr_t>(base);
  recovery::CMemoryWalkStats stats;
  auto count = [](const uint8_t* data, std::size_t size, const char* text, std::size_t n) {
    int found = 0;
    for (std::size_t i = 0; i + n <= size; ++i)
      found += std::memcmp(data + i, text, n) == 0;
    return found;
  };
  recovery::WalkReadableMemory(
      ::GetCurrentProcess(), page, 127,
      [&](const uint8_t* data, std::size_t size, uint64_t address) {
        if (address + size > start && address < start + 4 * page) {
          seam += count(data, size, kSeam, sizeof(kSeam) - 1);
          hidden += count(data, size, kHidden, sizeof(kHidden) - 1);
          guarded += count(data, size, kGuarded, sizeof(kGuarded) - 1);
        }
        return true;
      },
      stats);
  // The markers' own copies in this program's constant data are read too: they are counted
  // only inside the test's pages.
  EXPECT_EQ(seam, 1);
  EXPECT_EQ(hidden, 0);
  EXPECT_EQ(guarded, 0);
  EXPECT_GT(stats.nRegions, 0u);
}

} // namespace
} // namespace sk
