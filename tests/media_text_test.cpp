// Media texts shared by log lines and descriptions.
#include <gtest/gtest.h>

#include "options/MediaText.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"

using namespace vexmo;

namespace {

// The suite checks text, time, codec name, metadata and image helpers against fixed expectations.
// The decoder libraries are loaded once before the first test, because the tests call straight
// into them to build parameters, dictionaries and timestamps' counterparts in library types.
class MediaTextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(DecoderLibraries)) << FFLoader().LastErrMsg(); }
};

} // namespace

TEST_F(MediaTextTest, TypeNames) {
    const struct {
        int type;
        const char* media;
        const char* picture;
    } cases[] = {
        {-1, "Unknown", "Unknown"},   {0, "Video", "Unknown"},
        {1, "Audio", "Intra"},        {2, "Data", "Predicted"},
        {3, "Subtitle", "Bi-dir predicted"}, {4, "Attachment", "S(GMC)-VOP MPEG4"},
        {5, "Unknown", "Switching Intra"},   {6, "Unknown", "Switching Predicted"},
        {7, "Unknown", "BI type"},    {8, "Unknown", "Unknown"},
    };
    // One index runs through both tables, so -1 and 8 probe just outside the picture types, while
    // 5 to 7 are still valid pictures but no longer media types.
    for (const auto& c : cases) {
        EXPECT_EQ(MediaTypeName(c.type), c.media) << c.type;
        EXPECT_EQ(PictureTypeName(c.type), c.picture) << c.type;
    }
}

TEST_F(MediaTextTest, TimesRoundToTheMillisecondAndHoursDoNotWrap) {
    const struct {
        int64_t us;
        const char* text;
    } cases[] = {
        {AV_NOPTS_VALUE, "N/A"},
        {0, "00:00:00.000"},
        {1499, "00:00:00.001"},
        {1500, "00:00:00.002"},
        {1500000, "00:00:01.500"},
        {59999600, "00:01:00.000"},
        {int64_t(25) * 3600 * 1000000 + 61000000, "25:01:01.000"},
        {-2500000, "-00:00:02.500"},
    };
    // Rounding comes before the split into fields: 59999600 us is 59999.6 ms, becomes 60000 ms and
    // so carries into the minute instead of showing 60 seconds. A negative time is formatted by
    // its size with the sign in front.
    for (const auto& c : cases)
        EXPECT_EQ(MicrosecondsTimeText(c.us), c.text) << c.us;
    // 225000 ticks of 1/90000 s are 2.5 s.
    EXPECT_EQ(StreamTimeText(90000 * 2 + 45000, AVRational{1, 90000}), "00:00:02.500");
    EXPECT_EQ(StreamTimeText(1234567, AVRational{1, 1000000}), "00:00:01.235");
    EXPECT_EQ(StreamTimeText(AV_NOPTS_VALUE, AVRational{1, 25}), "N/A");
}

TEST_F(MediaTextTest, FrameDurations) {
    EXPECT_EQ(FrameDurationOf(25, 1), 40000);
    // 1001 * 1000000 / 30000 is 33366.67, and the fraction is dropped, not rounded.
    EXPECT_EQ(FrameDurationOf(30000, 1001), 33366);
    // A rate with a zero on either side cannot be divided, so the duration of 25 pictures per
    // second stands in.
    EXPECT_EQ(FrameDurationOf(0, 1), 40000);
    EXPECT_EQ(FrameDurationOf(24, 0), 40000);
}

TEST_F(MediaTextTest, CodecNamesOfStreamParameters) {
    AVCodecParameters* par = av::codec.avcodec_parameters_alloc();
    ASSERT_NE(par, nullptr);
    par->codec_id = AV_CODEC_ID_NONE;
    EXPECT_EQ(CodecNameOf(par, false, true), "none");
    par->codec_id = AV_CODEC_ID_MPEG4;
    EXPECT_EQ(CodecNameOf(par, false, false), "mpeg4");
    // With both flags set the long name follows the short one in brackets.
    EXPECT_EQ(CodecNameOf(par, true, true), "mpeg4(MPEG-4 part 2)");
    par->codec_id = AV_CODEC_ID_PROBE; // a marker for probing: no descriptor, no codec
    EXPECT_EQ(CodecNameOf(par, false, true), "unknown_codec");
    // The library allocated the parameters, so its own function must free them.
    av::codec.avcodec_parameters_free(&par);
}

TEST_F(MediaTextTest, MetadataValuesAndDefaults) {
    // av_dict_set creates the dictionary on the first entry, so it starts as null and must be
    // freed at the end.
    AVDictionary* d = nullptr;
    av::util.av_dict_set(&d, "title", "Caf\xc3\x83\xc2\xa9", 0); // encoded twice
    EXPECT_EQ(MetadataText(d, "title", false), "Caf\xc3\x83\xc2\xa9");
    // Decoding C3 83 C2 A9 once gives the characters U+00C3 and U+00A9; taken as bytes, C3 A9 is
    // the UTF-8 form of one accented letter.
    EXPECT_EQ(MetadataText(d, "title", true), "Caf\xc3\xa9");
    EXPECT_EQ(MetadataText(d, "artist", true, "n/a"), "n/a");
    EXPECT_EQ(MetadataText(nullptr, "title", false, "none"), "none");
    av::util.av_dict_free(&d);
}

TEST_F(MediaTextTest, PictureBuffersWithAlignmentOne) {
    // A 3x2 RGB24 picture needs 18 bytes with no row padding.
    EXPECT_EQ(ImageBufferSize(AV_PIX_FMT_RGB24, 3, 2), 18);
    uint8_t src[18];
    for (int i = 0; i < 18; ++i)
        src[i] = static_cast<uint8_t>(i);
    uint8_t* data[4];
    int lines[4];
    ASSERT_EQ(ImageFillArrays(data, lines, src, AV_PIX_FMT_RGB24, 3, 2), 18);
    // Three pixels of three bytes make a row of 9; the plane pointer leads into src itself, so
    // nothing has been copied yet.
    EXPECT_EQ(lines[0], 9);
    EXPECT_EQ(data[0] + 9, src + 9);
    uint8_t dst[2][12] = {};
    uint8_t* dstData[4] = {dst[0], nullptr, nullptr, nullptr};
    int dstLines[4] = {12, 0, 0, 0};
    const uint8_t* srcData[4] = {data[0], nullptr, nullptr, nullptr};
    ImageCopy(dstData, dstLines, srcData, lines, AV_PIX_FMT_RGB24, 3, 2);
    // The target rows are 12 bytes apart but the source rows 9, so the second target row must
    // start with source byte 9 and end with byte 17.
    EXPECT_EQ(dst[1][0], 9);
    EXPECT_EQ(dst[1][8], 17);
    EXPECT_EQ(dst[0][9], 0) << "padding untouched";
}
