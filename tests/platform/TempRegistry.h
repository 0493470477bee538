// A registry in a fresh temporary folder for one test; the real user's
// settings are never touched.
#pragma once

#include "platform/Registry.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

class TempRegistry : public testing::Test {
protected:
    void SetUp() override
    {
        folder = std::make_unique<zevatest::ATempFolder>("zeva-registry");
        dir = folder->Path();
        RegistrySetRoot(dir.c_str());
    }
    void TearDown() override
    {
        RegistrySetRoot(nullptr);
        folder.reset();
    }
    std::string UserFile() const { return dir + "/user.reg"; }
    std::string MachineFile() const { return dir + "/machine.reg"; }
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void WriteFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::unique_ptr<zevatest::ATempFolder> folder;
    std::string dir;
};
