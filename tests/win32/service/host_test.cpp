// The service host: the command-line protocol, Init, Run in its configurations, the control
// events and status, and ServiceMain with both dispatch forms under the real service manager.
#include <gtest/gtest.h>

#include <vector>

#include "service/framework/service.h"
#include "service/immunize/command.h"
#include "tests/win32/service/svc_probe_util.h"

namespace {

using svctest::CHostProbe;

class CRecorder : public CAutoImpl<CRecorder, CBaseImpl<IBase>> {
 public:
  CRecorder() { m_hStop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~CRecorder() { ::CloseHandle(m_hStop); }
  int Run() override {
    ++m_nRuns;
    m_dwRunThread = ::GetCurrentThreadId();
    if (m_bWaitForStop)
      ::WaitForSingleObject(m_hStop, 10000);
    return m_nRunResult;
  }
  int OnEvent(DWORD dwCode, void* pData, DWORD cbData) override {
    m_codes.push_back(dwCode);
    if (cbData == sizeof(DWORD)) {
      m_words.push_back(*static_cast<DWORD*>(pData));
      return EVENT_NOT_HANDLED;
    }
    const auto* rec = static_cast<ServiceControlRecord*>(pData);
    m_controls.push_back(rec->dwControl);
    m_dwEventThread = ::GetCurrentThreadId();
    if (m_pHost)
      m_statesSeen.push_back(m_pHost->m_status.dwCurrentState);
    if (rec->dwControl == SERVICE_CONTROL_STOP)
      ::SetEvent(m_hStop);
    return 0;
  }
  CHostProbe* m_pHost = nullptr;
  HANDLE m_hStop;
  bool m_bWaitForStop = false;
  int m_nRunResult = 1;
  int m_nRuns = 0;
  DWORD m_dwRunThread = 0, m_dwEventThread = 0;
  std::vector<DWORD> m_codes, m_words, m_controls, m_statesSeen;
};

class CSetupHost : public CHostProbe {
 public:
  int Install() override {
    ++m_nInstalls;
    return m_nInstallResult;
  }
  int Uninstall() override {
    ++m_nUninstalls;
    return m_nUninstallResult;
  }
  int m_nInstalls = 0, m_nUninstalls = 0, m_nInstallResult = 1, m_nUninstallResult = 1;
};

TEST(HostDefaults, FieldsAndGlobalPointer) {
  CHostProbe host;
  EXPECT_EQ(g_pService, &host);
  EXPECT_EQ(host.GetStartType(), static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(host.GetServiceType(), static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(host.GetControlsAccepted(), 3u);
  EXPECT_EQ(host.GetSafeBoot(), 0u) << "Safe Mode registration is off by default";
  EXPECT_EQ(host.GetThreadedDispatch(), 0u);
  EXPECT_EQ(host.IsServiceMode(), 0);
  EXPECT_EQ(host.m_hStatus, nullptr);
  EXPECT_EQ(host.m_thread.GetDelegate(), &host);
  host.SetNamesW(L"n", nullptr, L"d");
  host.SetNamesW(nullptr, L"x", nullptr);
  EXPECT_STREQ(host.m_strName.GetW(), L"n");
  EXPECT_STREQ(host.m_strDescription.GetW(), L"d");
  host.SetBinaryPathA("C:\\a.exe");
  host.SetBinaryPathW(nullptr);
  EXPECT_STREQ(host.m_strBinaryPath.GetW(), L"C:\\a.exe");
}

TEST(HostCommandLine, FirstRecognisedWholeWordDecidesInAnyCase) {
  struct Row {
    const wchar_t* line;
    int init;
    int installs, uninstalls, serviceMode;
    std::vector<DWORD> words;
  } rows[] = {
      {L"x.exe -i", 0, 1, 0, 0, {0x11}},
      {L"x.exe -I", 0, 1, 0, 0, {0x11}},
      {L"x.exe -u", 0, 0, 1, 0, {0x21}},
      {L"x.exe -U -i", 0, 0, 1, 0, {0x21}},
      {L"x.exe -service", 1, 0, 0, 1, {}},
      {L"x.exe -SerVice", 1, 0, 0, 1, {}},
      {L"x.exe -service -i", 1, 0, 0, 1, {}},
      {L"x.exe /i", 1, 0, 0, 0, {}},
      {L"x.exe -install", 1, 0, 0, 0, {}},
      {L"x.exe -ii -services", 1, 0, 0, 0, {}},
      {L"x.exe", 1, 0, 0, 0, {}},
      {L"x.exe foo -i", 0, 1, 0, 0, {0x11}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.line);
    CRecorder logic;
    CSetupHost host;
    host.SetDelegate(&logic);
    host.SetCommandLineW(r.line);
    EXPECT_EQ(host.Init(), r.init);
    EXPECT_EQ(host.m_nInstalls, r.installs);
    EXPECT_EQ(host.m_nUninstalls, r.uninstalls);
    EXPECT_EQ(host.IsServiceMode(), r.serviceMode);
    EXPECT_EQ(logic.m_words, r.words);
    EXPECT_EQ(logic.m_nRuns, 0);
  }
}

TEST(ProgramCommandLine, EveryArgumentMustBeKnownTheFirstDecides) {
  using C = ECommand;
  const struct {
    std::vector<const wchar_t*> args;
    ECommand command;
  } rows[] = {
      {{}, C::kForeground},
      {{L"-i"}, C::kInstall},
      {{L"-I"}, C::kInstall},
      {{L"-u", L"-i"}, C::kUninstall},
      {{L"-SerVice", L"-i"}, C::kService},
      {{L"-status"}, C::kStatus},
      {{L"-STATUS", L"-u"}, C::kStatus},
      {{L"-h"}, C::kHelp},
      {{L"-?"}, C::kHelp},
      {{L"/?"}, C::kHelp},
      {{L"--help"}, C::kHelp},
      {{L"/i"}, C::kUsageError},
      {{L"-install"}, C::kUsageError},
      {{L"-i", L"extra"}, C::kUsageError},
      {{L"foo", L"-i"}, C::kUsageError},
      {{L""}, C::kUsageError},
  };
  for (const auto& r : rows) {
    std::vector<LPCWSTR> argv{L"PelmoraSvc.exe"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    EXPECT_EQ(ParseCommand(static_cast<int>(argv.size()), argv.data()), r.command)
        << (r.args.empty() ? "(none)" : testing::PrintToString(std::wstring(r.args[0])));
  }
}

TEST(HostCommandLine, FailedSetupIsReportedWithoutTheSuccessBit) {
  CRecorder logic;
  CSetupHost host;
  host.SetDelegate(&logic);
  host.m_nInstallResult = 0;
  host.SetCommandLineW(L"x.exe -i");
  EXPECT_EQ(host.Init(), 0);
  EXPECT_EQ(logic.m_words, std::vector<DWORD>{0x10});
  EXPECT_EQ(logic.m_codes, std::vector<DWORD>{EVT_SERVICE});
}

TEST(HostInit, RunsOnceAndFindsThePlatform) {
  CSetupHost host;
  host.SetCommandLineW(L"x.exe");
  EXPECT_EQ(host.Init(), 1);
  EXPECT_TRUE(host.GetFlags() & BF_INITIALIZED);
  EXPECT_EQ(host.m_bNT, 1u);
  EXPECT_NE(host.m_pfnRegisterServiceCtrlHandlerExW, nullptr);
  host.SetCommandLineW(L"x.exe -i");
  EXPECT_EQ(host.Init(), 1) << "a second Init does not read the command line again";
  EXPECT_EQ(host.m_nInstalls, 0);
}

TEST(HostEvents, ControlsReachTheDelegateFirstAndSetTheState) {
  struct Row {
    DWORD control;
    bool handled;
    DWORD state;
  } rows[] = {
      {SERVICE_CONTROL_STOP, true, SERVICE_STOP_PENDING},
      {SERVICE_CONTROL_PAUSE, true, SERVICE_PAUSED},
      {SERVICE_CONTROL_CONTINUE, true, SERVICE_RUNNING},
      {SERVICE_CONTROL_INTERROGATE, false, 0x99},
      {200, false, 0x99},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.control);
    CRecorder logic;
    CHostProbe host;
    logic.m_pHost = &host;
    host.SetDelegate(&logic);
    host.m_status.dwCurrentState = 0x99;
    host.m_status.dwCheckPoint = 5;
    host.m_status.dwWin32ExitCode = 7;
    ServiceControlRecord rec{r.control, 0, nullptr};
    const int result = host.OnEvent(EVT_SERVICE, &rec, sizeof(rec));
    if (r.handled) {
      EXPECT_NE(result, 0);
      EXPECT_NE(result, EVENT_NOT_HANDLED);
    } else {
      EXPECT_EQ(result, EVENT_NOT_HANDLED);
    }
    EXPECT_EQ(logic.m_controls, std::vector<DWORD>{r.control});
    EXPECT_EQ(logic.m_statesSeen, std::vector<DWORD>{0x99}) << "the logic sees the control before any state";
    EXPECT_EQ(host.m_status.dwCurrentState, r.state);
    EXPECT_EQ(host.m_status.dwCheckPoint, 6u) << "also when not handled";
    EXPECT_EQ(host.m_status.dwWaitHint, 30000u);
    EXPECT_EQ(host.m_status.dwWin32ExitCode, 0u);
    if (r.control == SERVICE_CONTROL_STOP) {
      EXPECT_EQ(host.m_status.dwControlsAccepted, 0u) << "a stopping service takes no further control";
    }
  }
}

TEST(HostEvents, TheLogicsErrorIsInTheStatusWhileTheServiceRuns) {
  CRecorder logic;
  CHostProbe host;
  host.SetDelegate(&logic);
  host.m_status.dwCurrentState = SERVICE_RUNNING;
  const auto send = [&](DWORD word) { return host.OnEvent(EVT_SERVICE_ERROR, &word, sizeof(word)); };
  const auto control = [&](DWORD code) {
    ServiceControlRecord rec{code, 0, nullptr};
    host.OnEvent(EVT_SERVICE, &rec, sizeof(rec));
  };
  EXPECT_EQ(send(ERROR_INVALID_HANDLE), 0) << "kept until the service has a status to report";
  EXPECT_TRUE(logic.m_codes.empty()) << "the logic's own event is not passed back to it";
  const struct {
    DWORD control;
    DWORD exitCode, specific;
  } rows[] = {
      {SERVICE_CONTROL_PAUSE, ERROR_SERVICE_SPECIFIC_ERROR, ERROR_INVALID_HANDLE},
      {SERVICE_CONTROL_CONTINUE, ERROR_SERVICE_SPECIFIC_ERROR, ERROR_INVALID_HANDLE},
      {SERVICE_CONTROL_STOP, 0, 0}, // a stop is a clean end
  };
  for (const auto& r : rows) {
    control(r.control);
    EXPECT_EQ(host.m_status.dwWin32ExitCode, r.exitCode) << r.control;
    EXPECT_EQ(host.m_status.dwServiceSpecificExitCode, r.specific) << r.control;
  }
  host.m_status.dwCurrentState = SERVICE_RUNNING;
  send(0);
  control(SERVICE_CONTROL_PAUSE);
  EXPECT_EQ(host.m_status.dwWin32ExitCode, 0u);
  EXPECT_EQ(host.m_status.dwServiceSpecificExitCode, 0u);
}

TEST(HostEvents, ForeignCodeOrSizeIsNotHandledAndNotPassedOn) {
  CRecorder logic;
  CHostProbe host;
  host.SetDelegate(&logic);
  ServiceControlRecord rec{SERVICE_CONTROL_STOP, 0, nullptr};
  EXPECT_EQ(host.OnEvent(EVT_SERVICE + 1, &rec, sizeof(rec)), EVENT_NOT_HANDLED);
  DWORD word = 0x11;
  EXPECT_EQ(host.OnEvent(EVT_SERVICE, &word, sizeof(word)), EVENT_NOT_HANDLED);
  EXPECT_TRUE(logic.m_codes.empty());
  EXPECT_EQ(host.m_status.dwCheckPoint, 0u);
}

TEST(HostEvents, HandlersRouteToTheHost) {
  CRecorder logic;
  CHostProbe host;
  host.SetDelegate(&logic);
  CNTService::Handler(SERVICE_CONTROL_PAUSE);
  int data = 0;
  EXPECT_EQ(CNTService::HandlerEx(SERVICE_CONTROL_INTERROGATE, 3, &data, &host), static_cast<DWORD>(EVENT_NOT_HANDLED));
  EXPECT_EQ(logic.m_controls, (std::vector<DWORD>{SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_INTERROGATE}));
  EXPECT_EQ(host.m_status.dwCurrentState, static_cast<DWORD>(SERVICE_PAUSED));
}

TEST(HostStatus, ReportStatusLeavesTheStoredStatusAndShutdownNeedsAHandle) {
  CHostProbe host;
  host.m_status.dwCurrentState = SERVICE_RUNNING;
  host.m_status.dwCheckPoint = 3;
  EXPECT_EQ(host.ReportStatus(SERVICE_STOPPED, 1, 9), 0) << "no status handle";
  EXPECT_EQ(host.m_status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(host.m_status.dwCheckPoint, 3u);
  host.m_bNT = 1;
  host.m_bServiceMode = 1;
  host.Shutdown();
  EXPECT_EQ(host.m_status.dwCheckPoint, 3u);
}

TEST(HostRun, ForegroundRunsTheLogicOnTheCallingThread) {
  CRecorder logic;
  logic.m_nRunResult = 7;
  CHostProbe host;
  host.SetDelegate(&logic);
  host.SetCommandLineW(L"x.exe");
  ASSERT_EQ(host.Init(), 1);
  EXPECT_EQ(host.Run(), 7);
  EXPECT_EQ(logic.m_nRuns, 1);
  EXPECT_EQ(logic.m_dwRunThread, ::GetCurrentThreadId());
}

TEST(HostRun, ServiceSwitchOutsideTheServiceManagerEndsAtOnce) {
  CRecorder logic;
  CHostProbe host;
  host.SetNamesW(L"SkNotStartedByScm", L"SkNotStartedByScm", L"");
  host.SetDelegate(&logic);
  host.SetCommandLineW(L"x.exe -service");
  ASSERT_EQ(host.Init(), 1);
  EXPECT_EQ(host.Run(), 0);
  EXPECT_EQ(logic.m_nRuns, 0);
  EXPECT_TRUE(logic.m_controls.empty());
}

TEST(HostRun, ThreadedDispatchFailureStopsTheLogicOnTheMainThread) {
  CRecorder logic;
  logic.m_bWaitForStop = true;
  logic.m_nRunResult = 5;
  CHostProbe host;
  host.SetNamesW(L"SkNotStartedByScm", L"SkNotStartedByScm", L"");
  host.SetDelegate(&logic);
  host.SetThreadedDispatch(1);
  host.SetCommandLineW(L"x.exe -service");
  ASSERT_EQ(host.Init(), 1);
  EXPECT_EQ(host.Run(), 5);
  EXPECT_EQ(logic.m_dwRunThread, ::GetCurrentThreadId());
  host.m_thread.Wait(10000);
  ASSERT_EQ(logic.m_controls, std::vector<DWORD>{SERVICE_CONTROL_STOP});
  EXPECT_NE(logic.m_dwEventThread, ::GetCurrentThreadId()) << "the dispatcher ran on the worker";
}

TEST(HostRun, WindowsNinetyFiveFamilyRegistersTheProcessAndRunsTheLogic) {
  CRecorder logic;
  CHostProbe host;
  host.SetDelegate(&logic);
  host.SetCommandLineW(L"x.exe -service");
  ASSERT_EQ(host.Init(), 1);
  host.m_bNT = 0;
  EXPECT_EQ(host.Run(), 1);
  EXPECT_NE(host.m_pfnRegisterServiceProcess, nullptr);
  EXPECT_EQ(logic.m_nRuns, 1);
  EXPECT_EQ(host.IsInstalled(), 0);
  EXPECT_EQ(host.SendControl(0x10), 0);
}

// ---- under the real service control manager, with a probe service of the framework

void RunUnderServiceManager(const wchar_t* suffix) {
  svctest::ProbeService probe(suffix);
  ASSERT_TRUE(probe.Copied());
  CHostProbe installer;
  installer.SetCommandLineW(L"x.exe");
  ASSERT_EQ(installer.Init(), 1);
  probe.Configure(installer);
  EXPECT_EQ(installer.IsInstalled(), 0);
  ASSERT_EQ(installer.Install(), 1);
  EXPECT_EQ(installer.IsInstalled(), 1);
  // Registered unquoted, as another installer may have written it: the service quotes it
  // itself as it starts.
  const std::wstring unquoted = probe.Exe() + L" -service";
  {
    pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    pf::ScopedService svc(scm ? ::OpenServiceW(scm.get(), probe.Name().c_str(), SERVICE_CHANGE_CONFIG) : nullptr);
    ASSERT_TRUE(svc && ::ChangeServiceConfigW(svc.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                              unquoted.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  }
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + probe.Name();
  std::wstring image;
  ASSERT_TRUE(svctest::ReadString(HKEY_LOCAL_MACHINE, key, L"ImagePath", &image));
  ASSERT_EQ(image, unquoted);

  ASSERT_TRUE(installer.SendControl(0x10));
  ASSERT_TRUE(probe.WaitState(SERVICE_RUNNING));
  EXPECT_TRUE(svctest::WaitUntil([&] {
    return svctest::ReadString(HKEY_LOCAL_MACHINE, key, L"ImagePath", &image) &&
           image == L"\"" + probe.Exe() + L"\" -service";
  })) << "rewritten quoted by the service: "
      << testing::PrintToString(image);
  SERVICE_STATUS s = svctest::QueryStatus(probe.Name());
  EXPECT_EQ(s.dwCheckPoint, 1u) << "the first report is running, check point 1";
  EXPECT_EQ(s.dwWaitHint, 30000u);
  EXPECT_EQ(s.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(s.dwControlsAccepted, 3u);
  EXPECT_TRUE(svctest::WaitUntil([&] { return svctest::MutexExists(probe.Mutex().c_str()); }));

  EXPECT_TRUE(installer.SendControl(SERVICE_CONTROL_PAUSE));
  ASSERT_TRUE(probe.WaitState(SERVICE_PAUSED));
  EXPECT_EQ(svctest::QueryStatus(probe.Name()).dwCheckPoint, 2u);
  EXPECT_TRUE(svctest::MutexExists(probe.Mutex().c_str()));
  EXPECT_TRUE(installer.SendControl(SERVICE_CONTROL_CONTINUE));
  ASSERT_TRUE(probe.WaitState(SERVICE_RUNNING));
  EXPECT_EQ(svctest::QueryStatus(probe.Name()).dwCheckPoint, 3u);

  // The probe's logic keeps its mutex a moment after it has seen the stop: stopped is
  // reported only once the logic has returned, so the mutex is gone by then.
  EXPECT_TRUE(installer.SendControl(SERVICE_CONTROL_STOP));
  EXPECT_EQ(svctest::QueryStatus(probe.Name()).dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  ASSERT_TRUE(probe.WaitState(SERVICE_STOPPED));
  EXPECT_FALSE(svctest::MutexExists(probe.Mutex().c_str())) << "stopped was reported before the logic ended";
  EXPECT_EQ(installer.Uninstall(), 1);
  EXPECT_TRUE(svctest::WaitUntil([&] { return !installer.IsInstalled(); }));
}

TEST(HostUnderServiceManager, DefaultDispatchRunsTheLogicInServiceMain) { RunUnderServiceManager(L""); }

TEST(HostUnderServiceManager, ThreadedDispatchRunsTheDispatcherOnTheWorker) { RunUnderServiceManager(L"_t"); }

} // namespace
