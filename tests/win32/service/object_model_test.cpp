// The object model: slot order, common fields, flags, creation and the Release protocol, and
// the bound calls used as scoped handles.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "service/framework/base.h"
#include "service/framework/service.h"
#include "service/framework/thread.h"
#include "service/strings/xstring.h"

namespace {

// Under the Itanium C++ ABI a pointer to a virtual member holds 1 + the byte offset of its
// slot in the table; this reads the slot number back.
template <class M> size_t SlotOf(M pmf) {
  struct Raw {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof(M) == sizeof(Raw));
  std::memcpy(&raw, &pmf, sizeof(raw));
  EXPECT_EQ(raw.ptr % sizeof(void*), 1u) << "not a virtual member";
  return (raw.ptr - 1) / sizeof(void*);
}

static_assert(!std::has_virtual_destructor_v<IBase>, "IBase must not have a virtual destructor");
static_assert(!std::has_virtual_destructor_v<CBindBase>);

TEST(ObjectModelSlots, IBaseOperationsSitInTheirSlots) {
  const std::pair<size_t, size_t> slots[] = {
      {SlotOf(&IBase::Init), 0},          {SlotOf(&IBase::Reserved1), 1},    {SlotOf(&IBase::CreateInstance), 2},
      {SlotOf(&IBase::Run), 3},           {SlotOf(&IBase::Prepare), 4},      {SlotOf(&IBase::Execute), 5},
      {SlotOf(&IBase::Shutdown), 6},      {SlotOf(&IBase::Release), 7},      {SlotOf(&IBase::KeepAlive), 8},
      {SlotOf(&IBase::OnEvent), 9},       {SlotOf(&IBase::SetOwner), 10},    {SlotOf(&IBase::GetOwner), 11},
      {SlotOf(&IBase::SetParent), 12},    {SlotOf(&IBase::GetParent), 13},   {SlotOf(&IBase::SetDelegate), 14},
      {SlotOf(&IBase::GetDelegate), 15},  {SlotOf(&IBase::SetUserData), 16}, {SlotOf(&IBase::GetUserData), 17},
      {SlotOf(&IBase::Reserved18), 18},   {SlotOf(&IBase::Reserved19), 19},  {SlotOf(&IBase::SetUserData2), 20},
      {SlotOf(&IBase::GetUserData2), 21}, {SlotOf(&IBase::ModifyFlags), 22}, {SlotOf(&IBase::GetFlags), 23},
      {SlotOf(&IBase::GetUseCount), 24},
  };
  for (const auto& [actual, expected] : slots)
    EXPECT_EQ(actual, expected);
}

TEST(ObjectModelSlots, ServiceThreadAndBindOperationsFollowIBase) {
  const std::pair<size_t, size_t> slots[] = {
      {SlotOf(&IService::SetNames), 25},      {SlotOf(&IService::SetNamesA), 27},
      {SlotOf(&IService::SetBinaryPath), 28}, {SlotOf(&IService::SetDependenciesA), 36},
      {SlotOf(&IService::Install), 37},       {SlotOf(&IService::Uninstall), 38},
      {SlotOf(&IService::IsInstalled), 39},   {SlotOf(&IService::IsServiceMode), 40},
      {SlotOf(&IService::RunDispatcher), 41}, {SlotOf(&IService::SendControl), 42},
      {SlotOf(&IService::ReportStatus), 43},  {SlotOf(&IService::GetThreadedDispatch), 44},
      {SlotOf(&IService::SetSafeBoot), 47},   {SlotOf(&IService::SetControlsAccepted), 53},
      {SlotOf(&IThread::Wait), 25},           {SlotOf(&IThread::GetThreadId), 26},
      {SlotOf(&IThread::SetStackSize), 27},   {SlotOf(&IThread::GetStackSize), 28},
      {SlotOf(&CBindBase::Invoke), 0},        {SlotOf(&CBindBase::Destroy), 1},
      {SlotOf(&CBindBase::Clone), 2},         {SlotOf(&CServiceHandleArg::Call), 3},
  };
  for (const auto& [actual, expected] : slots)
    EXPECT_EQ(actual, expected);
}

TEST(ObjectModelSlots, StringOperationsSitInTheirSlots) {
  using A = IString& (IString::*)(const IString&);
  using P = IString& (IString::*)(const IString*);
  using GetAConst = LPCSTR (IString::*)() const;
  using GetWConst = LPCWSTR (IString::*)() const;
  const std::pair<size_t, size_t> slots[] = {
      {SlotOf(static_cast<A>(&IString::Assign)), 0},
      {SlotOf(static_cast<P>(&IString::Assign)), 1},
      {SlotOf(&IString::AssignW), 2},
      {SlotOf(&IString::IsWide), 4},
      {SlotOf(&IString::EqualsA), 8},
      {SlotOf(&IString::NotEqualsA), 12},
      {SlotOf(static_cast<LPCSTR (IString::*)()>(&IString::GetA)), 13},
      {SlotOf(static_cast<LPCWSTR (IString::*)()>(&IString::GetW)), 14},
      {SlotOf(static_cast<GetAConst>(&IString::GetA)), 15},
      {SlotOf(static_cast<GetWConst>(&IString::GetW)), 17},
      {SlotOf(static_cast<A>(&IString::Append)), 21},
      {SlotOf(&IString::AppendW), 23},
      {SlotOf(&IString::AppendCharA), 26},
      {SlotOf(&IString::AppendCountedA), 30},
      {SlotOf(&IString::Format), 31},
      {SlotOf(&IString::FormatA), 33},
      {SlotOf(&IString::IsEmpty), 34},
      {SlotOf(&IString::GetByteLength), 39},
      {SlotOf(&IString::Destroy), 40},
      {SlotOf(static_cast<A>(&IString::TrimLeft)), 41},
      {SlotOf(&IString::TrimLeftCharA), 46},
      {SlotOf(static_cast<A>(&IString::TrimRight)), 47},
      {SlotOf(&IString::TrimRightCharA), 52},
      {SlotOf(&IString::MakeUpper), 53},
      {SlotOf(&IString::MakeLower), 54},
      {SlotOf(&IString::ReplaceW), 57},
      {SlotOf(&IString::ReplaceCharA), 60},
      {SlotOf(&IString::FindW), 63},
      {SlotOf(&IString::FindCharA), 66},
      {SlotOf(&IString::ReverseFindW), 69},
      {SlotOf(&IString::ReverseFindCharA), 72},
      {SlotOf(&IString::Mid), 73},
      {SlotOf(&IString::Delete), 74},
  };
  for (const auto& [actual, expected] : slots)
    EXPECT_EQ(actual, expected);
}

struct Counters {
  int prepare = 0, shutdown = 0, destroyed = 0, keepAliveCalls = 0;
  IBase* keepAliveChild = nullptr;
};

class CProbe : public CAutoImpl<CProbe, CBaseImpl<IBase>> {
 public:
  static inline Counters* s_pNext = nullptr; // counters of objects made by CreateInstance
  CProbe() : m_pCounters(s_pNext) {}
  explicit CProbe(Counters* p) : m_pCounters(p) {}
  ~CProbe() {
    if (m_pCounters)
      ++m_pCounters->destroyed;
  }
  int Prepare() override {
    if (m_pCounters)
      ++m_pCounters->prepare;
    return 0;
  }
  void Shutdown() override {
    if (m_pCounters)
      ++m_pCounters->shutdown;
  }
  int GetUseCount() override { return m_nUseCount; }
  int KeepAlive(IBase* pChild) override {
    if (m_pCounters) {
      ++m_pCounters->keepAliveCalls;
      m_pCounters->keepAliveChild = pChild;
    }
    return m_nKeepAlive;
  }
  // The layout of the common part, as offsets from the object's start.
  std::vector<ptrdiff_t> FieldOffsets() const {
    auto at = [this](const void* p) { return static_cast<const char*>(p) - reinterpret_cast<const char*>(this); };
    return {at(&m_pOwner), at(&m_pParent), at(&m_dwUserData), at(&m_dwUserData2), at(&m_dwFlags), at(&m_pDelegate)};
  }

  Counters* m_pCounters;
  int m_nUseCount = 0;
  int m_nKeepAlive = 0;
};

IBase* MakeHeapProbe(Counters* c) {
  CProbe::s_pNext = c;
  CProbe factory(nullptr);
  IBase* p = factory.CreateInstance();
  CProbe::s_pNext = nullptr;
  return p;
}

TEST(ObjectModel, CommonFieldsStartZeroInTheirOrderAfterTheTablePointer) {
  CProbe probe(nullptr);
  EXPECT_EQ(probe.GetOwner(), nullptr);
  EXPECT_EQ(probe.GetParent(), nullptr);
  EXPECT_EQ(probe.GetUserData(), 0u);
  EXPECT_EQ(probe.GetUserData2(), 0u);
  EXPECT_EQ(probe.GetFlags(), 0u);
  EXPECT_EQ(probe.GetDelegate(), nullptr);
  EXPECT_EQ(probe.GetUseCount(), 0);
  const auto offsets = probe.FieldOffsets();
  EXPECT_EQ(offsets.front(), static_cast<ptrdiff_t>(sizeof(void*)));
  for (size_t i = 1; i < offsets.size(); ++i)
    EXPECT_GT(offsets[i], offsets[i - 1]) << "field " << i;
}

TEST(ObjectModel, DefaultsOfTheBaseImplementation) {
  CProbe probe(nullptr);
  CBaseImpl<IBase>& base = probe;
  EXPECT_EQ(base.Init(), 0);
  EXPECT_EQ(base.Run(), 0);
  EXPECT_EQ(base.Reserved1(5), 0);
  EXPECT_EQ(base.Reserved19(5), 0);
  EXPECT_EQ(base.OnEvent(EVT_SERVICE, nullptr, 0), 0);
  CProbe other(nullptr);
  probe.SetOwner(&other);
  probe.SetParent(&other);
  probe.SetUserData(7);
  probe.SetUserData2(9);
  EXPECT_EQ(probe.GetOwner(), &other);
  EXPECT_EQ(probe.GetParent(), &other);
  EXPECT_EQ(probe.GetUserData(), 7u);
  EXPECT_EQ(probe.GetUserData2(), 9u);
  EXPECT_EQ(probe.SetDelegate(&other), nullptr);
  EXPECT_EQ(probe.SetDelegate(nullptr), &other); // the exchange hands back the previous one
}

TEST(ObjectModel, ModifyFlagsClearsThenSets) {
  struct Row {
    DWORD before, set, clear, after;
  } rows[] = {
      {0x00, 0x05, 0x00, 0x05},
      {0x1f, 0x00, 0x0a, 0x15},
      {0x04, 0x04, 0x04, 0x04}, // a bit in both ends up set
      {0x3f, 0x01, 0x3f, 0x01},
  };
  for (const Row& r : rows) {
    CProbe probe(nullptr);
    probe.ModifyFlags(r.before, 0);
    EXPECT_EQ(probe.ModifyFlags(r.set, r.clear), r.after);
    EXPECT_EQ(probe.GetFlags(), r.after);
  }
}

TEST(ObjectModel, CreateInstancePreparesAndMarksTheHeapObject) {
  Counters c;
  IBase* p = MakeHeapProbe(&c);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(c.prepare, 1);
  EXPECT_EQ(p->GetFlags(), static_cast<DWORD>(BF_HEAP));
  EXPECT_EQ(p->Release(), RELEASE_DELETED);
  EXPECT_EQ(c.shutdown, 1);
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectModelRelease, StackObjectLetsGoOfItsDelegateAndStays) {
  Counters ca, cb, cc;
  CProbe a(&ca), b(&cb), c(&cc);
  a.SetDelegate(&b);
  b.SetDelegate(&c);
  int n = -1;
  EXPECT_EQ(a.Release(&n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(a.GetDelegate(), nullptr);
  EXPECT_EQ(b.GetDelegate(), nullptr) << "the delegate's Release ran along the chain";
  EXPECT_EQ(ca.shutdown + cb.shutdown + ca.destroyed + cb.destroyed, 0) << "in-place objects are not shut down";
}

TEST(ObjectModelRelease, SelfDelegateIsNotReleasedAgain) {
  Counters c;
  IBase* p = MakeHeapProbe(&c);
  p->SetDelegate(p);
  EXPECT_EQ(p->Release(), RELEASE_DELETED);
  EXPECT_EQ(c.destroyed, 1);
  EXPECT_EQ(c.shutdown, 1);
}

TEST(ObjectModelRelease, HeapDelegateChainIsDeletedWithTheObject) {
  Counters ca, cb, cc;
  IBase* a = MakeHeapProbe(&ca);
  IBase* b = MakeHeapProbe(&cb);
  IBase* c = MakeHeapProbe(&cc);
  a->SetDelegate(b);
  b->SetDelegate(c);
  EXPECT_EQ(a->Release(), RELEASE_DELETED);
  EXPECT_EQ(ca.destroyed + cb.destroyed + cc.destroyed, 3);
}

TEST(ObjectModelRelease, KeepAliveFlagKeepsEvenAHeapObject) {
  Counters c;
  IBase* p = MakeHeapProbe(&c);
  p->ModifyFlags(BF_KEEPALIVE, 0);
  EXPECT_EQ(p->Release(), RELEASE_KEPT);
  EXPECT_EQ(c.destroyed, 0);
  EXPECT_EQ(c.shutdown, 1);
  p->ModifyFlags(0, BF_KEEPALIVE);
  EXPECT_EQ(p->Release(), RELEASE_DELETED);
  EXPECT_EQ(c.destroyed, 1);
}

TEST(ObjectModelRelease, ParentDecidesThroughKeepAlive) {
  Counters cp, cc;
  CProbe parent(&cp);
  parent.m_nKeepAlive = 1;
  IBase* child = MakeHeapProbe(&cc);
  child->SetParent(&parent);
  EXPECT_EQ(child->Release(), RELEASE_KEPT);
  EXPECT_EQ(cp.keepAliveCalls, 1);
  EXPECT_EQ(cp.keepAliveChild, child);
  EXPECT_EQ(cc.destroyed, 0);
  parent.m_nKeepAlive = 0;
  EXPECT_EQ(child->Release(), RELEASE_DELETED);
  EXPECT_EQ(cc.destroyed, 1);
}

TEST(ObjectModelRelease, DetachedSkipsTheProtocol) {
  Counters c, cd;
  IBase* p = MakeHeapProbe(&c);
  CProbe delegate(&cd);
  delegate.SetDelegate(&delegate);
  p->SetDelegate(&delegate);
  p->ModifyFlags(BF_DETACHED | BF_KEEPALIVE, 0);
  int n = -1;
  EXPECT_EQ(p->Release(&n), RELEASE_DELETED);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(c.shutdown, 0);
  EXPECT_EQ(c.destroyed, 1);
  EXPECT_EQ(delegate.GetDelegate(), &delegate) << "the delegate was not released";

  Counters cs;
  CProbe onStack(&cs);
  onStack.ModifyFlags(BF_DETACHED, 0);
  EXPECT_EQ(onStack.Release(), 0);
  EXPECT_EQ(cs.destroyed, 0);
}

TEST(ObjectModelRelease, UseCountHoldsTheObject) {
  Counters c, cd;
  CProbe probe(&c), delegate(&cd);
  delegate.SetDelegate(&delegate);
  probe.SetDelegate(&delegate);
  probe.m_nUseCount = 2;
  int n = 0;
  EXPECT_EQ(probe.Release(&n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(probe.GetDelegate(), &delegate);
}

TEST(ObjectModelRelease, UnreadableDelegateAndParentAreSkipped) {
  void* page = ::VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(page, nullptr);
  Counters c;
  IBase* p = MakeHeapProbe(&c);
  p->SetDelegate(static_cast<IBase*>(page));
  p->SetParent(static_cast<IBase*>(page));
  EXPECT_EQ(p->Release(), RELEASE_DELETED);
  EXPECT_EQ(c.destroyed, 1);
  ::VirtualFree(page, 0, MEM_RELEASE);
}

// ---- bound calls

int g_nCalls = 0;
int g_nLastArg = 0;
int Record(int arg) {
  ++g_nCalls;
  g_nLastArg = arg;
  return arg * 2;
}
using CIntArg = CMethodArgv1<int, int (*)(int), TYPE_LIST<int, NULL_TYPE>>;

TEST(ScopedHandles, ArmedCallsTheFunctionOnceUnarmedOrNullNever) {
  g_nCalls = 0;
  { CIntArg unarmed(5, Record); }
  EXPECT_EQ(g_nCalls, 0);
  {
    CIntArg armed(6, Record);
    EXPECT_EQ(armed.m_bAutoRelease, 0u);
    armed.m_bAutoRelease = 1;
  }
  EXPECT_EQ(g_nCalls, 1);
  EXPECT_EQ(g_nLastArg, 6);
  {
    CIntArg none(7, nullptr);
    none.m_bAutoRelease = 1;
  }
  EXPECT_EQ(g_nCalls, 1);
}

TEST(ScopedHandles, InvokeCallAndCloneWhichNeverClosesTwice) {
  g_nCalls = 0;
  CIntArg bound(21, Record);
  bound.m_bAutoRelease = 1;
  EXPECT_EQ(bound.Invoke(), 42);
  EXPECT_EQ(bound.Call(), 42);
  CBindBase* copy = bound.Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Invoke(), 42);
  g_nCalls = 0;
  copy->Destroy();
  EXPECT_EQ(g_nCalls, 0) << "the copy does not release the handle";
}

TEST(ScopedHandles, ServiceAndKeyHandlesAreClosedAtScopeEnd) {
  SC_HANDLE hScm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(hScm, nullptr);
  {
    CServiceHandleArg scm(hScm, ::CloseServiceHandle);
    scm.m_bAutoRelease = 1;
  }
  ::SetLastError(0);
  EXPECT_FALSE(::CloseServiceHandle(hScm)) << "already closed";
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HKEY hKey = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &hKey), ERROR_SUCCESS);
  {
    CRegKeyArg key(hKey, ::RegCloseKey);
    key.m_bAutoRelease = 1;
  }
  EXPECT_EQ(::RegCloseKey(hKey), ERROR_INVALID_HANDLE);
}

} // namespace
