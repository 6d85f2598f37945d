// The framework's string: narrow text in the system's ANSI code page or UTF-16 text. It keeps
// the representation it was last given and converts to the other one only on request.
#pragma once

#include <windows.h>

#include <cstddef>

template <class C> class CTextBuffer {
 public:
  CTextBuffer() = default;
  ~CTextBuffer() { Free(); }
  CTextBuffer(const CTextBuffer&) = delete;
  CTextBuffer& operator=(const CTextBuffer&) = delete;

  bool Exists() const { return m_p != nullptr; }
  size_t Len() const { return m_n; }
  const C* Text() const { return m_p; }
  C* Data() { return m_p; }
  // Keeps the buffer (if any) and makes it hold no text.
  void Clear() {
    if (m_p) {
      m_n = 0;
      m_p[0] = 0;
    }
  }
  void Free();
  bool Reserve(size_t n);            // creates the buffer when absent
  bool Assign(const C* s, size_t n); // s may point into this buffer; on failure absent
  bool Append(const C* s, size_t n);
  void Erase(size_t pos, size_t n);
  void SetLength(size_t n) { // n <= capacity
    m_n = n;
    m_p[n] = 0;
  }
  void Swap(CTextBuffer& o);

 private:
  C* m_p = nullptr;
  size_t m_n = 0;
  size_t m_cap = 0;
};

class IString {
 public:
  virtual IString& Assign(const IString& other) = 0;                          // 0
  virtual IString& Assign(const IString* pOther) = 0;                         // 1
  virtual IString& AssignW(LPCWSTR psz) = 0;                                  // 2
  virtual IString& AssignA(LPCSTR psz) = 0;                                   // 3
  virtual int IsWide() const = 0;                                             // 4
  virtual int Equals(const IString& other) const = 0;                         // 5
  virtual int Equals(const IString* pOther) const = 0;                        // 6
  virtual int EqualsW(LPCWSTR psz) const = 0;                                 // 7
  virtual int EqualsA(LPCSTR psz) const = 0;                                  // 8
  virtual int NotEquals(const IString& other) const = 0;                      // 9
  virtual int NotEquals(const IString* pOther) const = 0;                     // 10
  virtual int NotEqualsW(LPCWSTR psz) const = 0;                              // 11
  virtual int NotEqualsA(LPCSTR psz) const = 0;                               // 12
  virtual LPCSTR GetA() = 0;                                                  // 13
  virtual LPCWSTR GetW() = 0;                                                 // 14
  virtual LPCSTR GetA() const = 0;                                            // 15
  virtual LPCSTR AsA() = 0;                                                   // 16
  virtual LPCWSTR GetW() const = 0;                                           // 17
  virtual LPCSTR AsA() const = 0;                                             // 18
  virtual IString* Self() = 0;                                                // 19
  virtual const IString* Self() const = 0;                                    // 20
  virtual IString& Append(const IString& other) = 0;                          // 21
  virtual IString& Append(const IString* pOther) = 0;                         // 22
  virtual IString& AppendW(LPCWSTR psz) = 0;                                  // 23
  virtual IString& AppendA(LPCSTR psz) = 0;                                   // 24
  virtual IString& AppendCharW(WCHAR ch) = 0;                                 // 25
  virtual IString& AppendCharA(char ch) = 0;                                  // 26
  virtual IString& AppendCounted(const IString& other) = 0;                   // 27
  virtual IString& AppendCounted(const IString* pOther) = 0;                  // 28
  virtual IString& AppendCountedW(LPCWSTR psz, int nCount) = 0;               // 29
  virtual IString& AppendCountedA(LPCSTR psz, int nCount) = 0;                // 30
  virtual IString& Format(const IString* pFormat, ...) = 0;                   // 31
  virtual IString& FormatW(LPCWSTR pszFormat, ...) = 0;                       // 32
  virtual IString& FormatA(LPCSTR pszFormat, ...) = 0;                        // 33
  virtual int IsEmpty() const = 0;                                            // 34
  virtual int GetLength() const = 0;                                          // 35
  virtual int GetLengthA() const = 0;                                         // 36
  virtual int GetLengthW() const = 0;                                         // 37
  virtual IString& Empty() = 0;                                               // 38
  virtual int GetByteLength() const = 0;                                      // 39
  virtual void Destroy() = 0;                                                 // 40
  virtual IString& TrimLeft(const IString& other) = 0;                        // 41
  virtual IString& TrimLeft(const IString* pOther) = 0;                       // 42
  virtual IString& TrimLeftW(LPCWSTR psz, int nCount = 0) = 0;                // 43
  virtual IString& TrimLeftA(LPCSTR psz, int nCount = 0) = 0;                 // 44
  virtual IString& TrimLeftCharW(WCHAR ch) = 0;                               // 45
  virtual IString& TrimLeftCharA(char ch) = 0;                                // 46
  virtual IString& TrimRight(const IString& other) = 0;                       // 47
  virtual IString& TrimRight(const IString* pOther) = 0;                      // 48
  virtual IString& TrimRightW(LPCWSTR psz, int nCount = 0) = 0;               // 49
  virtual IString& TrimRightA(LPCSTR psz, int nCount = 0) = 0;                // 50
  virtual IString& TrimRightCharW(WCHAR ch) = 0;                              // 51
  virtual IString& TrimRightCharA(char ch) = 0;                               // 52
  virtual IString& MakeUpper() = 0;                                           // 53
  virtual IString& MakeLower() = 0;                                           // 54
  virtual IString& Replace(const IString& search, const IString& with) = 0;   // 55
  virtual IString& Replace(const IString* pSearch, const IString* pWith) = 0; // 56
  virtual IString& ReplaceW(LPCWSTR pszSearch, LPCWSTR pszWith) = 0;          // 57
  virtual IString& ReplaceA(LPCSTR pszSearch, LPCSTR pszWith) = 0;            // 58
  virtual IString& ReplaceCharW(WCHAR chSearch, WCHAR chWith) = 0;            // 59
  virtual IString& ReplaceCharA(char chSearch, char chWith) = 0;              // 60
  virtual int Find(const IString& other, int nStart = 0) const = 0;           // 61
  virtual int Find(const IString* pOther, int nStart = 0) const = 0;          // 62
  virtual int FindW(LPCWSTR psz, int nStart = 0) const = 0;                   // 63
  virtual int FindA(LPCSTR psz, int nStart = 0) const = 0;                    // 64
  virtual int FindCharW(WCHAR ch, int nStart = 0) const = 0;                  // 65
  virtual int FindCharA(char ch, int nStart = 0) const = 0;                   // 66
  virtual int ReverseFind(const IString& other, int nStart = -1) const = 0;   // 67
  virtual int ReverseFind(const IString* pOther, int nStart = -1) const = 0;  // 68
  virtual int ReverseFindW(LPCWSTR psz, int nStart = -1) const = 0;           // 69
  virtual int ReverseFindA(LPCSTR psz, int nStart = -1) const = 0;            // 70
  virtual int ReverseFindCharW(WCHAR ch, int nStart = -1) const = 0;          // 71
  virtual int ReverseFindCharA(char ch, int nStart = -1) const = 0;           // 72
  virtual IString& Mid(IString& out, int nStart, int nCount) const = 0;       // 73
  virtual IString& Delete(int nStart, int nCount) = 0;                        // 74
  virtual ~IString() = default;                                               // 75

 protected:
  IString() = default;
  IString(const IString&) = default;
  IString& operator=(const IString&) = default;
};

class CxString : public IString {
 public:
  CxString() = default;
  explicit CxString(LPCWSTR psz);
  CxString(const CxString& other);
  CxString& operator=(const CxString& other) {
    CopyFrom(other);
    return *this;
  }
  ~CxString() override = default;

  // A new string: the object's text followed by a UTF-16 text.
  static CxString Concat(const IString& str, LPCWSTR psz);

  IString& Assign(const IString& other) override;
  IString& Assign(const IString* pOther) override;
  IString& AssignW(LPCWSTR psz) override;
  IString& AssignA(LPCSTR psz) override;
  int IsWide() const override;
  int Equals(const IString& other) const override;
  int Equals(const IString* pOther) const override;
  int EqualsW(LPCWSTR psz) const override;
  int EqualsA(LPCSTR psz) const override;
  int NotEquals(const IString& other) const override { return !Equals(other); }
  int NotEquals(const IString* pOther) const override { return !Equals(pOther); }
  int NotEqualsW(LPCWSTR psz) const override { return !EqualsW(psz); }
  int NotEqualsA(LPCSTR psz) const override { return !EqualsA(psz); }
  LPCSTR GetA() override { return ReadA(); }
  LPCWSTR GetW() override { return ReadW(); }
  LPCSTR GetA() const override { return ReadA(); }
  LPCSTR AsA() override { return ReadA(); }
  LPCWSTR GetW() const override { return ReadW(); }
  LPCSTR AsA() const override { return ReadA(); }
  IString* Self() override { return this; }
  const IString* Self() const override { return this; }
  IString& Append(const IString& other) override;
  IString& Append(const IString* pOther) override;
  IString& AppendW(LPCWSTR psz) override;
  IString& AppendA(LPCSTR psz) override;
  IString& AppendCharW(WCHAR ch) override;
  IString& AppendCharA(char ch) override;
  IString& AppendCounted(const IString& other) override;
  IString& AppendCounted(const IString* pOther) override;
  IString& AppendCountedW(LPCWSTR psz, int nCount) override;
  IString& AppendCountedA(LPCSTR psz, int nCount) override;
  IString& Format(const IString* pFormat, ...) override;
  IString& FormatW(LPCWSTR pszFormat, ...) override;
  IString& FormatA(LPCSTR pszFormat, ...) override;
  int IsEmpty() const override;
  int GetLength() const override { return IsWide() ? GetLengthW() : GetLengthA(); }
  int GetLengthA() const override { return static_cast<int>(m_a.Len()); }
  int GetLengthW() const override { return static_cast<int>(m_w.Len()); }
  IString& Empty() override;
  int GetByteLength() const override { return IsWide() ? 2 * GetLengthW() : GetLengthA(); }
  void Destroy() override { delete this; }
  IString& TrimLeft(const IString& other) override;
  IString& TrimLeft(const IString* pOther) override;
  IString& TrimLeftW(LPCWSTR psz, int nCount = 0) override;
  IString& TrimLeftA(LPCSTR psz, int nCount = 0) override;
  IString& TrimLeftCharW(WCHAR ch) override;
  IString& TrimLeftCharA(char ch) override;
  IString& TrimRight(const IString& other) override;
  IString& TrimRight(const IString* pOther) override;
  IString& TrimRightW(LPCWSTR psz, int nCount = 0) override;
  IString& TrimRightA(LPCSTR psz, int nCount = 0) override;
  IString& TrimRightCharW(WCHAR ch) override;
  IString& TrimRightCharA(char ch) override;
  IString& MakeUpper() override;
  IString& MakeLower() override;
  IString& Replace(const IString& search, const IString& with) override;
  IString& Replace(const IString* pSearch, const IString* pWith) override;
  IString& ReplaceW(LPCWSTR pszSearch, LPCWSTR pszWith) override;
  IString& ReplaceA(LPCSTR pszSearch, LPCSTR pszWith) override;
  IString& ReplaceCharW(WCHAR chSearch, WCHAR chWith) override;
  IString& ReplaceCharA(char chSearch, char chWith) override;
  int Find(const IString& other, int nStart = 0) const override;
  int Find(const IString* pOther, int nStart = 0) const override;
  int FindW(LPCWSTR psz, int nStart = 0) const override;
  int FindA(LPCSTR psz, int nStart = 0) const override;
  int FindCharW(WCHAR ch, int nStart = 0) const override;
  int FindCharA(char ch, int nStart = 0) const override;
  int ReverseFind(const IString& other, int nStart = -1) const override;
  int ReverseFind(const IString* pOther, int nStart = -1) const override;
  int ReverseFindW(LPCWSTR psz, int nStart = -1) const override;
  int ReverseFindA(LPCSTR psz, int nStart = -1) const override;
  int ReverseFindCharW(WCHAR ch, int nStart = -1) const override;
  int ReverseFindCharA(char ch, int nStart = -1) const override;
  IString& Mid(IString& out, int nStart, int nCount) const override;
  IString& Delete(int nStart, int nCount) override;

  virtual void CopyFrom(const CxString& other);
  virtual void CopyFrom(const CxString* pOther);

  // Which buffers exist (for the representation rules; a present buffer may be empty).
  bool HasNarrowBuffer() const { return m_a.Exists(); }
  bool HasWideBuffer() const { return m_w.Exists(); }

 private:
  LPCSTR ReadA() const;
  LPCWSTR ReadW() const;
  bool NarrowOnly() const { return m_w.Len() == 0 && m_a.Len() > 0; }
  bool WideOnly() const { return m_a.Len() == 0 && m_w.Len() > 0; }
  void AppendWideCounted(LPCWSTR psz, size_t n);
  void AppendNarrowCounted(LPCSTR psz, size_t n);
  IString& TrimW(LPCWSTR psz, int nCount, bool bLeft);
  IString& TrimA(LPCSTR psz, int nCount, bool bLeft);
  // A Format result becomes the string's text, in the representation it was made in.
  void TakeFormattedW(CTextBuffer<WCHAR>& formatted);
  void TakeFormattedA(CTextBuffer<char>& formatted);

  // Reading the other representation fills its cache, also through a const string.
  mutable CTextBuffer<char> m_a;
  mutable CTextBuffer<WCHAR> m_w;
};
