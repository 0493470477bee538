// zevatest::AUserOptionScope: one of Zeva Connect's user options (each off
// until the user turns it on) set for a scope under the program's own
// preferences key, off again at its end. Header only; needs
// zevaconnect_shell.
#pragma once

#include "connect/shell/UserPreferences.h"
#include "platform/Profile.h"

namespace zevatest {

class AUserOptionScope {
public:
    AUserOptionScope(const char* option, bool on) : option(option)
    {
        ProfileSetRegistryKey("Orvune", "Zeva Connect");
        SetUserOption(option, on);
    }
    ~AUserOptionScope() { SetUserOption(option, false); }
    AUserOptionScope(const AUserOptionScope&) = delete;
    AUserOptionScope& operator=(const AUserOptionScope&) = delete;

private:
    const char* option;
};

}  // namespace zevatest
