#include "connect/files/TapeTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr int32_t k48k = 48000;
constexpr int32_t k44k = 44100;

std::string Show(const ATapeTime& t)
{
    return std::to_string(t.hours) + "," + std::to_string(t.minutes) + "," + std::to_string(t.seconds) + ","
        + std::to_string(t.hundredths);
}

// Field-exact comparison (operator== treats every hours-24 value alike).
void ExpectFields(const ATapeTime& actual, const ATapeTime& expected, const std::string& what)
{
    EXPECT_TRUE(actual.hours == expected.hours && actual.minutes == expected.minutes
        && actual.seconds == expected.seconds && actual.hundredths == expected.hundredths)
        << what << ": got " << Show(actual) << ", expected " << Show(expected);
}

TEST(TapeTime, ConstructionAndSplittingHundredths)
{
    ExpectFields(ATapeTime(), ATapeTime(0, 0, 0, 0), "default");
    ExpectFields(ATapeTime(99, -1, 70, 100), ATapeTime(99, -1, 70, 100), "fields kept unchecked");

    struct Row {
        uint32_t count;
        ATapeTime expected;
    } rows[] = {
        { 0, { 0, 0, 0, 0 } },
        { 99, { 0, 0, 0, 99 } },
        { 100, { 0, 0, 1, 0 } },
        { 6000, { 0, 1, 0, 0 } },
        { 360000, { 1, 0, 0, 0 } },
        { 372304, { 1, 2, 3, 4 } },
        { 8639999, { 23, 59, 59, 99 } },
        { 8640000, ATapeTime::NoTime() },
        { 0x80000000u, ATapeTime::NoTime() },  // a negative count taken as unsigned
        { 0xFFFFFFFFu, ATapeTime::NoTime() },
    };
    for (const Row& row : rows) {
        const ATapeTime t = ATapeTime::FromHundredths(row.count);
        ExpectFields(t, row.expected, "FromHundredths(" + std::to_string(row.count) + ")");
        if (!row.expected.IsNoTime()) {
            EXPECT_EQ(t.ToHundredths(), static_cast<int32_t>(row.count));
        }
    }
    EXPECT_EQ(ATapeTime::NoTime().ToHundredths(), 8640000);
    EXPECT_EQ(ATapeTime(0, 0, 0, -1).ToHundredths(), -1);
}

TEST(TapeTime, FormatAndParse)
{
    struct FormatRow {
        ATapeTime time;
        const char* text;
    } formats[] = {
        { { 0, 0, 0, 0 }, "00:00:00.00" },
        { { 1, 2, 3, 4 }, "01:02:03.04" },
        { { 0, 3, 7, 50 }, "00:03:07.50" },
        { { 23, 59, 59, 99 }, "23:59:59.99" },
        { ATapeTime::NoTime(), "--:--:--.--" },
        { { 24, 5, 6, 7 }, "--:--:--.--" },
    };
    for (const FormatRow& row : formats) {
        char buffer[ATapeTime::kFormatSize];
        row.time.Format(buffer);
        EXPECT_STREQ(buffer, row.text);
        EXPECT_EQ(row.time.Format(), row.text);
    }
    // A value with fields out of range must never write past the 12 bytes.
    char guarded[ATapeTime::kFormatSize + 4];
    std::memset(guarded, 'X', sizeof guarded);
    ATapeTime(-128, -128, -128, -128).Format(guarded);
    EXPECT_EQ(std::strlen(guarded), static_cast<size_t>(ATapeTime::kFormatSize - 1));
    for (size_t i = ATapeTime::kFormatSize; i < sizeof guarded; ++i) {
        EXPECT_EQ(guarded[i], 'X') << "byte " << i << " past the buffer was written";
    }

    struct ParseRow {
        const char* text;
        bool ok;
        ATapeTime expected;
    } parses[] = {
        { "00:00:00.00", true, { 0, 0, 0, 0 } },
        { "01:02:03.04", true, { 1, 2, 3, 4 } },
        { "23:59:59.99", true, { 23, 59, 59, 99 } },
        { "1:2:3.4", true, { 1, 2, 3, 4 } },
        { " 1: 2: 3. 4", true, { 1, 2, 3, 4 } },
        { "00:00:00.100", true, { 0, 0, 0, 10 } },  // third digit ignored
        { "12:34:56.78 and more", true, { 12, 34, 56, 78 } },
        { "+1:02:03.04", true, { 1, 2, 3, 4 } },
        { "--:--:--.--", true, ATapeTime::NoTime() },
        { "24:00:00.00", false, ATapeTime::NoTime() },
        { "00:60:00.00", false, ATapeTime::NoTime() },
        { "00:00:60.00", false, ATapeTime::NoTime() },
        { "12:00", false, ATapeTime::NoTime() },
        { "", false, ATapeTime::NoTime() },
        { "--:--:--.-", false, ATapeTime::NoTime() },
        { "-1:00:00.00", false, ATapeTime::NoTime() },  // minus signs are refused
        { "00:00:00.-5", false, ATapeTime::NoTime() },
        { "00:-0:00.00", false, ATapeTime::NoTime() },
        { "123:00:00.00", false, ATapeTime::NoTime() },  // two characters per field, then ':' must follow
        { "01-02-03-04", false, ATapeTime::NoTime() },
        { "01:02:03,04", false, ATapeTime::NoTime() },
        { "aa:bb:cc.dd", false, ATapeTime::NoTime() },
    };
    for (const ParseRow& row : parses) {
        ATapeTime t(5, 5, 5, 5);
        EXPECT_EQ(t.Parse(row.text), row.ok) << "\"" << row.text << "\"";
        ExpectFields(t, row.expected, std::string("Parse(\"") + row.text + "\")");
    }
    ATapeTime t(5, 5, 5, 5);
    EXPECT_FALSE(t.Parse(nullptr));
    EXPECT_TRUE(t.IsNoTime());

    // Every valid time survives Format then Parse.
    for (uint32_t count = 0; count < 8640000; count += 997) {
        const ATapeTime original = ATapeTime::FromHundredths(count);
        ATapeTime back;
        ASSERT_TRUE(back.Parse(original.Format().c_str())) << original.Format();
        ExpectFields(back, original, original.Format());
    }
}

TEST(TapeTime, ComparisonAndArithmetic)
{
    const ATapeTime noTime = ATapeTime::NoTime();
    EXPECT_TRUE(noTime == ATapeTime(24, 1, 2, 3));
    EXPECT_FALSE(noTime != ATapeTime(24, 1, 2, 3));
    EXPECT_FALSE(ATapeTime(0, 0, 0, 0) == noTime);
    EXPECT_FALSE(noTime == ATapeTime(0, 0, 0, 0));
    EXPECT_TRUE(ATapeTime(1, 2, 3, 4) == ATapeTime(1, 2, 3, 4));
    EXPECT_TRUE(ATapeTime(1, 2, 3, 4) != ATapeTime(1, 2, 3, 5));

    struct OrderRow {
        ATapeTime smaller;
        ATapeTime larger;
    } orders[] = {
        { { 0, 0, 0, 0 }, { 0, 0, 0, 1 } }, { { 0, 0, 0, 99 }, { 0, 0, 1, 0 } }, { { 0, 59, 59, 99 }, { 1, 0, 0, 0 } },
        { { 23, 59, 59, 99 }, ATapeTime::NoTime() }, { { 0, 0, 0, -1 }, { 0, 0, 0, 0 } },  // signed fields
    };
    for (const OrderRow& row : orders) {
        EXPECT_TRUE(row.smaller < row.larger) << Show(row.smaller) << " < " << Show(row.larger);
        EXPECT_TRUE(row.larger > row.smaller);
        EXPECT_FALSE(row.larger < row.smaller);
        EXPECT_FALSE(row.smaller > row.larger);
    }
    EXPECT_FALSE(ATapeTime(1, 2, 3, 4) < ATapeTime(1, 2, 3, 4));
    EXPECT_FALSE(ATapeTime(1, 2, 3, 4) > ATapeTime(1, 2, 3, 4));

    struct ArithmeticRow {
        ATapeTime a;
        char op;
        ATapeTime b;
        ATapeTime expected;
    } sums[] = {
        { { 0, 0, 0, 50 }, '+', { 0, 0, 0, 60 }, { 0, 0, 1, 10 } },
        { { 23, 59, 59, 99 }, '+', { 0, 0, 0, 1 }, { 0, 0, 0, 0 } },
        { { 23, 59, 59, 99 }, '+', { 23, 59, 59, 99 }, { 23, 59, 59, 98 } },
        { { 12, 30, 30, 50 }, '+', { 12, 30, 30, 50 }, { 1, 1, 1, 0 } },
        { { 0, 1, 0, 0 }, '-', { 0, 0, 0, 1 }, { 0, 0, 59, 99 } },
        { { 0, 0, 1, 0 }, '-', { 0, 0, 2, 0 }, { 23, 59, 59, 0 } },
        { { 1, 0, 0, 0 }, '-', { 1, 0, 0, 0 }, { 0, 0, 0, 0 } },
        { { 0, 0, 0, 0 }, '-', { 23, 59, 59, 99 }, { 0, 0, 0, 1 } },
    };
    for (const ArithmeticRow& row : sums) {
        const ATapeTime result = row.op == '+' ? row.a + row.b : row.a - row.b;
        ExpectFields(result, row.expected, Show(row.a) + " " + row.op + " " + Show(row.b));
    }
}

TEST(TapeTime, SamplePositionConversions)
{
    EXPECT_EQ(kTapeZeroSample, 5760000u);

    struct ToRow {
        ATapeTime time;
        int32_t rate;
        uint32_t position;
    } tos[] = {
        { { 0, 0, 0, 0 }, k48k, 5760000 },
        { { 0, 0, 0, 0 }, k44k, 5760000 },
        { { 0, 0, 1, 0 }, k48k, 5808000 },
        { { 0, 0, 1, 0 }, k44k, 5804100 },
        { { 0, 0, 0, 1 }, k48k, 5760480 },
        { { 0, 0, 0, 1 }, k44k, 5760441 },
        // Last time MulDiv's 32-bit quotient holds at 48 kHz, and the next one.
        { { 12, 25, 39, 24 }, k48k, 4473924u * 480u + 5760000u },
        { { 12, 25, 39, 25 }, k48k, 4473925u * 480u + 5760000u },
        // The whole day fits the card's counter at both rates.
        { { 23, 59, 59, 99 }, k48k, 8639999u * 480u + 5760000u },
        { { 23, 59, 59, 99 }, k44k, 8639999u * 441u + 5760000u },
        { ATapeTime::NoTime(), k48k, 8640000u * 480u + 5760000u },
        // Times that cannot be card positions: clamped, never wrapped.
        { { 0, 0, 0, -1 }, k48k, 5760000 - 480 },
        { { -128, 0, 0, 0 }, k48k, 0 },
        { { 127, 0, 0, 0 }, k48k, kLastSamplePosition },
        { { 127, 127, 127, 127 }, k44k, kLastSamplePosition },
    };
    for (const ToRow& row : tos) {
        EXPECT_EQ(row.time.ToSamplePosition(row.rate), row.position) << Show(row.time) << " at " << row.rate;
    }

    struct FromRow {
        uint32_t position;
        int32_t rate;
        ATapeTime expected;
    } froms[] = {
        { 5760000, k48k, { 0, 0, 0, 0 } }, { 5760000, k44k, { 0, 0, 0, 0 } },
        { 5760000 + 239, k48k, { 0, 0, 0, 0 } },  // rounded to the nearest hundredth
        { 5760000 + 240, k48k, { 0, 0, 0, 1 } }, { 5760000 + 220, k44k, { 0, 0, 0, 0 } },
        { 5760000 + 221, k44k, { 0, 0, 0, 1 } },
        { 5760000 - 239, k48k, { 0, 0, 0, 0 } },  // within half a hundredth before zero
        { 5760000 - 240, k48k, ATapeTime::NoTime() }, { 5760000 - 1000000, k48k, ATapeTime::NoTime() },
        { 0, k44k, ATapeTime::NoTime() }, { 5808000, k48k, { 0, 0, 1, 0 } },
        // Beyond 2^31 samples past zero: still the right time, not "before zero".
        { 4473925u * 480u + 5760000u, k48k, { 12, 25, 39, 25 } },
        { 8639999u * 480u + 5760000u, k48k, { 23, 59, 59, 99 } },
        { 8640000u * 480u + 5760000u - 240u, k48k, ATapeTime::NoTime() }, { 0xFFFFFFFFu, k48k, ATapeTime::NoTime() },
        { 0xFFFFFFFFu, k44k, ATapeTime::NoTime() }, { 5808000, 0, ATapeTime::NoTime() },  // no rate, no time
    };
    for (const FromRow& row : froms) {
        ExpectFields(ATapeTime::FromSamplePosition(row.position, row.rate), row.expected,
            "FromSamplePosition(" + std::to_string(row.position) + ", " + std::to_string(row.rate) + ")");
    }

    // Times across the whole day (every 7th hundredth, so every hundredths
    // digit) go to a position and back unchanged, and later times lie at later
    // positions.
    for (int32_t rate : { k44k, k48k }) {
        uint32_t previous = 0;
        for (uint32_t count = 0; count < 8640000; count += 7) {
            const ATapeTime t = ATapeTime::FromHundredths(count);
            const uint32_t position = t.ToSamplePosition(rate);
            ASSERT_TRUE(count == 0 || position > previous) << Show(t) << " at " << rate;
            const ATapeTime back = ATapeTime::FromSamplePosition(position, rate);
            ASSERT_TRUE(back == t && !back.IsNoTime()) << Show(t) << " at " << rate << " came back " << Show(back);
            previous = position;
        }
    }
}

}  // namespace
