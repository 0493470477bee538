// The objects behind HANDLEs: recognising a value as one of ours, and closing
// it whatever its kind (event, thread, device file, ...).
#include "platform/HandleObject.h"

#include "platform/Event.h"
#include "platform/Thread.h"

#include <cstring>

AHandleObject::~AHandleObject()
{
    tag_.magic = 0;
}

BOOL AHandleObject::Close()
{
    delete this;
    return TRUE;
}

AHandleObject* AHandleObject::FromHandle(HANDLE handle)
{
    if (handle == nullptr || handle == GetCurrentProcess()) return nullptr;
    // Small values and -1 (INVALID_HANDLE_VALUE) are never objects, and an
    // object is always aligned: reject those before looking inside.
    const auto bits = reinterpret_cast<uintptr_t>(handle);
    if (bits < 65536 || bits == ~uintptr_t { 0 } || bits % alignof(Tag) != 0) return nullptr;
    Tag tag;
    std::memcpy(&tag, handle, sizeof tag);
    if (tag.magic != kMagic || tag.owner == nullptr) return nullptr;
    return tag.owner->ToHandle() == handle ? tag.owner : nullptr;
}

BOOL CloseHandle(HANDLE handle)
{
    if (handle == GetCurrentProcess()) return TRUE;
    AHandleObject* object = AHandleObject::FromHandle(handle);
    if (object == nullptr) return FALSE;
    return object->Close();
}
