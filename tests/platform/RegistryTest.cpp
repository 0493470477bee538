#include "TempRegistry.h"

#include "platform/DebugOutput.h"
#include "platform/registry/HiveFormat.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScopedEnvironment.h"

#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const std::string& s, bool withZero)
{
    std::vector<uint8_t> b(s.begin(), s.end());
    if (withZero) b.push_back(0);
    return b;
}

std::vector<uint8_t> Dword(uint32_t v)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

HKEY Create(HKEY root, const char* path, DWORD* disposition = nullptr)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition), ERROR_SUCCESS)
        << path;
    return key;
}

LONG Set(HKEY key, const char* name, DWORD type, const std::vector<uint8_t>& data)
{
    return RegSetValueExA(key, name, 0, type, data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
}

struct Stored {
    LONG result = -1;
    DWORD type = 0;
    std::vector<uint8_t> data;
};

Stored Query(HKEY key, const char* name)
{
    Stored s;
    DWORD size = 0;
    s.result = RegQueryValueExA(key, name, nullptr, &s.type, nullptr, &size);
    if (s.result != ERROR_SUCCESS) return s;
    s.data.resize(size);
    s.result = RegQueryValueExA(key, name, nullptr, &s.type, s.data.data(), &size);
    s.data.resize(size);
    return s;
}

// The peer program on the registry of dir: what it printed (its standard
// output, one line without the newline), and its exit status when not 0.
std::string Peer(const std::string& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), dir);
    args.insert(args.begin(), ZEVA_REGISTRY_PEER);
    const zevatest::ARunResult run = zevatest::RunProgram(args);
    std::string out = run.out;
    if (run.exitCode != 0) out += "<exit " + std::to_string(run.exitCode) + ">" + run.err + run.error;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

using Registry = TempRegistry;

struct KindCase {
    const char* name;
    DWORD type;
    std::vector<uint8_t> given;
    std::vector<uint8_t> stored;
};

TEST_F(Registry, ValuesKeepTheirKindAndExactBytesAcrossARestart)
{
    const std::vector<KindCase> cases = {
        { "Text", REG_SZ, Bytes("Track0", true), Bytes("Track0", true) },
        // Counted without its terminator, as registration code does: kept with it.
        { "Counted", REG_SZ, Bytes("ASIO ZEVAKOL", false), Bytes("ASIO ZEVAKOL", true) },
        { "Empty", REG_SZ, {}, { 0 } },
        { "Escapes", REG_SZ, Bytes("quote \" back \\ nl \n tab \t bell \x07 \xc3\xa9", true),
            Bytes("quote \" back \\ nl \n tab \t bell \x07 \xc3\xa9", true) },
        { "Embedded zero", REG_SZ, { 'a', 0, 'b', 0 }, { 'a', 0, 'b', 0 } },
        { "Count", REG_DWORD, Dword(4), Dword(4) },
        { "Negative", REG_DWORD, Dword(0xFFFFFFFEu), Dword(0xFFFFFFFEu) },
        { "Short dword", REG_DWORD, { 1, 2 }, { 1, 2 } },
        { "Blob", REG_BINARY, { 0, 0xFF, 0x10, '\n' }, { 0, 0xFF, 0x10, '\n' } },
        { "Multi", REG_MULTI_SZ, { 'a', 0, 'b', 0, 0 }, { 'a', 0, 'b', 0, 0 } },
        { "", REG_SZ, Bytes("default value", true), Bytes("default value", true) },
    };
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Orvune\\Kinds");
    for (const auto& c : cases) ASSERT_EQ(Set(key, c.name, c.type, c.given), ERROR_SUCCESS) << c.name;
    for (const auto& c : cases) {
        const Stored s = Query(key, c.name);
        ASSERT_EQ(s.result, ERROR_SUCCESS) << c.name;
        EXPECT_EQ(s.type, c.type) << c.name;
        EXPECT_EQ(s.data, c.stored) << c.name;
    }
    RegCloseKey(key);

    // What a fresh reader makes of the file is the same tree.
    zeva::registry::Key reread;
    zeva::registry::ParseError error;
    ASSERT_TRUE(zeva::registry::ParseHive(ReadFile(UserFile()), reread, &error)) << error.message;
    const zeva::registry::Key* kinds
        = reread.children.at("software")->children.at("orvune")->children.at("kinds").get();
    for (const auto& c : cases) {
        const auto& v = kinds->values.at(zeva::registry::FoldName(c.name));
        EXPECT_EQ(v.type, c.type) << c.name;
        EXPECT_EQ(v.data, c.stored) << c.name;
    }
    // And another process reads it.
    EXPECT_EQ(Peer(dir, { "get", "Software\\Orvune\\Kinds", "Text" }), "Track0");
    EXPECT_EQ(Peer(dir, { "getdword", "software\\orvune\\kinds", "COUNT" }), "4");
}

TEST_F(Registry, FileIsReadableText)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Orvune\\Zeva Connect\\User Preferences");
    ASSERT_EQ(Set(key, "Track Filename0", REG_SZ, Bytes("say \"hi\"\n", true)), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "Track Status0", REG_DWORD, Dword(4)), ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string text = ReadFile(UserFile());
    EXPECT_NE(text.find("[Software\\Orvune\\Zeva Connect\\User Preferences]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Track Filename0\"=sz:\"say \\\"hi\\\"\\n\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Track Status0\"=dword:00000004\n"), std::string::npos) << text;
    struct stat st { };
    ASSERT_EQ(stat(UserFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's settings are private";
}

TEST_F(Registry, QuerySizesFollowThePlatformProtocol)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Sizes");
    ASSERT_EQ(Set(key, "Name", REG_SZ, Bytes("abcdef", true)), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 7u) << "sizes count the terminator";
    uint8_t small[3];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u) << "ERROR_MORE_DATA tells the size needed";
    uint8_t exact[7];
    size = sizeof exact;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, exact, &size), ERROR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(exact), "abcdef");
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, exact, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegSetValueExA(key, "Bad", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    const std::vector<uint8_t> huge(zeva::registry::kMaxValueBytes + 1, 0x55);
    EXPECT_EQ(Set(key, "Huge", REG_BINARY, huge), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Query(key, "Huge").result, ERROR_FILE_NOT_FOUND);

    // Enumerating values hands out the data the same way.
    char name[8];
    DWORD nameSize = sizeof name;
    uint8_t data[8];
    DWORD dataSize = sizeof data;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Name");
    EXPECT_EQ(nameSize, 4u);
    EXPECT_EQ(dataSize, 7u);
    dataSize = 2;
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 7u);
    RegCloseKey(key);
}

TEST_F(Registry, NamesCompareWithoutCaseButKeepTheirCase)
{
    DWORD disposition = 0;
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Orvune\\Zeva Connect", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(Set(key, "Track Status3", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "TRACK STATUS3", REG_DWORD, Dword(2)), ERROR_SUCCESS);
    RegCloseKey(key);

    HKEY again = Create(HKEY_CURRENT_USER, "SOFTWARE\\orvune\\ZEVA CONNECT", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(Query(again, "track status3").data, Dword(2));
    char name[64];
    DWORD nameSize = sizeof name;
    DWORD type = 0;
    ASSERT_EQ(RegEnumValueA(again, 0, name, &nameSize, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Track Status3") << "the first spelling stays";
    EXPECT_EQ(RegEnumValueA(again, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(again);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\ORVUNE", 0, KEY_READ, &parent), ERROR_SUCCESS);
    ASSERT_EQ(RegEnumKeyA(parent, 0, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Zeva Connect");
    RegCloseKey(parent);
}

TEST_F(Registry, EnumerationIsOrderedAndBounded)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Enum");
    for (const char* sub : { "beta", "Alpha", "gamma\\deep", "Delta" }) RegCloseKey(Create(key, sub));
    std::vector<std::string> names;
    char name[16];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        const LONG r = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        EXPECT_EQ(size, std::strlen(name));
        names.emplace_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "Alpha", "beta", "Delta", "gamma" }));
    char tiny[5];  // "Alpha" needs 6 bytes with its terminator
    DWORD size = sizeof tiny;
    EXPECT_EQ(RegEnumKeyExA(key, 0, tiny, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(RegEnumKeyA(key, 0, tiny, sizeof tiny), ERROR_MORE_DATA);
    RegCloseKey(key);
}

TEST_F(Registry, DeletingKeysAndTrees)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Tree");
    RegCloseKey(Create(key, "a\\b\\c"));
    RegCloseKey(Create(key, "leaf"));
    ASSERT_EQ(Set(key, "kept", REG_DWORD, Dword(1)), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyA(key, "a"), ERROR_ACCESS_DENIED) << "a key with subkeys is not deleted alone";
    EXPECT_EQ(RegDeleteKeyA(key, "LEAF"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(key, "leaf"), ERROR_FILE_NOT_FOUND);
    HKEY deep = nullptr;
    ASSERT_EQ(RegOpenKeyA(key, "a\\b\\c", &deep), ERROR_SUCCESS);
    RegCloseKey(deep);
    EXPECT_EQ(RegDeleteTreeA(key, "A"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyA(key, "a", &deep), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeA(key, "a"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query(key, "kept").result, ERROR_SUCCESS);

    RegCloseKey(Create(key, "x\\y"));
    EXPECT_EQ(RegDeleteTreeA(key, nullptr), ERROR_SUCCESS) << "no subkey: empty the key itself";
    char name[16];
    EXPECT_EQ(RegEnumKeyA(key, 0, name, sizeof name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(Query(key, "kept").result, ERROR_FILE_NOT_FOUND);
    HKEY self = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Tree", &self), ERROR_SUCCESS) << "the key itself stays";
    RegCloseKey(self);
    RegCloseKey(key);
}

TEST_F(Registry, HandlesOfDeletedKeysAndClosedHandles)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Gone");
    ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Gone"), ERROR_SUCCESS);
    EXPECT_EQ(Set(key, "v", REG_DWORD, Dword(1)), ERROR_KEY_DELETED);
    EXPECT_EQ(Query(key, "v").result, ERROR_KEY_DELETED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyA(key, "child", &child), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(key, "v", REG_DWORD, Dword(1)), ERROR_INVALID_HANDLE);
    alignas(16) unsigned char notAKey[64] = {};
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(notAKey)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Registry, AccessRightsOfAnOpenedKeyAreEnforced)
{
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Rights"));
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Rights", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    EXPECT_EQ(Set(readOnly, "v", REG_DWORD, Dword(1)), ERROR_ACCESS_DENIED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExA(readOnly, "child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
        ERROR_ACCESS_DENIED);
    RegCloseKey(readOnly);
    HKEY writeOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Rights", 0, KEY_WRITE, &writeOnly), ERROR_SUCCESS);
    EXPECT_EQ(Set(writeOnly, "v", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    EXPECT_EQ(Query(writeOnly, "v").result, ERROR_ACCESS_DENIED);
    RegCloseKey(writeOnly);
}

TEST_F(Registry, MalformedPathsAreRefused)
{
    HKEY key = nullptr;
    const std::string tooLong(256, 'k');
    for (const std::string& path :
        { std::string("\\Software"), std::string("Software\\\\Orvune"), tooLong, std::string("Soft\x01ware") }) {
        EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key), ERROR_BAD_PATHNAME) << path;
        EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, path.c_str(), &key), ERROR_BAD_PATHNAME) << path;
    }
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software", nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Missing", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Trailing\\", &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Registry, ClassesRootIsTheMachinesSoftwareClasses)
{
    HKEY cls = Create(HKEY_CLASSES_ROOT, "CLSID\\{5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}\\InprocServer32");
    ASSERT_EQ(Set(cls, nullptr, REG_SZ, Bytes("/usr/lib/libzevaasio.so", true)), ERROR_SUCCESS);
    RegCloseKey(cls);
    HKEY viaMachine = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                  "SOFTWARE\\Classes\\CLSID\\{5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}\\InprocServer32", 0, KEY_READ,
                  &viaMachine),
        ERROR_SUCCESS);
    EXPECT_EQ(Query(viaMachine, "").data, Bytes("/usr/lib/libzevaasio.so", true));
    RegCloseKey(viaMachine);
    EXPECT_NE(ReadFile(MachineFile()).find("[SOFTWARE\\Classes\\CLSID\\{5F3A2C71"), std::string::npos);
    HKEY user = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Classes", &user), ERROR_FILE_NOT_FOUND)
        << "the classes live in the machine hive only";
}

TEST_F(Registry, SeesWritesOfAnotherProcess)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Shared");
    ASSERT_EQ(Set(key, "Mine", REG_SZ, Bytes("before", true)), ERROR_SUCCESS);
    EXPECT_EQ(Peer(dir, { "set", "Software\\Shared", "Theirs", "from the peer" }), "");
    EXPECT_EQ(Query(key, "Theirs").data, Bytes("from the peer", true)) << "the change on disk was not seen";
    ASSERT_EQ(Set(key, "Mine", REG_SZ, Bytes("after", true)), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "Theirs").result, ERROR_SUCCESS) << "our write dropped the peer's value";
    EXPECT_EQ(Peer(dir, { "get", "Software\\Shared", "Mine" }), "after");
    RegCloseKey(key);
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kEach = 150;
    zevatest::AProgram peers[3];
    const char* prefixes[] = { "first", "second", "third" };
    for (int p = 0; p < 3; ++p)
        ASSERT_TRUE(
            peers[p].Start({ ZEVA_REGISTRY_PEER, dir, "fill", "Software\\Race", prefixes[p], std::to_string(kEach) }))
            << peers[p].Wait().error;
    // This process writes at the same time.
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Race");
    for (int i = 0; i < kEach; ++i)
        ASSERT_EQ(
            Set(key, ("here" + std::to_string(i)).c_str(), REG_DWORD, Dword(static_cast<uint32_t>(i))), ERROR_SUCCESS);
    for (zevatest::AProgram& peer : peers) {
        const zevatest::ARunResult run = peer.Wait();
        EXPECT_EQ(run.exitCode, 0) << "a writer failed: " << run.Output();
    }
    for (const char* prefix : { "first", "second", "third", "here" })
        for (int i = 0; i < kEach; ++i) {
            const std::string name = prefix + std::to_string(i);
            const Stored s = Query(key, name.c_str());
            ASSERT_EQ(s.result, ERROR_SUCCESS) << name << " was lost";
            EXPECT_EQ(s.data, Dword(static_cast<uint32_t>(i))) << name;
        }
    RegCloseKey(key);
}

TEST_F(Registry, ThreadsWritingAtOnceLoseNothing)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            HKEY key = nullptr;
            // Each thread creates the shared key itself: creation races too.
            if (RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Threads", &key) != ERROR_SUCCESS) return;
            for (uint32_t i = 0; i < 40; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&i), 4);
            }
            RegCloseKey(key);
        });
    for (auto& w : writers) w.join();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Threads", &key), ERROR_SUCCESS);
    for (int t = 0; t < 4; ++t)
        for (uint32_t i = 0; i < 40; ++i) {
            const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(Query(key, name.c_str()).data, Dword(i)) << name;
        }
    RegCloseKey(key);
}

TEST_F(Registry, DamagedHiveIsReportedAndKeptAside)
{
    const std::string damaged = "ZEVA-REGISTRY 1\n[Software\\Orvune]\n\"Broken\"=sz:\"no end\n";
    WriteFile(UserFile(), damaged);
    std::vector<std::string> messages;
    SetDebugOutputSink([&](const char* text) { messages.emplace_back(text); });

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orvune", 0, KEY_READ, &key), ERROR_INVALID_DATA);
    EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, "x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_DATA);
    char name[16];
    EXPECT_EQ(RegEnumKeyA(HKEY_CURRENT_USER, 0, name, sizeof name), ERROR_INVALID_DATA);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software"), ERROR_INVALID_DATA);
    EXPECT_EQ(ReadFile(UserFile()), damaged) << "reads must not touch the damaged file";
    // The machine hive is not affected.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO"));

    // The first change keeps the damaged file and starts afresh.
    key = Create(HKEY_CURRENT_USER, "Software\\Orvune");
    ASSERT_EQ(Set(key, "Fresh", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    RegCloseKey(key);
    SetDebugOutputSink({});

    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("user.reg.damaged-", 0) == 0) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u) << "the damaged file was not kept";
    EXPECT_EQ(ReadFile(kept[0]), damaged);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orvune", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "Fresh").data, Dword(1));
    RegCloseKey(key);
    bool told = false;
    for (const auto& m : messages) told = told || m.find("damaged") != std::string::npos;
    EXPECT_TRUE(told) << "nothing on the debug output about the damaged hive";
}

TEST_F(Registry, ADamagedHiveNamesItsFileAndCauseAndIsRecoveredOnce)
{
    const std::string damaged = "ZEVA-REGISTRY 1\n[SOFTWARE\\ASIO]\nnot a value\n";
    WriteFile(MachineFile(), damaged);
    EXPECT_EQ(RegistryHiveProblem(HKEY_CURRENT_USER), "");
    EXPECT_EQ(RegistryHiveProblem(HKEY_LOCAL_MACHINE), MachineFile() + " is damaged (line 3: unrecognised line)");
    EXPECT_EQ(RegistryHiveProblem(HKEY_CLASSES_ROOT), RegistryHiveProblem(HKEY_LOCAL_MACHINE));
    RegistryDamage none;
    EXPECT_FALSE(RegistryRecoverDamagedHive(HKEY_CURRENT_USER, &none));
    EXPECT_TRUE(none.file.empty());

    RegistryDamage damage;
    ASSERT_TRUE(RegistryRecoverDamagedHive(HKEY_LOCAL_MACHINE, &damage));
    EXPECT_EQ(damage.file, MachineFile());
    EXPECT_EQ(damage.cause, "line 3: unrecognised line");
    ASSERT_EQ(damage.keptAs.rfind(MachineFile() + ".damaged-", 0), 0u) << damage.keptAs;
    EXPECT_EQ(ReadFile(damage.keptAs), damaged) << "the copy kept is not the damaged file";
    EXPECT_EQ(RegistryDamageNotice(damage),
        "The settings file " + MachineFile() + " was damaged (line 3: unrecognised line). It is kept as "
            + damage.keptAs + ", and a fresh one was started.");
    // Fresh now, and told once: a second recovery has nothing to do.
    EXPECT_EQ(RegistryHiveProblem(HKEY_LOCAL_MACHINE), "");
    RegistryDamage again;
    EXPECT_FALSE(RegistryRecoverDamagedHive(HKEY_LOCAL_MACHINE, &again));
    EXPECT_TRUE(again.file.empty());
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO"));
    size_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        copies += entry.path().filename().string().rfind("machine.reg.damaged-", 0) == 0;
    EXPECT_EQ(copies, 1u);

    // Something else in the hive's place is no damage to recover from.
    ASSERT_TRUE(std::filesystem::create_directory(UserFile()));
    EXPECT_EQ(RegistryHiveProblem(HKEY_CURRENT_USER), UserFile() + " cannot be read (it is not a regular file)");
    EXPECT_FALSE(RegistryRecoverDamagedHive(HKEY_CURRENT_USER, &none));
    EXPECT_TRUE(std::filesystem::is_directory(UserFile()));
}

TEST_F(Registry, UnreadableHiveIsNeverReplaced)
{
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Locked"));
    const std::string before = ReadFile(UserFile());
    ASSERT_EQ(chmod(UserFile().c_str(), 0), 0);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Locked", &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Other", &key), ERROR_ACCESS_DENIED);
    ASSERT_EQ(chmod(UserFile().c_str(), 0600), 0);
    EXPECT_EQ(ReadFile(UserFile()), before);
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Locked", &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Registry, HiveThatIsNotAFileIsReportedAndLeftAlone)
{
    // Something other than a file where the hive should be (this also covers
    // root, whom permissions do not stop).
    ASSERT_TRUE(std::filesystem::create_directory(UserFile()));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software", &key), ERROR_INVALID_DATA);
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software", &key), ERROR_INVALID_DATA);
    EXPECT_TRUE(std::filesystem::is_directory(UserFile())) << "the hive's place was taken over";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
}

TEST_F(Registry, MissingFoldersAreCreatedPrivate)
{
    const std::string nested = dir + "/a/b/registry";
    RegistrySetRoot(nested.c_str());
    EXPECT_EQ(std::string(RegistryUserHivePath()), nested + "/user.reg");
    EXPECT_EQ(std::string(RegistryMachineHivePath()), nested + "/machine.reg");
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(nested)) << "reading creates nothing";
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software"));
    struct stat st { };
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Registry, HivePlacesFollowTheEnvironment)
{
    RegistrySetRoot(nullptr);
    setenv("ZEVA_REGISTRY_DIR", dir.c_str(), 1);
    EXPECT_EQ(std::string(RegistryUserHivePath()), dir + "/user.reg");
    EXPECT_EQ(std::string(RegistryMachineHivePath()), dir + "/machine.reg");
    unsetenv("ZEVA_REGISTRY_DIR");
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg != nullptr ? oldXdg : "";
    setenv("XDG_CONFIG_HOME", "/nowhere/config", 1);
    EXPECT_EQ(std::string(RegistryUserHivePath()), "/nowhere/config/zeva/registry/user.reg");
    EXPECT_EQ(std::string(RegistryMachineHivePath()), "/var/lib/zeva/registry/machine.reg");
    if (oldXdg != nullptr)
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    RegistrySetRoot(dir.c_str());
}

}  // namespace
