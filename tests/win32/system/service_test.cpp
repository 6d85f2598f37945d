// Stopping and deleting a service by name, against the real service control manager,
// with the test service in its four stop behaviours.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "removal/system/system.h"
#include "tests/win32/system/system_test_util.h"

namespace sk {
namespace {

class ServiceRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.reset(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager);
    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override {
    for (const auto& name : names) {
      pf::ScopedService service(::OpenServiceA(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
      if (service)
        ::DeleteService(service.get());
    }
    // Services that did not stop are ended by the ids this test learnt when it started them.
    for (DWORD id : processIds) {
      pf::ScopedHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
      if (process && ::TerminateProcess(process.get(), 9))
        ::WaitForSingleObject(process.get(), 5000);
    }
    if (out)
      std::fclose(out);
  }
  // Installs the test service; with bStart, runs it and waits until it runs.
  std::string Install(const char* behaviour, bool bStart) {
    const std::string name = systest::UniqueToken("SkSvc");
    const std::string binary = "\"" + systest::ProgramFolder() + "sk-test-service.exe\" " + behaviour;
    pf::ScopedService service(::CreateServiceA(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                               binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(service) << ::GetLastError();
    names.push_back(name);
    if (!service || !bStart)
      return name;
    EXPECT_TRUE(::StartServiceA(service.get(), 0, nullptr)) << ::GetLastError();
    SERVICE_STATUS_PROCESS status{};
    DWORD cb = 0;
    for (int i = 0; i < 200; ++i) {
      if (::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                 sizeof(status), &cb) &&
          status.dwCurrentState == SERVICE_RUNNING)
        break;
      ::Sleep(50);
    }
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    processIds.push_back(status.dwProcessId);
    return name;
  }
  std::string Output() {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), out)) > 0;)
      text.append(buffer, n);
    return text;
  }
  bool Exists(const std::string& name) {
    pf::ScopedService service(::OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    return service.valid();
  }
  pf::ScopedService manager;
  std::FILE* out = nullptr;
  std::vector<std::string> names;
  std::vector<DWORD> processIds;
};

TEST_F(ServiceRemovalTest, RunningServiceThatStopsAtOnce) {
  const std::string name = Install("quick", true);
  EXPECT_EQ(StopAndDeleteService(name.c_str(), out), 1);
  EXPECT_EQ(Output(), "Stopping " + name + ".\n" + name + " stopped.\n");
  EXPECT_FALSE(Exists(name));
}

TEST_F(ServiceRemovalTest, SlowStopPrintsADotForEachPendingQuery) {
  const std::string name = Install("slow", true);
  EXPECT_EQ(StopAndDeleteService(name.c_str(), out), 1);
  const std::string text = Output();
  const std::string head = "Stopping " + name + ".", tail = "\n" + name + " stopped.\n";
  ASSERT_GE(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  const std::string dots = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_GE(dots.size(), 1u) << text; // pending for about 2.5 s: queries at 1 s and 2 s
  EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << text;
  EXPECT_FALSE(Exists(name));
}

TEST_F(ServiceRemovalTest, ServiceThatReturnsToRunningFailsToStopAndIsStillDeleted) {
  const std::string name = Install("revert", true);
  EXPECT_EQ(StopAndDeleteService(name.c_str(), out), 1);
  const std::string text = Output();
  EXPECT_EQ(text.rfind("Stopping " + name + ".", 0), 0u) << text;
  EXPECT_NE(text.find("\n" + name + " failed to stop.\n"), std::string::npos) << text;
}

TEST_F(ServiceRemovalTest, StopThatStaysPendingIsGivenUpAfterThirtySeconds) {
  const std::string name = Install("stuck", true);
  EXPECT_EQ(StopAndDeleteService(name.c_str(), out), 1);
  // One query a second from the first; the wait ends at 30 seconds.
  EXPECT_EQ(Output(), "Stopping " + name + "." + std::string(29, '.') + "\n" + name + " failed to stop.\n");
}

TEST_F(ServiceRemovalTest, StoppedMissingAndUnnamedServices) {
  const std::string stopped = Install("quick", false);
  EXPECT_EQ(StopAndDeleteService(stopped.c_str(), out), 1);
  EXPECT_FALSE(Exists(stopped));
  EXPECT_EQ(StopAndDeleteService(stopped.c_str(), out), 0) << "now missing";
  EXPECT_EQ(StopAndDeleteService(systest::UniqueToken("SkNoSuchSvc").c_str(), out), 0);
  EXPECT_EQ(StopAndDeleteService("", out), 0);
  EXPECT_EQ(StopAndDeleteService(nullptr, out), 0);
  EXPECT_EQ(Output(), "");
}

TEST_F(ServiceRemovalTest, WhatWasDoneIsShownToTheView) {
  using Kind = ESystemAction;
  const std::string running = Install("quick", true), stopped = Install("quick", false);
  const std::string missing = systest::UniqueToken("SkNoSuchSvc");
  const struct {
    const std::string& name;
    std::vector<Kind> shown;
  } cases[] = {
      {running, {Kind::kServiceStopped, Kind::kServiceDeleted}},
      {stopped, {Kind::kServiceDeleted}}, // nothing to stop
      {missing, {}},
  };
  for (const auto& c : cases) {
    systest::CActionView view;
    StopAndDeleteService(c.name.c_str(), out, 30000, &view);
    std::vector<Kind> shown;
    for (const auto& a : view.actions) {
      shown.push_back(a.action);
      EXPECT_EQ(a.name, c.name);
      EXPECT_TRUE(a.bDone) << c.name;
      EXPECT_EQ(a.sysError, 0);
    }
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_FALSE(Exists(c.name));
  }
}

} // namespace
} // namespace sk
