// Object model of the service framework: the IBase interface, its default implementation
// CBaseImpl, the creating/deleting completion CAutoImpl, and the bound calls used as scoped
// service and registry handles.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <new>

enum : DWORD {
  BF_INITIALIZED = 0x01,
  BF_STOP = 0x02,
  BF_RUNNING = 0x04,
  BF_HEAP = 0x08,
  BF_KEEPALIVE = 0x10,
  BF_DETACHED = 0x20,
};

enum : int {
  RELEASE_KEPT = 0x10,
  RELEASE_DELETED = 0x20,
};

// OnEvent result for an event the receiver does not handle.
constexpr int EVENT_NOT_HANDLED = ERROR_CALL_NOT_IMPLEMENTED;

// No virtual destructor on purpose: a heap object ends only through its Release, which knows
// the concrete type. The destructor is protected so nobody deletes through an interface.
class IBase {
 public:
  virtual int Init() = 0;                                           // 0
  virtual int Reserved1(INT_PTR arg) = 0;                           // 1
  virtual IBase* CreateInstance() = 0;                              // 2
  virtual int Run() = 0;                                            // 3
  virtual int Prepare() = 0;                                        // 4
  virtual void Execute() = 0;                                       // 5
  virtual void Shutdown() = 0;                                      // 6
  virtual int Release(int* pnUseCount = nullptr) = 0;               // 7
  virtual int KeepAlive(IBase* pChild) = 0;                         // 8
  virtual int OnEvent(DWORD dwCode, void* pData, DWORD cbData) = 0; // 9
  virtual void SetOwner(IBase* pOwner) = 0;                         // 10
  virtual IBase* GetOwner() = 0;                                    // 11
  virtual void SetParent(IBase* pParent) = 0;                       // 12
  virtual IBase* GetParent() = 0;                                   // 13
  virtual IBase* SetDelegate(IBase* pDelegate) = 0;                 // 14
  virtual IBase* GetDelegate() = 0;                                 // 15
  virtual void SetUserData(DWORD dwValue) = 0;                      // 16
  virtual DWORD GetUserData() = 0;                                  // 17
  virtual void Reserved18(INT_PTR arg1, INT_PTR arg2) = 0;          // 18
  virtual int Reserved19(INT_PTR arg) = 0;                          // 19
  virtual void SetUserData2(DWORD dwValue) = 0;                     // 20
  virtual DWORD GetUserData2() = 0;                                 // 21
  virtual DWORD ModifyFlags(DWORD dwSet, DWORD dwClear) = 0;        // 22
  virtual DWORD GetFlags() = 0;                                     // 23
  virtual int GetUseCount() = 0;                                    // 24

 protected:
  IBase() = default;
  ~IBase() = default;
};

template <class I> class CBaseImpl : public I {
 public:
  int Init() override { return 0; }
  int Reserved1(INT_PTR) override { return 0; }
  IBase* CreateInstance() override { return nullptr; }
  int Run() override { return 0; }
  int Prepare() override { return 0; }
  void Execute() override {}
  void Shutdown() override {}
  int Release(int* pnUseCount = nullptr) override {
    if (pnUseCount)
      *pnUseCount = this->GetUseCount();
    return 0;
  }
  int KeepAlive(IBase*) override { return 0; }
  int OnEvent(DWORD, void*, DWORD) override { return 0; }
  void SetOwner(IBase* pOwner) override { m_pOwner = pOwner; }
  IBase* GetOwner() override { return m_pOwner; }
  void SetParent(IBase* pParent) override { m_pParent = pParent; }
  IBase* GetParent() override { return m_pParent; }
  // The one atomic operation: Release takes the delegate while another thread may set it.
  IBase* SetDelegate(IBase* pDelegate) override { return m_pDelegate.exchange(pDelegate); }
  IBase* GetDelegate() override { return m_pDelegate.load(std::memory_order_acquire); }
  void SetUserData(DWORD dwValue) override { m_dwUserData = dwValue; }
  DWORD GetUserData() override { return m_dwUserData; }
  void Reserved18(INT_PTR, INT_PTR) override {}
  int Reserved19(INT_PTR) override { return 0; }
  void SetUserData2(DWORD dwValue) override { m_dwUserData2 = dwValue; }
  DWORD GetUserData2() override { return m_dwUserData2; }
  // A plain read-modify-write (not interlocked); the word itself is read and written whole.
  DWORD ModifyFlags(DWORD dwSet, DWORD dwClear) override {
    const DWORD dwNew = (m_dwFlags.load() & ~dwClear) | dwSet;
    m_dwFlags.store(dwNew);
    return dwNew;
  }
  DWORD GetFlags() override { return m_dwFlags.load(); }
  int GetUseCount() override { return 0; }

 protected:
  CBaseImpl() = default;
  ~CBaseImpl() = default;
  CBaseImpl(const CBaseImpl&) = delete;
  CBaseImpl& operator=(const CBaseImpl&) = delete;

  IBase* m_pOwner = nullptr;
  IBase* m_pParent = nullptr;
  DWORD m_dwUserData = 0;
  DWORD m_dwUserData2 = 0;
  std::atomic<DWORD> m_dwFlags{0};
  std::atomic<IBase*> m_pDelegate{nullptr};
};

// The table pointer and the six common fields: what Release probes before it calls another object.
constexpr UINT_PTR kCommonPartSize = sizeof(CBaseImpl<IBase>);

inline bool IsReadableObject(IBase* p) { return p != nullptr && !::IsBadReadPtr(p, kCommonPartSize); }

template <class T, class B> class CAutoImpl : public B {
 public:
  IBase* CreateInstance() override {
    T* p = new (std::nothrow) T();
    if (!p)
      return nullptr;
    p->Prepare();
    p->ModifyFlags(BF_HEAP, 0);
    return p;
  }

  int Release(int* pnUseCount = nullptr) override {
    const DWORD dwFlags = this->GetFlags();
    if (dwFlags & BF_DETACHED) {
      int r = 0;
      if (dwFlags & BF_HEAP) {
        DestroySelf();
        r = RELEASE_DELETED;
      }
      if (pnUseCount)
        *pnUseCount = 0;
      return r;
    }
    const int n = this->GetUseCount();
    if (pnUseCount)
      *pnUseCount = n;
    if (n >= 1)
      return 0;

    IBase* pDelegate = this->SetDelegate(nullptr);
    if (pDelegate && pDelegate != static_cast<IBase*>(this) && IsReadableObject(pDelegate))
      pDelegate->Release();

    if (dwFlags & BF_HEAP)
      this->Shutdown();

    if (StaysAlive())
      return RELEASE_KEPT;
    if (dwFlags & BF_HEAP) {
      DestroySelf();
      return RELEASE_DELETED;
    }
    return 0;
  }

 protected:
  CAutoImpl() = default;
  ~CAutoImpl() = default;

 private:
  bool StaysAlive() {
    const DWORD dwNow = this->GetFlags();
    if (dwNow & BF_DETACHED)
      return false;
    if (dwNow & BF_KEEPALIVE)
      return true;
    IBase* pParent = this->GetParent();
    if (IsReadableObject(pParent))
      return pParent->KeepAlive(this) != 0;
    return false;
  }
  // The object was made by CreateInstance as a T; end it as a T.
  void DestroySelf() {
    T* p = static_cast<T*>(this);
    p->~T();
    ::operator delete(static_cast<void*>(p));
  }
};

// ---- Bound calls: a function of one argument tied to that argument.

struct NULL_TYPE {};
template <class H, class T> struct TYPE_LIST {};

class CBindBase {
 public:
  virtual INT_PTR Invoke() = 0;         // 0
  virtual void Destroy() = 0;           // 1: for objects made by Clone
  virtual CBindBase* Clone() const = 0; // 2

 protected:
  CBindBase() = default;
  ~CBindBase() = default;
};

template <class D, class R, class F> class CMethodBind : public CBindBase {
 public:
  INT_PTR Invoke() override { return static_cast<INT_PTR>(Call()); }
  void Destroy() override { delete static_cast<D*>(this); }
  CBindBase* Clone() const override { return static_cast<const D*>(this)->CloneSelf(); }
  virtual R Call() { return static_cast<D*>(this)->CallBound(); } // 3

 protected:
  CMethodBind() = default;
  ~CMethodBind() = default;
};

template <class R, class F, class L> class CMethodArgv1;

template <class R, class F, class A>
class CMethodArgv1<R, F, TYPE_LIST<A, NULL_TYPE>> final
    : public CMethodBind<CMethodArgv1<R, F, TYPE_LIST<A, NULL_TYPE>>, R, F> {
 public:
  CMethodArgv1(A arg, F pfn) : m_pfn(pfn), m_arg(arg) {}
  ~CMethodArgv1() {
    if (m_pfn && m_bAutoRelease)
      m_pfn(m_arg);
  }
  CMethodArgv1(const CMethodArgv1&) = delete;
  CMethodArgv1& operator=(const CMethodArgv1&) = delete;

  R CallBound() { return m_pfn ? static_cast<R>(m_pfn(m_arg)) : R(); }
  // The copy is left unarmed: only the original closes the handle.
  CBindBase* CloneSelf() const { return new (std::nothrow) CMethodArgv1(m_arg, m_pfn); }

  DWORD m_bAutoRelease = 0;
  F m_pfn;
  A m_arg;
};

using CServiceHandleArg = CMethodArgv1<int, BOOL(WINAPI*)(SC_HANDLE), TYPE_LIST<SC_HANDLE, NULL_TYPE>>;
using CRegKeyArg = CMethodArgv1<long, LONG(WINAPI*)(HKEY), TYPE_LIST<HKEY, NULL_TYPE>>;
