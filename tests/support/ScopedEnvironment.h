// A guard for an environment variable that a test changes: the earlier value
// comes back when the guard goes out of scope, also when an ASSERT ends the test
// early, so the next test starts from the state the run set up.
//
// Threads: the test's. An environment variable read by the card's client
// libraries (ZEVACARD_RUNTIME_DIR) is not for this guard: those threads read
// it meanwhile, and ATestCard keeps it defined instead.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace zevatest {

class AScopedEnvironment {
public:
    AScopedEnvironment(std::string name, const char* value) : name_(std::move(name))
    {
        if (const char* earlier = std::getenv(name_.c_str())) saved_ = earlier;
        Set(value);
    }
    ~AScopedEnvironment() { Restore(); }
    AScopedEnvironment(const AScopedEnvironment&) = delete;
    AScopedEnvironment& operator=(const AScopedEnvironment&) = delete;

    void Set(const char* value)
    {
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }
    // Back to the earlier value now (the guard's end does it again, harmlessly).
    void Restore() { Set(saved_ ? saved_->c_str() : nullptr); }

private:
    std::string name_;
    std::optional<std::string> saved_;
};
}  // namespace zevatest
