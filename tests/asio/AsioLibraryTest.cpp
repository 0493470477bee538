// libZevaAsio.so loaded with dlopen as a host loads it: its exports, class
// objects, unload counting and registration in a registry of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "asio/Asio.h"
#include "asio/Entry.h"
#include "platform/Registry.h"
#include "tests/asio/AsioTestSupport.h"
#include "tools/asiohost/AsioDriverList.h"

namespace {

namespace fs = std::filesystem;

constexpr GUID kOtherClass = { 0x12345678, 0x1234, 0x5678, { 1, 2, 3, 4, 5, 6, 7, 8 } };
const char kClassKey[] = "CLSID\\{5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}";
const char kServerKey[] = "CLSID\\{5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}\\InprocServer32";
const char kAsioKey[] = "SOFTWARE\\ASIO\\ASIO Orvune ZEVAKOL Driver";

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::make_unique<ATempFolder>("asio-library");
        registry = folder->Path() + "/registry";
        setenv("ZEVA_REGISTRY_DIR", registry.c_str(), 1);
        // No card for these tests: the driver answers as on a machine
        // without one.
        setenv("ZEVACARD_RUNTIME_DIR", (folder->Path() + "/no-card").c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        RegistrySetRoot(nullptr);
        ASSERT_TRUE(library.Open(kAsioLibraryPath)) << library.Error();
    }
    void TearDown() override
    {
        library.Close();
        unsetenv("ZEVA_REGISTRY_DIR");
        unsetenv("ZEVACARD_RUNTIME_DIR");
        RegistrySetRoot(nullptr);
    }

    std::unique_ptr<ATempFolder> folder;
    std::string registry;
    AAsioLibrary library;
};

TEST_F(LibraryTest, ExportsTheFiveEntryPointsAndNothingOfItsInsides)
{
    for (const char* name :
        { "DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer", "DllEntryPoint" })
        EXPECT_NE(dlsym(library.Handle(), name), nullptr) << name;
    for (const char* name : { "gAsioTime", "liveObjects", "serverLocks", "gCard", "gStreaming" })
        EXPECT_EQ(dlsym(library.Handle(), name), nullptr) << name << " is visible to hosts";
    auto entry = reinterpret_cast<ADllEntryPoint>(dlsym(library.Handle(), "DllEntryPoint"));
    for (DWORD reason : { 0u, 1u, 2u, 3u }) EXPECT_EQ(entry(nullptr, reason, nullptr), TRUE) << reason;
}

TEST_F(LibraryTest, ClassObjectResults)
{
    struct Case {
        const char* what;
        const GUID* classId;
        const GUID* iid;
        HRESULT result;
    };
    const Case cases[] = {
        { "factory", &kDriverClassId, &IID_IClassFactory, S_OK },
        { "unknown", &kDriverClassId, &IID_IUnknown, S_OK },
        { "other class", &kOtherClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE },
        { "other interface", &kDriverClassId, &kDriverClassId, E_NOINTERFACE },
        { "interface checked before class", &kOtherClass, &kOtherClass, E_NOINTERFACE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(library.getClassObject(*c.classId, *c.iid, &object), c.result);
        if (c.result == S_OK) {
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
        } else {
            EXPECT_EQ(object, reinterpret_cast<void*>(0x1)) << "the out pointer was touched";
        }
    }
}

TEST_F(LibraryTest, FactoryCreatesTheDriverUnderItsClassIdentifier)
{
    IClassFactory* factory = library.Factory();
    ASSERT_NE(factory, nullptr);
    void* object = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(factory->QueryInterface(kDriverClassId, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(factory->QueryInterface(IID_IClassFactory, &object), S_OK);
    EXPECT_EQ(object, factory);
    EXPECT_EQ(factory->Release(), 1u);

    EXPECT_EQ(factory->CreateInstance(nullptr, kDriverClassId, nullptr), E_POINTER);
    AOuterUnknown outer;
    EXPECT_EQ(factory->CreateInstance(&outer, kDriverClassId, &object), E_NOINTERFACE);
    EXPECT_EQ(factory->CreateInstance(nullptr, kOtherClass, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(library.canUnloadNow(), S_OK) << "a refused creation left a driver object alive";

    ASSERT_EQ(factory->CreateInstance(nullptr, kDriverClassId, &object), S_OK);
    auto* asio = static_cast<IASIO*>(object);
    char name[kAsioDriverNameSize];
    asio->getDriverName(name);
    EXPECT_STREQ(name, "ZEVA ASIO");
    EXPECT_EQ(asio->getDriverVersion(), 1);
    EXPECT_EQ(asio->Release(), 0u);

    // Aggregation: the outer object gets the inner unknown.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(LibraryTest, UnloadIsRefusedWhileADriverLivesOrTheServerIsLocked)
{
    EXPECT_EQ(library.canUnloadNow(), S_OK);
    IClassFactory* factory = library.Factory();
    EXPECT_EQ(library.canUnloadNow(), S_OK) << "a factory alone does not hold the library";
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kDriverClassId, &object), S_OK);
    EXPECT_EQ(library.canUnloadNow(), S_FALSE);
    static_cast<IASIO*>(object)->Release();
    EXPECT_EQ(library.canUnloadNow(), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(library.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(library.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(library.canUnloadNow(), S_OK);
    factory->Release();
}

// ---------------------------------------------------------------------------
// Registration

TEST_F(LibraryTest, RegisteringWritesTheClassAndAsioKeysCreatingSoftwareAsio)
{
    ASSERT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(library.registerServer(), S_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, kClassKey, nullptr), "ASIO ZEVAKOL");
    EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, kServerKey, nullptr), fs::canonical(kAsioLibraryPath).string());
    EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, kServerKey, "ThreadingModel"), "Apartment");
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kAsioKey, "CLSID"), "{5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}");
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kAsioKey, "Description"), "ASIO ZEVAKOL");

    // A host finds it there and creates it.
    std::string error;
    const auto drivers = ListAsioDrivers(&error);
    ASSERT_EQ(drivers.size(), 1u) << error;
    EXPECT_EQ(drivers[0].name, "ASIO Orvune ZEVAKOL Driver");
    EXPECT_EQ(drivers[0].problem, "");
    ALoadedAsioDriver loaded;
    ASSERT_TRUE(loaded.Load(drivers[0], &error)) << error;
    char name[kAsioDriverNameSize];
    loaded.Driver()->getDriverName(name);
    EXPECT_STREQ(name, "ZEVA ASIO");
}

TEST_F(LibraryTest, RegisteringTwiceKeepsTheClassKeysAndRewritesTheAsioKey)
{
    ASSERT_EQ(library.registerServer(), S_OK);
    ASSERT_TRUE(WriteRegistryString(HKEY_CLASSES_ROOT, kClassKey, "Marker", "kept"));
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, kAsioKey, "Marker", "dropped"));
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Another Driver", "CLSID", "{x}"));
    EXPECT_EQ(library.registerServer(), S_OK);
    EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, kClassKey, "Marker"), "kept");
    EXPECT_FALSE(ReadRegistryString(HKEY_LOCAL_MACHINE, kAsioKey, "Marker").has_value());
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kAsioKey, "CLSID"), "{5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}");
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Another Driver", "CLSID"), "{x}")
        << "another driver's registration was touched";
}

TEST_F(LibraryTest, RegisteringACopyFromAnotherFolderReplacesTheClassKeysAndKeepsThePathsCase)
{
    ASSERT_EQ(library.registerServer(), S_OK);
    ASSERT_TRUE(WriteRegistryString(HKEY_CLASSES_ROOT, kClassKey, "Marker", "from the first"));
    const std::string other = folder->Path() + "/Other Folder/MixedCase";
    fs::create_directories(other);
    const std::string copy = other + "/libZevaAsio.so";
    fs::copy_file(kAsioLibraryPath, copy);
    AAsioLibrary second;
    ASSERT_TRUE(second.Open(copy)) << second.Error();
    EXPECT_EQ(second.registerServer(), S_OK);
    EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, kServerKey, nullptr), fs::canonical(copy).string());
    EXPECT_FALSE(ReadRegistryString(HKEY_CLASSES_ROOT, kClassKey, "Marker").has_value());
    // And back: the first library's path differs only from the copy's.
    EXPECT_EQ(library.registerServer(), S_OK);
    EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT, kServerKey, nullptr), fs::canonical(kAsioLibraryPath).string());
}

TEST_F(LibraryTest, UnregisteringRemovesBothKeysAndIsQuietWhenNothingIsRegistered)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(library.unregisterServer(), S_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(library.registerServer(), S_OK);
    ASSERT_TRUE(WriteRegistryString(HKEY_CLASSES_ROOT, kServerKey, "Deeper", "x"));
    EXPECT_EQ(library.unregisterServer(), S_OK);
    EXPECT_FALSE(ReadRegistryString(HKEY_CLASSES_ROOT, kClassKey, nullptr).has_value());
    EXPECT_FALSE(ReadRegistryString(HKEY_LOCAL_MACHINE, kAsioKey, "CLSID").has_value());
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO")) << "SOFTWARE\\ASIO belongs to every driver";
    EXPECT_TRUE(ListAsioDrivers(nullptr).empty());
}

TEST_F(LibraryTest, RegistrationThatCannotWriteTheRegistryFailsWithItsMessage)
{
    // The registry folder lies below a plain file: no hive can be written.
    const std::string blocker = folder->Path() + "/blocker";
    {
        FILE* f = std::fopen(blocker.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    setenv("ZEVA_REGISTRY_DIR", (blocker + "/registry").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(library.registerServer(), -1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "ASIO ZEVAKOL Driver: Register Server failed ! (-105)\n");
}

}  // namespace
