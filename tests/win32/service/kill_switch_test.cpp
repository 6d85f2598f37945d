// The kill-switch logic: the mutex's access list and label read back from the object, the
// logic object's loop, controls and setup words, the debug texts, and the start command.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <mutex>
#include <thread>
#include <vector>

#include "service/framework/service.h"
#include "service/immunize/kill_switch.h"
#include "service/immunize/status.h"
#include "service/strings/xstring.h"
#include "tests/win32/service/svc_test_util.h"

namespace {

using svctest::DebugTextRecorder;
using svctest::UniqueName;

std::wstring SidText(PSID sid) {
  LPWSTR psz = nullptr;
  if (!::ConvertSidToStringSidW(sid, &psz))
    return L"?";
  std::wstring s(psz);
  ::LocalFree(psz);
  return s;
}

struct AceInfo {
  BYTE type;
  DWORD mask;
  std::wstring sid;
};

std::vector<AceInfo> ReadAces(HANDLE h, SECURITY_INFORMATION what) {
  std::vector<AceInfo> aces;
  DWORD cb = 0;
  ::GetKernelObjectSecurity(h, what, nullptr, 0, &cb);
  std::vector<BYTE> buf(cb ? cb : 1);
  if (!::GetKernelObjectSecurity(h, what, buf.data(), cb, &cb))
    return aces;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  const BOOL ok = what == DACL_SECURITY_INFORMATION
                      ? ::GetSecurityDescriptorDacl(buf.data(), &present, &acl, &defaulted)
                      : ::GetSecurityDescriptorSacl(buf.data(), &present, &acl, &defaulted);
  if (!ok || !present || !acl)
    return aces;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(acl, i, reinterpret_cast<void**>(&ace)))
      continue;
    if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* a = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
      aces.push_back({ace->AceType, a->Mask, SidText(&a->SidStart)});
    } else if (ace->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
      auto* a = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
      aces.push_back({ace->AceType, a->Mask, SidText(&a->SidStart)});
    } else {
      aces.push_back({ace->AceType, 0, L""});
    }
  }
  return aces;
}

void ExpectLowLabel(HANDLE h) {
  const auto label = ReadAces(h, LABEL_SECURITY_INFORMATION);
  ASSERT_EQ(label.size(), 1u);
  EXPECT_EQ(label[0].type, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  EXPECT_EQ(label[0].mask, static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
  EXPECT_EQ(label[0].sid, L"S-1-16-4096") << "low integrity";
}

// Generic rights may be kept as given or mapped to the mutex's own rights.
bool IsFullMutexAccess(DWORD mask) { return mask == GENERIC_ALL || mask == MUTEX_ALL_ACCESS; }

TEST(KillSwitchMutex, AccessListGrantsEveryoneOnlySynchronizeAndLabelIsLow) {
  const std::wstring name = L"Global\\" + UniqueName(L"SkKillSwitch");
  pf::ScopedHandle h(CreateKillSwitchMutexW(name.c_str()));
  ASSERT_TRUE(h.valid());
  const auto dacl = ReadAces(h.get(), DACL_SECURITY_INFORMATION);
  ASSERT_EQ(dacl.size(), 3u);
  EXPECT_EQ(dacl[0].sid, L"S-1-5-18");
  EXPECT_TRUE(IsFullMutexAccess(dacl[0].mask)) << std::hex << dacl[0].mask;
  EXPECT_EQ(dacl[1].sid, L"S-1-5-32-544");
  EXPECT_TRUE(IsFullMutexAccess(dacl[1].mask)) << std::hex << dacl[1].mask;
  EXPECT_EQ(dacl[2].sid, L"S-1-1-0");
  EXPECT_EQ(dacl[2].mask, static_cast<DWORD>(SYNCHRONIZE));
  for (const auto& ace : dacl)
    EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);
  ExpectLowLabel(h.get());

  pf::ScopedHandle opened(::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
  EXPECT_TRUE(opened.valid()) << "a waiter finds the mutex by name";
}

// Where the label does not convert (systems without integrity labels), the access list
// still applies; where nothing converts, there is no descriptor.
TEST(KillSwitchMutex, DescriptorKeepsTheAccessListWhenTheLabelDoesNotConvert) {
  struct Case {
    const wchar_t* label;
    bool bLabel;
  } cases[] = {{kLowIntegrityLabel, true}, {L"S:(ZZ;;NW;;;LW)", false}};
  for (const auto& c : cases) {
    const pf::ScopedLocal sd = MakeKillSwitchDescriptor(kKillSwitchMutexAccess, c.label);
    ASSERT_NE(sd.get(), nullptr) << c.bLabel;
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(sd.get(), &present, &acl, &defaulted));
    ASSERT_TRUE(present && acl);
    EXPECT_EQ(acl->AceCount, 3u) << c.bLabel;
    acl = nullptr;
    present = FALSE;
    ASSERT_TRUE(::GetSecurityDescriptorSacl(sd.get(), &present, &acl, &defaulted));
    EXPECT_EQ(present && acl && acl->AceCount == 1, c.bLabel);
  }
  EXPECT_EQ(MakeKillSwitchDescriptor(L"D:(ZZ;;GA;;;SY)", L"S:(ZZ;;NW;;;LW)").get(), nullptr);
}

TEST(KillSwitchMutex, ExistingMutexYieldsAHandleAndGetsTheLabel) {
  const std::wstring name = L"Global\\" + UniqueName(L"SkKillSwitch");
  pf::ScopedHandle first(::CreateMutexW(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(first.valid());
  EXPECT_TRUE(ReadAces(first.get(), LABEL_SECURITY_INFORMATION).empty());
  pf::ScopedHandle second(CreateKillSwitchMutexW(name.c_str()));
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ExpectLowLabel(first.get());
  // Someone else's mutex gets the access list too, so that every waiter may open it.
  const auto dacl = ReadAces(first.get(), DACL_SECURITY_INFORMATION);
  ASSERT_EQ(dacl.size(), 3u);
  EXPECT_EQ(dacl[2].sid, L"S-1-1-0");
  EXPECT_EQ(dacl[2].mask, static_cast<DWORD>(SYNCHRONIZE));
  DWORD error = 99;
  pf::ScopedHandle third(CreateKillSwitchMutexW(name.c_str(), &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST(KillSwitchMutex, NameTakenByAnotherKindOfObjectFails) {
  const std::wstring name = L"Global\\" + UniqueName(L"SkKillSwitch");
  pf::ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(event.valid());
  EXPECT_EQ(CreateKillSwitchMutexW(name.c_str()), nullptr);
}

TEST(LowIntegrityLabel, AppliedToAnyKernelObjectAndRefusedForABadHandle) {
  pf::ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.valid());
  EXPECT_EQ(SetLowIntegrityLabel(event.get()), 1);
  ExpectLowLabel(event.get());
  EXPECT_EQ(SetLowIntegrityLabel(nullptr), 0);
}

// Runs the logic's Run on a thread of its own and hands back its result.
class LogicRun {
 public:
  explicit LogicRun(CTestSvc& logic)
      : m_logic(logic), m_thread([this] {
          m_nResult = m_logic.Run();
          m_bDone = true;
        }) {}
  ~LogicRun() {
    if (!m_thread.joinable())
      return;
    ServiceControlRecord rec{SERVICE_CONTROL_STOP, 0, nullptr}; // a failed check must not hang the suite
    m_logic.OnEvent(EVT_SERVICE, &rec, sizeof(rec));
    m_thread.join();
  }
  bool WaitDone(DWORD ms = 10000) {
    return svctest::WaitUntil([this] { return m_bDone.load(); }, ms);
  }
  int Result() {
    m_thread.join();
    return m_nResult;
  }

 private:
  CTestSvc& m_logic;
  std::atomic<bool> m_bDone{false};
  int m_nResult = -1;
  std::thread m_thread;
};

void SendControl(IBase& target, DWORD control, int expected) {
  ServiceControlRecord rec{control, 0, nullptr};
  EXPECT_EQ(target.OnEvent(EVT_SERVICE, &rec, sizeof(rec)), expected) << "control " << control;
}

TEST(TestSvcRun, HoldsTheMutexThroughPauseAndContinueAndLetsGoOnStop) {
  DebugTextRecorder texts;
  const std::wstring name = L"Global\\" + UniqueName(L"SkKillSwitch");
  CTestSvc logic;
  logic.SetMutexName(name.c_str());
  LogicRun run(logic);
  ASSERT_TRUE(svctest::WaitUntil([&] { return svctest::MutexExists(name.c_str()); }));
  SendControl(logic, SERVICE_CONTROL_PAUSE, 0);
  SendControl(logic, SERVICE_CONTROL_CONTINUE, 0);
  SendControl(logic, SERVICE_CONTROL_INTERROGATE, 0);
  ::Sleep(250);
  EXPECT_TRUE(svctest::MutexExists(name.c_str()));
  EXPECT_TRUE(logic.IsRunning());
  EXPECT_FALSE(texts.Saw(kTextStop));

  SendControl(logic, SERVICE_CONTROL_STOP, 0);
  EXPECT_FALSE(logic.IsRunning());
  ASSERT_TRUE(run.WaitDone());
  EXPECT_EQ(run.Result(), 1);
  EXPECT_FALSE(svctest::MutexExists(name.c_str())) << "closing the only handle destroys the mutex";
  const auto seen = texts.Texts();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], kTextStartOk);
  EXPECT_EQ(seen[1], kTextStop);
}

TEST(TestSvcRun, StopBeforeTheLoopEndsRunAtOnce) {
  DebugTextRecorder texts;
  const std::wstring name = L"Global\\" + UniqueName(L"SkKillSwitch");
  CTestSvc logic;
  logic.SetMutexName(name.c_str());
  SendControl(logic, SERVICE_CONTROL_STOP, 0);
  EXPECT_EQ(logic.Run(), 1);
  EXPECT_FALSE(svctest::MutexExists(name.c_str()));
  EXPECT_EQ(texts.Texts(), (std::vector<std::wstring>{kTextStop, kTextStartOk}));
}

TEST(TestSvcRun, MutexAlreadyHeldElsewhereStillStartsOk) {
  DebugTextRecorder texts;
  const std::wstring name = L"Global\\" + UniqueName(L"SkKillSwitch");
  pf::ScopedHandle other(::CreateMutexW(nullptr, TRUE, name.c_str()));
  ASSERT_TRUE(other.valid());
  CTestSvc logic;
  logic.SetMutexName(name.c_str());
  LogicRun run(logic);
  ASSERT_TRUE(svctest::WaitUntil([&] { return logic.HoldsMutex(); }));
  EXPECT_TRUE(texts.Saw(kTextStartOk));
  // The other holder lets go: the name lives on through the logic's own handle alone.
  other.reset();
  EXPECT_TRUE(svctest::MutexExists(name.c_str())) << "the logic keeps a handle of its own";
  SendControl(logic, SERVICE_CONTROL_STOP, 0);
  ASSERT_TRUE(run.WaitDone());
  EXPECT_EQ(run.Result(), 1);
  EXPECT_FALSE(svctest::MutexExists(name.c_str())) << "its handle was the last one";
}

TEST(TestSvcRun, MutexThatCannotBeCreatedReportsFailureAndRunsAllTheSame) {
  DebugTextRecorder texts;
  const std::wstring name = L"Global\\" + UniqueName(L"SkKillSwitch");
  pf::ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  CTestSvc logic;
  logic.SetMutexName(name.c_str());
  LogicRun run(logic);
  ASSERT_TRUE(svctest::WaitUntil([&] { return texts.Saw(kTextStartFailed); }));
  EXPECT_FALSE(run.WaitDone(300)) << "the loop runs although nothing is held";
  SendControl(logic, SERVICE_CONTROL_STOP, 0);
  ASSERT_TRUE(run.WaitDone());
  EXPECT_EQ(run.Result(), 1);
  EXPECT_FALSE(texts.Saw(kTextStartOk));
}

// The logic's owner: records the error words it is sent.
class COwnerRecorder : public CAutoImpl<COwnerRecorder, CBaseImpl<IBase>> {
 public:
  int OnEvent(DWORD dwCode, void* pData, DWORD cbData) override {
    if (dwCode == EVT_SERVICE_ERROR && cbData == sizeof(DWORD)) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_words.push_back(*static_cast<const DWORD*>(pData));
    }
    return 0;
  }
  std::vector<DWORD> Words() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_words;
  }

 private:
  std::mutex m_lock;
  std::vector<DWORD> m_words;
};

TEST(TestSvcRun, ATakenNameIsTriedAgainUntilItIsHeld) {
  DebugTextRecorder texts;
  const std::wstring name = L"Global\\" + UniqueName(L"SkKillSwitch");
  pf::ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(event.valid());
  COwnerRecorder owner;
  CTestSvc logic;
  logic.SetOwner(&owner);
  logic.SetMutexName(name.c_str());
  LogicRun run(logic);
  const std::wstring detail = StartFailedDetail(name.c_str(), ERROR_INVALID_HANDLE).GetW();
  // Said at every attempt, and told to the owner once.
  ASSERT_TRUE(svctest::WaitUntil([&] {
    int n = 0;
    for (const auto& t : texts.Texts())
      n += t == detail;
    return n >= 2;
  }));
  EXPECT_FALSE(logic.HoldsMutex());
  EXPECT_EQ(owner.Words(), std::vector<DWORD>{ERROR_INVALID_HANDLE});
  event.reset();
  ASSERT_TRUE(svctest::WaitUntil([&] { return logic.HoldsMutex(); }));
  EXPECT_TRUE(svctest::MutexExists(name.c_str()));
  EXPECT_TRUE(texts.Saw(kTextStartOk));
  EXPECT_EQ(owner.Words(), (std::vector<DWORD>{ERROR_INVALID_HANDLE, 0}));
  SendControl(logic, SERVICE_CONTROL_STOP, 0);
  ASSERT_TRUE(run.WaitDone());
  EXPECT_FALSE(logic.HoldsMutex());
  EXPECT_FALSE(svctest::MutexExists(name.c_str()));
}

TEST(MutexStatus, ProbeTellsTheKindOfObjectUnderTheName) {
  const std::wstring base = L"Global\\" + UniqueName(L"SkProbe");
  pf::ScopedHandle mutex(::CreateMutexW(nullptr, TRUE, (base + L"m").c_str()));
  pf::ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, (base + L"e").c_str()));
  ASSERT_TRUE(mutex && event);
  const struct {
    std::wstring name;
    EMutexObject object;
  } rows[] = {{base + L"m", EMutexObject::kMutex},
              {base + L"e", EMutexObject::kOtherObject},
              {base + L"x", EMutexObject::kAbsent}};
  for (const auto& r : rows) {
    DWORD error = 0;
    EXPECT_EQ(ProbeMutexW(r.name.c_str(), error), r.object) << testing::PrintToString(r.name) << " " << error;
  }
}

TEST(MutexStatus, HeldOnlyWhenTheRunningServiceSaysSoAndAMutexIsThere) {
  using O = EMutexObject;
  using H = EHoldState;
  const auto service = [](bool bExists, DWORD state, DWORD exitCode = 0, DWORD specific = 0) {
    CServiceState s;
    s.bExists = bExists;
    s.dwState = state;
    s.dwWin32ExitCode = exitCode;
    s.dwServiceSpecificExitCode = specific;
    return s;
  };
  const struct {
    bool bQueried;
    CServiceState service;
    EMutexObject object;
    EHoldState state;
    const wchar_t* says;
  } rows[] = {
      {true, service(true, SERVICE_RUNNING), O::kMutex, H::kHeldByService, L"held by the service"},
      {true, service(true, SERVICE_PAUSED), O::kMutex, H::kHeldByService, L"held by the service"},
      {true, service(true, SERVICE_RUNNING), O::kClosedMutex, H::kHeldByService, L"held by the service"},
      {true, service(true, SERVICE_RUNNING), O::kAbsent, H::kNotHeld, L"no object"},
      {true, service(true, SERVICE_RUNNING, ERROR_SERVICE_SPECIFIC_ERROR, ERROR_INVALID_HANDLE), O::kOtherObject,
       H::kNotHeld, L"(error 6); another kind of object"},
      {true, service(true, SERVICE_RUNNING, ERROR_SERVICE_SPECIFIC_ERROR, ERROR_ACCESS_DENIED), O::kClosedMutex,
       H::kNotHeld, L"cannot hold it (error 5)"},
      // Another program holds it: the name alone says nothing of who.
      {true, service(true, SERVICE_STOPPED), O::kMutex, H::kNotHeld, L"not running; a mutex of that name exists"},
      {true, service(false, 0), O::kMutex, H::kNotHeld, L"not installed"},
      {false, service(false, 0), O::kMutex, H::kError, L"cannot be asked"},
  };
  for (const auto& r : rows) {
    std::wstring text;
    EXPECT_EQ(JudgeHold(r.bQueried, r.service, r.object, text), r.state) << testing::PrintToString(text);
    EXPECT_NE(text.find(r.says), std::wstring::npos) << testing::PrintToString(text);
  }
}

int g_nStarts = 0;
int CountStart() {
  ++g_nStarts;
  return 1;
}

TEST(TestSvcEvents, OnlyASuccessfulInstallationStartsTheService) {
  struct Row {
    DWORD word;
    int starts;
  } rows[] = {{0x11, 1}, {0x10, 0}, {0x20, 0}, {0x21, 0}, {0x01, 0}};
  for (const Row& r : rows) {
    CTestSvc logic;
    logic.SetStartRunner(CountStart);
    g_nStarts = 0;
    DWORD word = r.word;
    EXPECT_EQ(logic.OnEvent(EVT_SERVICE, &word, sizeof(word)), EVENT_NOT_HANDLED) << std::hex << r.word;
    EXPECT_EQ(g_nStarts, r.starts) << std::hex << r.word;
    EXPECT_TRUE(logic.IsRunning());
  }
}

TEST(TestSvcEvents, ForeignEventCodeIsNotHandled) {
  CTestSvc logic;
  ServiceControlRecord rec{SERVICE_CONTROL_STOP, 0, nullptr};
  EXPECT_EQ(logic.OnEvent(EVT_SERVICE + 1, &rec, sizeof(rec)), EVENT_NOT_HANDLED);
  EXPECT_TRUE(logic.IsRunning());
}

TEST(TestSvcCreation, CreateInstanceMakesARunningHeapObject) {
  CTestSvc factory;
  IBase* p = factory.CreateInstance();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->GetFlags() & BF_HEAP);
  EXPECT_TRUE(static_cast<CTestSvc*>(p)->IsRunning());
  EXPECT_EQ(p->Release(), RELEASE_DELETED);
}

TEST(StartCommand, NetIsTakenFromTheSystemFolderByFullPath) {
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  const CxString line = StartCommandLine();
  EXPECT_STREQ(line.GetW(), (L"\"" + std::wstring(system) + L"\\net.exe\" start PelmoraSvc").c_str());
  EXPECT_NE(::GetFileAttributesW((std::wstring(system) + L"\\net.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(RunCommandLineTest, StartsAProgramWithoutWaitingAndReportsFailure) {
  const std::wstring marker = UniqueName(L"SkRunMarker");
  wchar_t system[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  // The started program is not waited for: the file it writes shows that it ran.
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring file = std::wstring(temp) + marker + L".txt";
  const std::wstring line = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c echo x> \"" + file + L"\"";
  EXPECT_EQ(RunCommandLine(line.c_str()), 1);
  EXPECT_TRUE(svctest::WaitUntil([&] { return ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES; }));
  ::DeleteFileW(file.c_str());
  EXPECT_EQ(RunCommandLine(L"sk-no-such-program-here.exe"), 0);
  EXPECT_EQ(RunCommandLine(nullptr), 0);
}

} // namespace
