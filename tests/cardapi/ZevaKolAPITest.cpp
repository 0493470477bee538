// ZevaKolAPI as its users meet it: loaded with the card library beside it,
// forwarding every call with the right index and widths, exporting exactly
// the card functions, and refusing to load without a matching card library.

#include "cardapi/ZevaKolAPI.h"
#include "cardapi/ZevaThunk.h"
#include "tests/cardapi/Zeva16Double.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// clang-format off
#define ZEVA_CARD_FUNCTIONS(X)                                                                                  \
    X(ZEVASetClockMode) X(ZEVAGetClockMode) X(ZEVASetSampleRate) X(ZEVAGetSampleRate) X(ZEVASetOpticalThru)      \
    X(ZEVASetArmedTrack) X(ZEVASetTimeCodeRate) X(ZEVAGetTimeCodeRate) X(ZEVAIsMaster) X(ZEVAGetID)              \
    X(ZEVAGetNumSlaves) X(ZEVASetForcedMaster) X(ZEVAIsForcedMaster) X(ZEVAIsThreaded) X(ZEVAGetTransportMode)   \
    X(ZEVAGetCurrentSample) X(ZEVAGetInitialSampleCount) X(ZEVAEnableMTC) X(ZEVAIsMTCEnabled)                    \
    X(ZEVAEnableMasterSlave) X(ZEVAIsMasterSlaveEnabled) X(ZEVAStartInterrupts) X(ZEVAStopInterrupts)            \
    X(ZEVAGetRecentSample) X(ZEVAGetRecentBuffer) X(ZEVAGetRecentTime)
// clang-format on

const std::vector<std::string> kCardFunctions = {
#define ZEVA_NAME(f) #f,
    ZEVA_CARD_FUNCTIONS(ZEVA_NAME)
#undef ZEVA_NAME
};

using zevatest::ATempFolder;

// Lays out a library folder as an installation has it: ZevaKolAPI, and the
// given card library (or none) beside it as libZeva16.so.
void LayOut(const fs::path& folder, const char* cardLibrary)
{
    fs::copy_file(ZEVA_KOLAPI_PATH, folder / "libZevaKolAPI.so", fs::copy_options::overwrite_existing);
    if (cardLibrary != nullptr) {
        fs::copy_file(cardLibrary, folder / "libZeva16.so", fs::copy_options::overwrite_existing);
    }
}

using ARun = zevatest::ARunResult;

// Runs a program with LD_LIBRARY_PATH set to libraryPath (or unset when
// empty), everything else of this process's environment kept. A program that
// does not start or end within the deadline fails the test.
ARun RunProgram(const std::vector<std::string>& args, const std::string& libraryPath)
{
    zevatest::ARunOptions options;
    options.environment = { libraryPath.empty() ? std::string("LD_LIBRARY_PATH") : "LD_LIBRARY_PATH=" + libraryPath };
    const ARun run = zevatest::RunProgram(args, options);
    if (!run.error.empty()) ADD_FAILURE() << args[0] << ": " << run.error;
    return run;
}

// ---------------------------------------------------------------------------
// Forwarding, through ZevaKolAPI loaded beside the recording double.

struct AApi {
#define ZEVA_POINTER(f) decltype(&::f) f = nullptr;
    ZEVA_CARD_FUNCTIONS(ZEVA_POINTER)
#undef ZEVA_POINTER
    decltype(&::ZevaDoubleReset) Reset = nullptr;
    decltype(&::ZevaDoubleSetResult) SetResult = nullptr;
    decltype(&::ZevaDoubleCallCount) CallCount = nullptr;
    decltype(&::ZevaDoubleGetCall) GetCall = nullptr;
    const AZevaThunkData32* record32 = nullptr;
    const AZevaThunkData16* record16 = nullptr;
};

class ForwardingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new ATempFolder();
        LayOut(folder_->Path(), ZEVA_DOUBLE_PATH);
        library_ = dlopen(folder_->Path("libZevaKolAPI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << "ZevaKolAPI beside the double did not load: " << dlerror();
        api_ = new AApi();
#define ZEVA_LOOKUP(f) api_->f = reinterpret_cast<decltype(&::f)>(dlsym(library_, #f));
        ZEVA_CARD_FUNCTIONS(ZEVA_LOOKUP)
#undef ZEVA_LOOKUP
        // The double is ZevaKolAPI's dependency, so it is in the handle's scope.
        api_->Reset = reinterpret_cast<decltype(&::ZevaDoubleReset)>(dlsym(library_, "ZevaDoubleReset"));
        api_->SetResult = reinterpret_cast<decltype(&::ZevaDoubleSetResult)>(dlsym(library_, "ZevaDoubleSetResult"));
        api_->CallCount = reinterpret_cast<decltype(&::ZevaDoubleCallCount)>(dlsym(library_, "ZevaDoubleCallCount"));
        api_->GetCall = reinterpret_cast<decltype(&::ZevaDoubleGetCall)>(dlsym(library_, "ZevaDoubleGetCall"));
        api_->record32 = static_cast<const AZevaThunkData32*>(dlsym(library_, "ZEVAThk_ThunkData32"));
        api_->record16 = static_cast<const AZevaThunkData16*>(dlsym(library_, "ZEVAThk_ThunkData16"));
    }
    static void TearDownTestSuite()
    {
        if (library_ != nullptr) {
            dlclose(library_);
            library_ = nullptr;
        }
        delete api_;
        api_ = nullptr;
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(library_, nullptr);
        ASSERT_TRUE(api_->Reset && api_->SetResult && api_->CallCount && api_->GetCall)
            << "the card library loaded beside ZevaKolAPI is not the recording double";
        api_->Reset();
    }

    // The one call recorded since the last reset.
    AZevaDoubleCall OnlyCall()
    {
        AZevaDoubleCall call {};
        EXPECT_EQ(api_->CallCount(), 1u) << "expected exactly one forwarded call";
        EXPECT_TRUE(api_->GetCall(0, &call));
        return call;
    }

    static ATempFolder* folder_;
    static void* library_;
    static AApi* api_;
};

ATempFolder* ForwardingTest::folder_ = nullptr;
void* ForwardingTest::library_ = nullptr;
AApi* ForwardingTest::api_ = nullptr;

TEST_F(ForwardingTest, EveryFunctionForwardsByIndexWithNarrowedArgumentsAndItsResultWidth)
{
    enum AKind { kNone, k16, k32 };
    struct ARow {
        const char* what;
        std::function<uint32_t(const AApi&)> call;
        uint32_t index;
        uint32_t a0;
        uint32_t a1;
        AKind kind;
    };
    const ARow rows[] = {
        { "SetClockMode(1)",
            [](const AApi& a) {
                a.ZEVASetClockMode(1);
                return 0u;
            },
            25, 1, 0, kNone },
        { "SetClockMode(0x10000)",
            [](const AApi& a) {
                a.ZEVASetClockMode(0x10000);
                return 0u;
            },
            25, 0, 0, kNone },
        { "SetClockMode(-1)",
            [](const AApi& a) {
                a.ZEVASetClockMode(-1);
                return 0u;
            },
            25, 0xFFFF, 0, kNone },
        { "GetClockMode", [](const AApi& a) { return a.ZEVAGetClockMode(); }, 24, 0, 0, k16 },
        { "SetSampleRate(48000)",
            [](const AApi& a) {
                a.ZEVASetSampleRate(48000);
                return 0u;
            },
            23, 48000, 0, kNone },
        { "SetSampleRate(-1)",
            [](const AApi& a) {
                a.ZEVASetSampleRate(-1);
                return 0u;
            },
            23, 0xFFFFFFFF, 0, kNone },
        { "GetSampleRate", [](const AApi& a) { return a.ZEVAGetSampleRate(); }, 22, 0, 0, k32 },
        { "SetOpticalThru(-1, 1)",
            [](const AApi& a) {
                a.ZEVASetOpticalThru(-1, 1);
                return 0u;
            },
            21, 0xFFFF, 1, kNone },
        { "SetOpticalThru(0x12345, 0x100)",
            [](const AApi& a) {
                a.ZEVASetOpticalThru(0x12345, 0x100);
                return 0u;
            },
            21, 0x2345, 0, kNone },
        { "SetOpticalThru(7, 0x1FF)",
            [](const AApi& a) {
                a.ZEVASetOpticalThru(7, 0x1FF);
                return 0u;
            },
            21, 7, 0xFF, kNone },
        { "SetArmedTrack(3, 1)",
            [](const AApi& a) {
                a.ZEVASetArmedTrack(3, 1);
                return 0u;
            },
            20, 3, 1, kNone },
        { "SetArmedTrack(0x10007, 0x101)",
            [](const AApi& a) {
                a.ZEVASetArmedTrack(0x10007, 0x101);
                return 0u;
            },
            20, 7, 1, kNone },
        { "SetTimeCodeRate(0x1001E)",
            [](const AApi& a) {
                a.ZEVASetTimeCodeRate(0x1001E);
                return 0u;
            },
            19, 0x1E, 0, kNone },
        { "GetTimeCodeRate", [](const AApi& a) { return a.ZEVAGetTimeCodeRate(); }, 18, 0, 0, k16 },
        { "IsMaster", [](const AApi& a) { return a.ZEVAIsMaster(); }, 17, 0, 0, k16 },
        { "GetID", [](const AApi& a) { return a.ZEVAGetID(); }, 16, 0, 0, k16 },
        { "GetNumSlaves", [](const AApi& a) { return a.ZEVAGetNumSlaves(); }, 15, 0, 0, k16 },
        { "SetForcedMaster(0x100)",
            [](const AApi& a) {
                a.ZEVASetForcedMaster(0x100);
                return 0u;
            },
            14, 0, 0, kNone },
        { "SetForcedMaster(1)",
            [](const AApi& a) {
                a.ZEVASetForcedMaster(1);
                return 0u;
            },
            14, 1, 0, kNone },
        { "IsForcedMaster", [](const AApi& a) { return a.ZEVAIsForcedMaster(); }, 13, 0, 0, k16 },
        { "IsThreaded", [](const AApi& a) { return a.ZEVAIsThreaded(); }, 12, 0, 0, k16 },
        { "GetTransportMode", [](const AApi& a) { return a.ZEVAGetTransportMode(); }, 11, 0, 0, k16 },
        { "GetCurrentSample", [](const AApi& a) { return a.ZEVAGetCurrentSample(); }, 10, 0, 0, k32 },
        { "GetInitialSampleCount", [](const AApi& a) { return a.ZEVAGetInitialSampleCount(); }, 9, 0, 0, k32 },
        { "EnableMTC(0x100)",
            [](const AApi& a) {
                a.ZEVAEnableMTC(0x100);
                return 0u;
            },
            8, 0, 0, kNone },
        { "EnableMTC(1)",
            [](const AApi& a) {
                a.ZEVAEnableMTC(1);
                return 0u;
            },
            8, 1, 0, kNone },
        { "IsMTCEnabled", [](const AApi& a) { return a.ZEVAIsMTCEnabled(); }, 7, 0, 0, k16 },
        { "EnableMasterSlave(0x1FE)",
            [](const AApi& a) {
                a.ZEVAEnableMasterSlave(0x1FE);
                return 0u;
            },
            6, 0xFE, 0, kNone },
        { "IsMasterSlaveEnabled", [](const AApi& a) { return a.ZEVAIsMasterSlaveEnabled(); }, 5, 0, 0, k16 },
        { "StartInterrupts",
            [](const AApi& a) {
                a.ZEVAStartInterrupts();
                return 0u;
            },
            4, 0, 0, kNone },
        { "StopInterrupts",
            [](const AApi& a) {
                a.ZEVAStopInterrupts();
                return 0u;
            },
            3, 0, 0, kNone },
        { "GetRecentSample", [](const AApi& a) { return a.ZEVAGetRecentSample(); }, 2, 0, 0, k32 },
        { "GetRecentBuffer", [](const AApi& a) { return a.ZEVAGetRecentBuffer(); }, 1, 0, 0, k32 },
        { "GetRecentTime", [](const AApi& a) { return a.ZEVAGetRecentTime(); }, 0, 0, 0, k32 },
    };
    std::set<uint32_t> indicesSeen;
    for (const ARow& row : rows) {
        SCOPED_TRACE(row.what);
        api_->Reset();
        // Both halves differ from every argument value, so a swapped or
        // dropped half shows.
        for (uint32_t i = 0; i < kThunkEntryCount; ++i) {
            api_->SetResult(i, 0xBEEF, 0x1234);
        }
        const uint32_t result = row.call(*api_);
        const AZevaDoubleCall call = OnlyCall();
        EXPECT_EQ(call.index, row.index);
        EXPECT_EQ(call.a0, row.a0);
        EXPECT_EQ(call.a1, row.a1);
        if (row.kind == k16) {
            EXPECT_EQ(result, 0xBEEFu) << "a 16-bit result is the low half, zero-extended";
        } else if (row.kind == k32) {
            EXPECT_EQ(result, 0x1234BEEFu) << "a 32-bit result is joined high half on top";
        }
        indicesSeen.insert(call.index);
    }
    EXPECT_EQ(indicesSeen.size(), static_cast<size_t>(kThunkEntryCount)) << "every table slot is used once";
}

TEST_F(ForwardingTest, FlagsCountOnlyTheirLowEightBits)
{
    const struct {
        uint16_t value;
        bool expected;
    } flags[] = { { 0x0000, false }, { 0x0001, true }, { 0x0080, true }, { 0x00FF, true }, { 0x0100, false },
        { 0xFF00, false }, { 0x0101, true } };
    for (const auto& flag : flags) {
        for (uint32_t index :
            { uint32_t { kThunkIsMaster }, uint32_t { kThunkIsForcedMaster }, uint32_t { kThunkIsThreaded },
                uint32_t { kThunkIsMTCEnabled }, uint32_t { kThunkIsMasterSlaveEnabled } }) {
            api_->SetResult(index, flag.value, 0);
        }
        SCOPED_TRACE(testing::Message() << "flag value 0x" << std::hex << flag.value);
        EXPECT_EQ(ZevaFlag(api_->ZEVAIsMaster()), flag.expected);
        EXPECT_EQ(ZevaFlag(api_->ZEVAIsForcedMaster()), flag.expected);
        EXPECT_EQ(ZevaFlag(api_->ZEVAIsThreaded()), flag.expected);
        EXPECT_EQ(ZevaFlag(api_->ZEVAIsMTCEnabled()), flag.expected);
        EXPECT_EQ(ZevaFlag(api_->ZEVAIsMasterSlaveEnabled()), flag.expected);
    }
}

TEST_F(ForwardingTest, ResultsAsCallersReadThem)
{
    // "Cannot tell yet" from the card arrives as two all-ones halves.
    api_->SetResult(kThunkGetInitialSampleCount, 0xFFFF, 0xFFFF);
    EXPECT_EQ(api_->ZEVAGetInitialSampleCount(), 0xFFFFFFFFu);
    // A position above 2^31 stays unsigned.
    api_->SetResult(kThunkGetCurrentSample, 0x0001, 0x8000);
    EXPECT_EQ(api_->ZEVAGetCurrentSample(), 0x80000001u);
    api_->SetResult(kThunkGetSampleRate, 0xBB80, 0x0000);
    EXPECT_EQ(api_->ZEVAGetSampleRate(), 48000u);
    // A signed 16-bit result is zero-extended; the caller's cast restores it.
    api_->SetResult(kThunkGetTransportMode, 0xFFFF, 0x0000);
    EXPECT_EQ(api_->ZEVAGetTransportMode(), 0xFFFFu);
    EXPECT_EQ(static_cast<int16_t>(api_->ZEVAGetTransportMode()), -1);
    // The buffer position crosses into the second half at 0x10000.
    api_->SetResult(kThunkGetRecentBuffer, 0x0020, 0x0001);
    EXPECT_EQ(api_->ZEVAGetRecentBuffer(), 0x10020u);
}

TEST_F(ForwardingTest, RecordIsConnectedToTheCardLibrarysTable)
{
    ASSERT_NE(api_->record32, nullptr) << "ZEVAThk_ThunkData32 is not exported";
    ASSERT_NE(api_->record16, nullptr) << "the double's ZEVAThk_ThunkData16 is not visible";
    EXPECT_EQ(api_->record32->check, ZEVA_THUNK_CHECK);
    EXPECT_EQ(api_->record32->version, ZEVA_THUNK_VERSION);
    EXPECT_EQ(api_->record32->connected, 1);
    EXPECT_EQ(api_->record32->peer, api_->record16);
}

TEST_F(ForwardingTest, CallsFromSeveralThreadsAreEachForwardedOnce)
{
    // The audio service threads and the user-interface thread call at once.
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 100;  // 800 calls: within what the double keeps
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kCallsEach; ++i) {
                api_->ZEVASetArmedTrack(t, i & 1);
                (void)api_->ZEVAGetRecentBuffer();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(api_->CallCount(), static_cast<uint32_t>(kThreads * kCallsEach * 2));
    std::map<uint32_t, int> perTrack;
    for (uint32_t i = 0; i < api_->CallCount(); ++i) {
        AZevaDoubleCall call {};
        ASSERT_TRUE(api_->GetCall(i, &call));
        if (call.index == kThunkSetArmedTrack) {
            ++perTrack[call.a0];
        } else {
            EXPECT_EQ(call.index, static_cast<uint32_t>(kThunkGetRecentBuffer));
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(perTrack[static_cast<uint32_t>(t)], kCallsEach) << "track " << t;
    }
}

// ---------------------------------------------------------------------------
// The library file itself.

// What a tool of the build prints on its standard output.
std::string Capture(const std::vector<std::string>& command)
{
    return zevatest::RunProgram(command).out;
}

TEST(ZevaKolAPILibrary, ExportsTheCardFunctionsAndTheTableRecordAndNothingElse)
{
    // Only build-tree paths go into the command.
    const std::string listing = Capture({ ZEVA_NM, "-D", "--defined-only", ZEVA_KOLAPI_PATH });
    ASSERT_FALSE(listing.empty()) << "nm gave no output for " << ZEVA_KOLAPI_PATH;
    std::map<std::string, char> exported;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) {
            exported[name.substr(0, name.find('@'))] = kind[0];
        }
    }
    for (const std::string& function : kCardFunctions) {
        ASSERT_TRUE(exported.count(function)) << function << " is not exported";
        EXPECT_EQ(exported[function], 'T') << function << " is not a function in the text section";
    }
    ASSERT_TRUE(exported.count("ZEVAThk_ThunkData32")) << "the forwarding-table record is not exported";
    EXPECT_TRUE(exported["ZEVAThk_ThunkData32"] == 'D' || exported["ZEVAThk_ThunkData32"] == 'B');
    for (const auto& [name, kind] : exported) {
        // The linker's own version-node symbols aside, nothing else leaks out.
        if (kind == 'A') {
            continue;
        }
        const bool known = name == "ZEVAThk_ThunkData32"
            || std::find(kCardFunctions.begin(), kCardFunctions.end(), name) != kCardFunctions.end();
        EXPECT_TRUE(known) << "unexpected export " << name;
    }
    EXPECT_EQ(kCardFunctions.size(), 26u);
}

TEST(ZevaKolAPILibrary, NeedsTheVersionedCardLibraryAndFindsItBesideItself)
{
    const std::string dynamic = Capture({ ZEVA_READELF, "-d", ZEVA_KOLAPI_PATH });
    EXPECT_NE(dynamic.find("(NEEDED)             Shared library: [libZeva16.so]"), std::string::npos) << dynamic;
    // RUNPATH, not RPATH: LD_LIBRARY_PATH must be able to override it.
    EXPECT_NE(dynamic.find("(RUNPATH)            Library runpath: [$ORIGIN]"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("(RPATH)"), std::string::npos) << dynamic;

    const std::string versions = Capture({ ZEVA_READELF, "-V", ZEVA_KOLAPI_PATH });
    const size_t needs = versions.find("File: libZeva16.so");
    ASSERT_NE(needs, std::string::npos) << "no version requirement on libZeva16.so:\n" << versions;
    EXPECT_NE(versions.find("Name: ZEVA16_1", needs), std::string::npos) << versions;
}

// ---------------------------------------------------------------------------
// Starting a program linked against ZevaKolAPI, and a host's dlopen of it,
// with each kind of card library beside it.

TEST(ZevaKolAPILoad, ProgramsAndHostsStartOnlyWithAMatchingCardLibrary)
{
    struct ARow {
        const char* what;
        const char* cardLibrary;  // copied beside ZevaKolAPI as libZeva16.so; null: none
        bool starts;
        const char* message;  // in the loader's or ZevaKolAPI's message when it does not
        bool hostSurvives;    // dlopen fails cleanly and the host carries on
    } rows[] = {
        { "matching card library", ZEVA_DOUBLE_PATH, true, "", true },
        { "no card library", nullptr, false, "libZeva16.so: cannot open shared object file", true },
        { "table of another version", ZEVA_DOUBLE_V2_PATH, false, "version `ZEVA16_1' not found", true },
        { "table with a wrong check value", ZEVA_DOUBLE_BADCHECK_PATH, false, "wrong check value", false },
        { "table with an empty entry", ZEVA_DOUBLE_NULLENTRY_PATH, false, "empty entry", false },
    };
    for (const ARow& row : rows) {
        SCOPED_TRACE(row.what);
        ATempFolder folder;
        const fs::path libraries = folder.Path("lib");
        fs::create_directory(libraries);
        LayOut(libraries, row.cardLibrary);

        // The probe's own run path points into the build tree; LD_LIBRARY_PATH
        // comes first, so it runs with the ZevaKolAPI laid out here.
        const ARun linked = RunProgram({ ZEVA_LINKED_PROBE_PATH }, libraries.string());
        if (row.starts) {
            EXPECT_EQ(linked.exitCode, 0) << linked.err;
            EXPECT_NE(linked.out.find("started position=0 card-library=double"), std::string::npos) << linked.out;
        } else {
            // The loader ends a program it cannot link with 127 (missing
            // library) or 1 (missing version); ZevaKolAPI's own refusal uses 127.
            EXPECT_NE(linked.exitCode, 0) << "the program must not start";
            EXPECT_EQ(linked.out.find("started"), std::string::npos) << "the program's own code ran";
            EXPECT_NE(linked.err.find(row.message), std::string::npos) << linked.err;
        }

        const ARun host = RunProgram({ ZEVA_DLOPEN_PROBE_PATH, (libraries / "libZevaKolAPI.so").string() }, "");
        if (row.starts) {
            EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
        } else if (row.hostSurvives) {
            EXPECT_EQ(host.exitCode, 3) << "dlopen must fail and the host carry on: " << host.out << host.err;
            EXPECT_NE(host.out.find(row.message), std::string::npos) << host.out;
        } else {
            // A record that does not match ends the process at load: there is
            // no way left to refuse the load, and no safe way to call it.
            EXPECT_EQ(host.exitCode, 127) << host.out << host.err;
            EXPECT_NE(host.err.find(row.message), std::string::npos) << host.err;
        }
    }
}

TEST(ZevaKolAPILoad, BuildTreeProgramsStartWithTheBuiltCardLibrary)
{
    // As the suite's programs run: ZevaKolAPI from the build's lib folder, the
    // card library built beside it, no LD_LIBRARY_PATH.
    ATempFolder folder;
    const ARun linked = RunProgram({ ZEVA_LINKED_PROBE_PATH }, "");
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_NE(linked.out.find("started"), std::string::npos) << linked.out << linked.err;
    const ARun host = RunProgram({ ZEVA_DLOPEN_PROBE_PATH, ZEVA_KOLAPI_PATH }, "");
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    EXPECT_NE(host.out.find("loaded"), std::string::npos) << host.out;
}

TEST(ZevaKolAPILoad, LibraryPathOverridesTheCardLibraryBesideZevaKolAPI)
{
    // The build tree's own ZevaKolAPI, with a card library of another version
    // put first on LD_LIBRARY_PATH: the loader must pick that one (RUNPATH
    // semantics) and refuse.
    ATempFolder folder;
    const fs::path libraries = folder.Path("override");
    fs::create_directory(libraries);
    fs::copy_file(ZEVA_DOUBLE_V2_PATH, libraries / "libZeva16.so");
    const ARun run = RunProgram({ ZEVA_LINKED_PROBE_PATH }, libraries.string());
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.out.find("started"), std::string::npos);
    EXPECT_NE(run.err.find("version `ZEVA16_1' not found"), std::string::npos) << run.err;
}

}  // namespace
