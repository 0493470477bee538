// The base of every object a HANDLE refers to. Other parts of the platform
// layer (device files, for instance) derive their own kinds from it, so that
// CloseHandle closes them as it closes events and threads.
//
// A HANDLE is the address of a small tag inside an AHandleObject (a magic
// word and the object's address), so that a value that is not ours can be
// recognised by reading plain bytes. Using a handle after it has been closed
// is the caller's error (as on the platform, the value may be stale); the tag
// only catches handles that never were ours.
#pragma once

#include "platform/Types.h"

#include <cstdint>

class AHandleObject {
public:
    enum class Kind : uint32_t { Event = 1, Thread = 2, Process = 3, Other = 100 };

    explicit AHandleObject(Kind kind) : kind_(kind) { }
    AHandleObject(const AHandleObject&) = delete;
    AHandleObject& operator=(const AHandleObject&) = delete;

    // Called by CloseHandle. The default deletes the object; a kind that is
    // shared (several handles to one object) overrides it. TRUE on success.
    virtual BOOL Close();

    Kind GetKind() const { return kind_; }

    // The object behind a handle, or nullptr when the handle is none, the
    // process pseudo-handle, INVALID_HANDLE_VALUE or not ours.
    static AHandleObject* FromHandle(HANDLE handle);
    HANDLE ToHandle() { return static_cast<HANDLE>(&tag_); }

protected:
    virtual ~AHandleObject();

private:
    static constexpr uint32_t kMagic = 0x5A484E44u;  // "ZHND"
    struct Tag {
        uint32_t magic;
        AHandleObject* owner;
    };
    Tag tag_ { kMagic, this };
    Kind kind_;
};
