#pragma once
// The COM core of the platform: just enough of the component object model for
// an in-process server (ZevaAsio) and the programs that load it.
//
// - GUID with its text form in braces, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
// - HRESULT values the driver and its hosts use.
// - IUnknown and IClassFactory as abstract classes whose virtual operations are
//   declared in the platform's slot order, so an interface pointer handed across
//   a dlopen boundary is called through the same table positions on both sides.
//
// Contract: every function here is pure (no global state) and may be called
// from any thread. Reference counting is up to the implementing classes; the
// platform's rule that counts change with interlocked operations is met by
// std::atomic counters in those classes.

#include <cstddef>
#include <cstdint>

using HRESULT = int32_t;
using ULONG = uint32_t;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b;
}

// Result values. Failures have the top bit set (SUCCEEDED/FAILED test it).
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// {00000000-0000-0000-C000-000000000046} and {00000001-0000-0000-C000-000000000046}.
inline constexpr GUID IID_IUnknown = { 0x00000000, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
inline constexpr GUID IID_IClassFactory = { 0x00000001, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };

// Slots 0-2 of every interface.
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects are destroyed through Release, never delete
};

// Slots 3-4 after IUnknown's.
class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Length of the braced text form without its terminating zero.
constexpr std::size_t kGuidTextLength = 38;

// Writes the braced text form of guid, upper-case hexadecimal, terminated, into
// text. Returns the number of characters written including the terminator
// (39), or 0 when size is below 39 (text is then left empty if size > 0).
int StringFromGUID2(REFGUID guid, char* text, int size);

// Reads a braced text form (hex digits of either case, surrounding blanks not
// allowed). Returns S_OK and fills *guid, or E_INVALIDARG for anything else
// (*guid untouched). A null text or guid gives E_POINTER.
HRESULT CLSIDFromString(const char* text, GUID* guid);
