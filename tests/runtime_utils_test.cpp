// Text, path, size and time-zone helpers against tables of cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "runtime/Assert.h"
#include "runtime/FFHeaders.h"
#include "runtime/FFLoader.h"
#include "runtime/PathUtils.h"
#include "runtime/SizeTimeUtils.h"
#include "runtime/TextUtils.h"
#include "support/TempDir.h"

using namespace vexmo;

// A unit's upper limit still belongs to the smaller unit: 1048576 is shown as 1024.00 KB and only
// one byte more becomes 1.00 MB. Plain bytes have no decimals, larger units have two. The last
// size is 5 GB plus half a GB, and its int64_t keeps the product from overflowing an int.
TEST(FormatFileSize, BoundariesAndUnits) {
    const struct {
        int64_t size;
        const char* text;
    } cases[] = {
        {0, "0 Byte"},
        {1, "1 Byte"},
        {1024, "1024 Byte"},
        {1025, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},
        {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"},
        {int64_t(5) * 1073741824 + 536870912, "5.50 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFileSize(c.size), c.text) << c.size;
}

// The tests change TZ for the whole process, so the old value is put back after each of them.
class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one mean different things to the C library, so it is remembered
        // whether the variable existed, not just its text.
        FHadTZ = tz != nullptr;
        if (tz)
            FSavedTZ = tz;
    }
    void TearDown() override {
        if (FHadTZ)
            setenv("TZ", FSavedTZ.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps the zone it worked out earlier; tzset() makes it read the restored
        // variable.
        tzset();
    }
    bool FHadTZ = false;
    std::string FSavedTZ;
};

TEST_F(TimeZoneTest, OffsetTextUsesTheStandardBias) {
    // POSIX TZ strings give the offset west of UTC: "XXX-1" is one hour east.
    const struct {
        const char* tz;
        const char* text;
        double days;
    } cases[] = {
        {"UTC0", "UTC", 0.0},
        {"CET-1", "UTC+01:00", 1.0 / 24},
        {"IST-5:30", "UTC+05:30", 5.5 / 24},
        {"EST5", "UTC-05:00", -5.0 / 24},
        {"NST3:30", "UTC-03:30", -3.5 / 24},
        // Daylight time in force or not, the standard offset is the one shown.
        {"CET-1CEST,M1.1.0,M12.31.0", "UTC+01:00", 1.0 / 24},
    };
    // The test itself never calls tzset(), so both functions have to notice the new zone on their
    // own. The offset in days has the sign of the text: UTC+05:30 is 5.5 / 24.
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        EXPECT_EQ(UtcOffsetText(), c.text) << c.tz;
        EXPECT_DOUBLE_EQ(LocalTimeZoneDays(), c.days) << c.tz;
    }
}

// The result counts days, with the time of day as the fraction, and the Unix epoch is day 25569.
// 86400 + 43200 seconds are one and a half days, hence 25570.5; one hour east of UTC adds 1 / 24.
TEST_F(TimeZoneTest, UnixSecondsBecomeLocalDays) {
    setenv("TZ", "UTC0", 1);
    EXPECT_DOUBLE_EQ(UnixToLocalDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixToLocalDateTime(86400 + 43200), 25570.5);
    setenv("TZ", "CET-1", 1);
    EXPECT_DOUBLE_EQ(UnixToLocalDateTime(0), 25569.0 + 1.0 / 24);
}

// A share loses its two leading backslashes and gets the UNC form, a drive path just gets the
// prefix in front. Paths that already have a prefix, device paths, relative names and empty text
// stay as they are, so applying the function twice does no harm.
TEST(LongPathPrefix, TextRules) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(\\srv\share\a.mp4)", R"(\\?\UNC\srv\share\a.mp4)"},
        {R"(C:\a.mp4)", R"(\\?\C:\a.mp4)"},
        {R"(\\?\C:\a.mp4)", R"(\\?\C:\a.mp4)"},
        {R"(\??\C:\a.mp4)", R"(\??\C:\a.mp4)"},
        {R"(\\.\pipe\x)", R"(\\.\pipe\x)"},
        {"a", "a"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddLongPathPrefix(c.in), c.out) << c.in;
    EXPECT_TRUE(IsLongPathPrefixed(R"(\\?\x)"));
    EXPECT_TRUE(IsLongPathPrefixed(R"(\??\x)"));
    EXPECT_FALSE(IsLongPathPrefixed(R"(\\x\y)"));
    // The two forms differ in one character: a dot marks a device path, a question mark a long
    // path.
    EXPECT_TRUE(IsDevicePath(R"(\\.\COM1)"));
    EXPECT_FALSE(IsDevicePath(R"(\\?\COM1)"));
}

TEST(PathConversion, RelativeNamesExpandAndLongOnesArePrefixed) {
    const std::string cwd = std::filesystem::current_path().string();
    std::u16string wide;
    // A positive result means success; 0 is the failure value checked at the end of this test.
    ASSERT_GT(Utf8PathToWide("clip.mp4", wide), 0);
    std::string back;
    WideToUtf8(wide, back);
    EXPECT_EQ(back, cwd + "/clip.mp4");

    // A name of 300 characters gets the prefix after it was made absolute, while the short one
    // above was only made absolute. The slashes of the path are not turned round.
    const std::string longName(300, 'x');
    ASSERT_GT(Utf8PathToWide(longName, wide), 0);
    WideToUtf8(wide, back);
    EXPECT_EQ(back, "\\\\?\\" + cwd + "/" + longName);

    // Already prefixed: unchanged.
    ASSERT_GT(Utf8PathToWide(R"(\\?\D:\x)", wide), 0);
    WideToUtf8(wide, back);
    EXPECT_EQ(back, R"(\\?\D:\x)");

    // Not UTF-8: fails, nothing returned.
    EXPECT_EQ(Utf8PathToWide("bad\xff", wide), 0);
    EXPECT_TRUE(wide.empty());
}

// The samples cover sequences of one to four bytes; the four-byte one becomes a surrogate pair in
// UTF-16 and must come back as one character.
TEST(Utf8Conversion, StrictRoundTripsAndFailures) {
    const std::string samples[] = {"plain", "K\xc3\xa4se \xe2\x82\xac", "\xf0\x9f\x8e\xac film",
                                   "\xe6\x97\xa5\xe6\x9c\xac"};
    for (const auto& s : samples) {
        std::u16string wide;
        ASSERT_GT(Utf8ToWide(s, wide), 0) << s;
        std::string back;
        // The result is the number of bytes without a terminating zero, so "plain" gives 5.
        EXPECT_EQ(WideToUtf8(wide, back), static_cast<int>(s.size()));
        EXPECT_EQ(back, s);
    }
    // Ill-formed input: strict conversion fails; standard decoding gives one replacement
    // character per byte that cannot start or continue a sequence.
    const struct {
        std::string text;
        int replacements;
    } bad[] = {{"\xff", 1}, {"\xc3", 1}, {"\xc0\xaf", 2} /* overlong */,
               {"\xed\xa0\x80", 3} /* surrogate */, {"\xf4\x90\x80\x80", 4} /* > 10FFFF */};
    for (const auto& c : bad) {
        // Filled beforehand, so the check below proves that a failed conversion clears the output
        // instead of leaving old text in it.
        std::u16string wide = u"old";
        EXPECT_EQ(Utf8ToWide(c.text, wide), 0);
        EXPECT_TRUE(wide.empty());
        std::string expected;
        for (int i = 0; i < c.replacements; ++i)
            expected += "\xef\xbf\xbd";
        // The brackets show that the characters next to the bad bytes survive: the overlong pair
        // gives <, two replacement characters and >.
        EXPECT_EQ(Utf8ToString("<" + c.text + ">"), "<" + expected + ">");
    }
    std::string out;
    // Half of a surrogate pair has no UTF-8 form, so this direction is strict as well.
    EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800)), out), 0);
    EXPECT_EQ(WideToMultiByte(CP_LATIN1, u"\u00e9t\u00e9", out), 3);
    EXPECT_EQ(out, "\xe9t\xe9");
    // The euro sign is not in Latin-1; the conversion fails with 0 and puts no substitute
    // character in.
    EXPECT_EQ(WideToMultiByte(CP_LATIN1, u"\u20ac", out), 0);
    // A code page that is not supported gives -1, which a caller can tell from text that cannot be
    // converted.
    EXPECT_EQ(WideToMultiByte(1251, u"x", out), -1);
}

TEST(Utf8Buffer, CutsLongTextAtACharacterBoundary) {
    auto buf = StringToUtf8Buffer("name with space.mp4");
    EXPECT_STREQ(buf.data(), "name with space.mp4");
    // 2046 ASCII bytes then a 3-byte character: the character does not fit whole.
    const std::string text = std::string(2046, 'a') + "\xe2\x82\xac" + "tail";
    // A cut made by bytes alone could leave the start of the euro sign in the buffer, which would
    // be invalid UTF-8. All three bytes are dropped, and the tail after them too.
    buf = StringToUtf8Buffer(text);
    EXPECT_EQ(std::string(buf.data()), std::string(2046, 'a'));
    EXPECT_EQ(buf.back(), '\0');
}

TEST(DisplayString, RepairsDoublyEncodedTextWhenTheDecoderIsLoaded) {
    // The repair uses a decoder from this library, so it has to be loaded first.
    ASSERT_TRUE(FFLoader().Load(avUtil)) << FFLoader().LastErrMsg();
    // Encoded once, é is C3 A9. Taking these two bytes as characters and encoding them again gives
    // C3 83 C2 A9, which the function turns back. Text that is correct already must not be decoded
    // a second time.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xc3\x83\xc2\xa9t\xc3\x83\xc2\xa9", "\xc3\xa9t\xc3\xa9"}, // "été" encoded twice
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},                 // "été": stays
        {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},                       // above U+00FF: standard
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToDisplayString(c.in), c.out) << c.in;
    // Long text must come back whole, with no fixed buffer length showing.
    const std::string longText(300, 'x');
    EXPECT_EQ(Utf8ToDisplayString(longText.c_str()), longText);
}

TEST(DisplayString, ControlCharactersAreEscapedAndPrintableTextKept) {
    const struct {
        // These are std::string and not char pointers because one case contains a zero byte; its
        // length of 7 is given, as the text would otherwise end after "nul". The C1 case is
        // written as two literals, since the hex escape would take in the digits that follow.
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"a\nStream #9: x", "a\\nStream #9: x"},
        {"\r\t\x1b[2J\x7f", "\\r\\t\\x1b[2J\\x7f"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"Zo\xc3\xab \xe2\x82\xac", "Zo\xc3\xab \xe2\x82\xac"},  // printable UTF-8 stays
        {"csi \xc2\x9b" "31m", "csi \\u009b31m"},              // C1 control in UTF-8
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                        // U+00A0 is printable
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControlCharacters(c.in), c.out) << c.in;
}

// The time is the timestamp multiplied by the time base: 1500 * 1/1000 is 1.5. A third shows six
// significant digits, and whole seconds have no decimals. The missing timestamp is recognised
// before any arithmetic.
TEST(Timestamps, NoptsAndSeconds) {
    EXPECT_EQ(TimestampText(AV_NOPTS_VALUE), "NOPTS");
    EXPECT_EQ(TimestampText(-42), "-42");
    EXPECT_EQ(TimestampTimeText(AV_NOPTS_VALUE, AVRational{1, 1000}), "NOPTS");
    EXPECT_EQ(TimestampTimeText(1500, AVRational{1, 1000}), "1.5");
    EXPECT_EQ(TimestampTimeText(1, AVRational{1, 3}), "0.333333");
    EXPECT_EQ(TimestampTimeText(90000 * 3600, AVRational{1, 90000}), "3600");
}

TEST(CompareBytes, OrderAndMisuse) {
    const unsigned char a[] = {1, 2, 0x80};
    const unsigned char b[] = {1, 2, 0x7f};
    // Bytes compare as unsigned: 0x80 is 128 and greater than 127. As signed characters it would
    // be -128 and the order would turn round.
    EXPECT_EQ(CompareBytes(a, b, 3), 1);
    EXPECT_EQ(CompareBytes(b, a, 3), -1);
    EXPECT_EQ(CompareBytes(a, b, 2), 0);
    // A null pointer or a length of zero counts as a caller's mistake and throws; it does not
    // compare as equal.
    EXPECT_THROW(CompareBytes(nullptr, b, 1), EAssertionFailed);
    EXPECT_THROW(CompareBytes(a, b, 0), EAssertionFailed);
}

TEST(Files, SizesEnvironmentAndOpening) {
    test::TempDir dir;
    // Quotes, a space and a non-ASCII letter make sure that the name reaches the file system
    // unchanged.
    const std::string name = dir.WriteFile("f \"q\" \xc3\xa9.bin", std::string(1536, 'z'));
    EXPECT_EQ(GetFileSizeByName(name), 1536);
    // Failure is -1, so it cannot be mistaken for the size of an empty file.
    EXPECT_EQ(GetFileSizeByName(dir.File("missing")), -1);
    EXPECT_EQ(GetFileSizeByName(""), -1);

    FILE* f = FOpenUtf8(name, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A name that is not valid UTF-8 is refused before a file is created, as the next check
    // confirms.
    EXPECT_EQ(FOpenUtf8(dir.File("bad\xff"), "wb"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("bad\xff")));

    setenv("VEXMO_TEST_ENV", "v\xc3\xa4lue", 1);
    EXPECT_EQ(GetEnvUtf8("VEXMO_TEST_ENV").value_or(""), "v\xc3\xa4lue");
    unsetenv("VEXMO_TEST_ENV");
    // An unset variable gives no value, which is different from an empty one.
    EXPECT_FALSE(GetEnvUtf8("VEXMO_TEST_ENV").has_value());
}

TEST(Files, ProgramPath) {
    const std::string exe = ExeName();
    EXPECT_TRUE(std::filesystem::exists(exe));
    // Depends on the name of the test program, so renaming the target means changing this text.
    EXPECT_NE(exe.find("runtime_utils_test"), std::string::npos);
    // ExePath ends with a separator, so a file name can be added to it directly.
    EXPECT_EQ(ExePath() + std::filesystem::path(exe).filename().string(), exe);
}
