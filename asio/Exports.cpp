// The entry points of libZevaAsio.so, exported by name with C linkage; the
// version script ZevaAsio.map keeps everything else of the library private.
#include "asio/AsioServer.h"

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID classId, REFIID iid, void** object)
{
    return AsioGetClassObject(classId, iid, object);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return AsioCanUnloadNow();
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return AsioRegisterServer();
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return AsioUnregisterServer();
}

// Not the library's load notification: nothing calls it on load here. With
// the attach reason it would turn off per-thread notifications, which this
// platform never sends; every reason answers TRUE.
__attribute__((visibility("default"))) BOOL DllEntryPoint(HANDLE /*instance*/, DWORD /*reason*/, void* /*reserved*/)
{
    return TRUE;
}

}  // extern "C"
