// A fresh folder below the system's temporary folder for one test (or one
// suite), removed with everything in it at the end, also where the test took
// the write permission away from something inside it.
#pragma once

#include <string>

namespace zevatest {

class ATempFolder {
public:
    // The folder is named <prefix>-XXXXXX; a folder that cannot be made
    // throws std::runtime_error with the system's reason, which fails the
    // test that asked for it.
    explicit ATempFolder(const std::string& prefix = "zeva-test");
    ~ATempFolder();
    ATempFolder(const ATempFolder&) = delete;
    ATempFolder& operator=(const ATempFolder&) = delete;

    // The folder itself.
    const std::string& Path() const { return path_; }
    // A file or folder inside it (not made).
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace zevatest
