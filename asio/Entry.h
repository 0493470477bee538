#pragma once
// Signatures of libZevaAsio.so's exports, for programs that load it.
#include "platform/Com.h"
#include "platform/Types.h"

using ADllGetClassObject = HRESULT (*)(REFCLSID classId, REFIID iid, void** object);
using ADllCanUnloadNow = HRESULT (*)();
using ADllRegisterServer = HRESULT (*)();
using ADllUnregisterServer = HRESULT (*)();
using ADllEntryPoint = BOOL (*)(HANDLE instance, DWORD reason, void* reserved);
