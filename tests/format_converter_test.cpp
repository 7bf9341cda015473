// The picture converter and the bitmap: format settings, row layout of odd widths,
// real conversions through the scaler and the failure paths.
#include <gtest/gtest.h>

#include <vector>

#include "preview/Bitmap.h"
#include "preview/FormatConverter.h"
#include "runtime/Assert.h"
#include "runtime/FFLoader.h"

using namespace vexmo;

namespace {

// Fixture for the tests that convert pictures. The Bitmap tests use plain TEST, so they run
// without this library load.
class FormatConverterTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so a single load serves every test of the fixture.
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(DecoderLibraries)) << FFLoader().LastErrMsg(); }
};

// A picture in one packed format whose rows are wider than the pixels (like the
// library's aligned frames), each byte telling its row, column and byte in the pixel.
struct TPackedPicture {
    // ALineSize must be at least AWidth * ABytesPerPixel, or the rows overlap. The 0xEE fill stays
    // in the padding, because Paint writes pixel bytes only.
    TPackedPicture(int AWidth, int AHeight, int ABytesPerPixel, int ALineSize)
        : Width(AWidth), Height(AHeight), BytesPerPixel(ABytesPerPixel), LineSize(ALineSize),
          Bytes(static_cast<size_t>(ALineSize) * AHeight, 0xEE) {}
    // Neighbouring bytes differ by 11 and neighbouring rows by 37, modulo 256, so a shifted byte
    // or row shows up. Row 4, byte 27 gives 148 + 297 + 1 = 446, stored as 190.
    void Paint() {
        for (int y = 0; y < Height; ++y)
            for (int i = 0; i < Width * BytesPerPixel; ++i) At(y, i) = static_cast<uint8_t>(y * 37 + i * 11 + 1);
    }
    // The second index counts bytes, not pixels: byte b of column x is x * BytesPerPixel + b.
    // Neither index is range checked.
    uint8_t& At(int y, int i) { return Bytes[static_cast<size_t>(y) * LineSize + i]; }
    int Width, Height, BytesPerPixel, LineSize;
    std::vector<uint8_t> Bytes;
    // Packed formats use the first plane only; the other three entries stay null, and their line
    // sizes zero.
    uint8_t* Planes[4] = {};
    int LineSizes[4] = {};
    uint8_t* const* PlanePtrs() {
        Planes[0] = Bytes.data();
        return Planes;
    }
    const int* Lines() {
        LineSizes[0] = LineSize;
        return LineSizes;
    }
};

// Runs ACall, which must raise std::invalid_argument with the text AText.
template <typename TCall>
void ExpectInvalidArgument(TCall ACall, const std::string& AText) {
    // Only std::invalid_argument is caught here; another exception type passes through to the test
    // framework, which reports it as a failure.
    try {
        ACall();
        // A non-fatal failure, so a loop over bad values goes on to the next one.
        ADD_FAILURE() << "accepted; expected " << AText;
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), AText);
    }
}

} // namespace

TEST(Bitmap, RowsArePaddedToFourBytes) {
    // The row bytes are the pixel bytes rounded up to a multiple of four: 5 pixels of 24 bits take
    // 15 bytes, padded to 16. At 15 bits a pixel takes two bytes, so 5 pixels need 10, padded to
    // 12.
    const struct {
        int width, bits, rowBytes;
    } cases[] = {
        {1, 8, 4}, {5, 8, 8}, {5, 15, 12}, {3, 16, 8}, {5, 24, 16}, {7, 24, 24}, {3, 32, 12}, {0, 24, 0},
    };
    for (const auto& c : cases) {
        TBitmap bmp(c.width, 3, c.bits);
        EXPECT_EQ(bmp.BytesPerLine(), c.rowBytes) << c.width << "x" << c.bits;
        EXPECT_EQ(bmp.SizeInBytes(), static_cast<size_t>(c.rowBytes) * 3);
        // A bitmap of width zero has no row bytes to point at, so only its sizes are checked.
        if (c.width > 0) {
            // The positive distance shows that rows lie top down in memory, with nothing between
            // them but their own padding.
            EXPECT_EQ(bmp.ScanLine(2) - bmp.ScanLine(0), 2 * c.rowBytes);
        }
    }
}

TEST(Bitmap, RejectsBadBitsPerPixelAndRowsOutside) {
    TBitmap bmp(4, 2, 24);
    for (int bad : {0, 1, 12, 25, 48, -8}) {
        ExpectInvalidArgument([&] { bmp.SetBitsPerPixel(bad); }, "Invalid BitsPixel " + std::to_string(bad));
        EXPECT_EQ(bmp.BitsPerPixel(), 24);
    }
    // With two rows the valid indices are 0 and 1, so these are the nearest misses on either side.
    EXPECT_THROW(bmp.ScanLine(2), EAssertionFailed);
    EXPECT_THROW(bmp.ScanLine(-1), EAssertionFailed);
}

TEST_F(FormatConverterTest, BitmapFormatsMapToLibraryFormats) {
    const struct {
        int bitsWritten, bitsRead;
        TBMPPixelFormat value;
        AVPixelFormat library;
        int bitmapBits;
    } cases[] = {
        {8, 8, 3, AV_PIX_FMT_BGR8, 8},        {15, 16, 4, AV_PIX_FMT_BGR555LE, 15},
        {16, 16, 5, AV_PIX_FMT_BGR565LE, 16}, {24, 24, 6, AV_PIX_FMT_BGR24, 24},
        {32, 32, 7, AV_PIX_FMT_BGRA, 32},
    };
    // One converter is driven by bit counts, the other by format numbers; both must reach the same
    // state after each case.
    TFormatConverter byBits, byValue;
    // Read before any setter runs, so these are the defaults.
    EXPECT_EQ(byBits.BMPPixFmt(), 7);
    EXPECT_EQ(byBits.BitsPixel(), 32);
    EXPECT_EQ(byBits.sws_flags(), SWS_BICUBIC);
    for (const auto& c : cases) {
        byBits.SetBitsPixel(c.bitsWritten);
        byValue.SetBMPPixFmt(c.value);
        for (TFormatConverter* conv : {&byBits, &byValue}) {
            EXPECT_EQ(conv->BitsPixel(), c.bitsRead) << c.bitsWritten;
            EXPECT_EQ(conv->BMPPixFmt(), c.value);
            EXPECT_EQ(conv->AVPixFmt(), c.library);
            EXPECT_EQ(conv->Bitmap().BitsPerPixel(), c.bitmapBits);
            EXPECT_EQ(conv->Bitmap().AlphaDefined(), c.bitmapBits == 32);
        }
    }
}

TEST_F(FormatConverterTest, InvalidFormatSettingsRaiseAndKeepTheFormat) {
    TFormatConverter conv;
    // 24 differs from the default 32, so a setter that fell back to the default on bad input would
    // be noticed.
    conv.SetBitsPixel(24);
    for (int bad : {12, 0, 7, 33})
        ExpectInvalidArgument([&] { conv.SetBitsPixel(bad); }, "Invalid BitsPixel " + std::to_string(bad));
    for (int bad : {2, 8, -1})
        ExpectInvalidArgument([&] { conv.SetBMPPixFmt(bad); }, "Invalid PixelFormat " + std::to_string(bad));
    EXPECT_EQ(conv.BitsPixel(), 24);
    EXPECT_EQ(conv.BMPPixFmt(), pf24bit);
    EXPECT_EQ(conv.AVPixFmt(), AV_PIX_FMT_BGR24);
}

// A picture already in the bitmap's library format passes the scaler unchanged, so every
// byte must come back where it was: row y of the picture is row y of the bitmap, and an
// odd width (packed RGB rows, padded bitmap rows) must not shift later rows.
TEST_F(FormatConverterTest, OddWidthRoundTripsWithoutShearing) {
    const struct {
        int bits, bytesPerPixel;
    } cases[] = {{8, 1}, {16, 2}, {24, 3}, {32, 4}};
    // At 24 bits a row has 21 pixel bytes but takes 24 in the bitmap and 64 in the source. Mixing
    // up pixel bytes and bitmap row size would move row 1 by 3 bytes.
    const int width = 7, height = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        TFormatConverter conv;
        conv.SetBitsPixel(c.bits);
        TPackedPicture source(width, height, c.bytesPerPixel, 64);
        source.Paint();
        ASSERT_TRUE(conv.PictureToRGB(source.PlanePtrs(), source.Lines(), conv.AVPixFmt(), width, height, true))
            << conv.LastErrMsg();
        ASSERT_NE(conv.RGBPictureRef(), nullptr);
        TBitmap& bmp = conv.Bitmap();
        ASSERT_EQ(bmp.Width(), width);
        ASSERT_EQ(bmp.Height(), height);
        for (int y = 0; y < height; ++y)
            for (int i = 0; i < width * c.bytesPerPixel; ++i)
                ASSERT_EQ(bmp.ScanLine(y)[i], source.At(y, i)) << "row " << y << " byte " << i;

        // Draw on the bitmap, then take it back into a picture with another row layout.
        bmp.ScanLine(height - 1)[0] ^= 0xFF;
        // The same byte is inverted in the source, which stays the reference for the way back.
        source.At(height - 1, 0) ^= 0xFF;
        // Must come before RGBToPicture, which reads the RGB picture and not the bitmap; otherwise
        // the inverted byte would be missing from the result.
        conv.BitmapToRGB();
        // Five extra bytes give a line size unlike both the source's and the bitmap's, for example
        // 26 at 24 bits.
        TPackedPicture back(width, height, c.bytesPerPixel, width * c.bytesPerPixel + 5);
        ASSERT_TRUE(conv.RGBToPicture(back.PlanePtrs(), back.Lines(), conv.AVPixFmt(), width, height))
            << conv.LastErrMsg();
        for (int y = 0; y < height; ++y)
            for (int i = 0; i < width * c.bytesPerPixel; ++i)
                ASSERT_EQ(back.At(y, i), source.At(y, i)) << "row " << y << " byte " << i;
    }
}

TEST_F(FormatConverterTest, ConvertsPlanarYuvIntoTheBitmap) {
    // Left half black, right half white, in a 4:2:0 picture of odd width.
    const int width = 63, height = 9;
    // Chroma is halved and rounded up: 63 columns need 32 and 9 rows need 5. The value 128 is
    // neutral, so one buffer can serve both chroma planes.
    std::vector<uint8_t> luma(64 * height), chroma(32 * 5, 128);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) luma[y * 64 + x] = x < 32 ? 16 : 235;
    const uint8_t* planes[4] = {luma.data(), chroma.data(), chroma.data(), nullptr};
    const int lines[4] = {64, 32, 32, 0};
    TFormatConverter conv;
    ASSERT_TRUE(conv.PictureToRGB(planes, lines, AV_PIX_FMT_YUV420P, width, height, true)) << conv.LastErrMsg();
    const TBitmap& bmp = conv.Bitmap();
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bmp.ScanLine(y);
        // The columns keep clear of the edge at 32, where filtering could blend black and white.
        for (int x : {0, 20, 28, 36, 50, 62}) {
            const uint8_t* px = row + 4 * x;
            for (int ch = 0; ch < 3; ++ch) {
                if (x < 32)
                    EXPECT_LT(px[ch], 40) << x << "," << y;
                else
                    EXPECT_GT(px[ch], 215) << x << "," << y;
            }
            // The source has no alpha, so the converted pixels must come out opaque.
            EXPECT_EQ(px[3], 255);
        }
    }
    const TDIBInfo* dib = conv.DIB();
    EXPECT_EQ(dib->Type, 0);
    EXPECT_EQ(dib->Width, width);
    EXPECT_EQ(dib->Height, height);
    EXPECT_EQ(dib->WidthBytes, width * 4);
    EXPECT_EQ(dib->Planes, 1);
    EXPECT_EQ(dib->BitsPixel, 32);
    EXPECT_EQ(dib->Bits, conv.RGBPicture()->data[0]);

    // A smaller picture reuses the RGB buffer.
    uint8_t* const buffer = dib->Bits;
    // The planes and line sizes are unchanged, so this converts the top left 31x5 part of the same
    // picture.
    ASSERT_TRUE(conv.PictureToRGB(planes, lines, AV_PIX_FMT_YUV420P, 31, 5, false));
    EXPECT_EQ(conv.DIB()->Bits, buffer);
    EXPECT_EQ(conv.DIB()->WidthBytes, 31 * 4);
}

TEST_F(FormatConverterTest, FailedConversionsLeaveNoRGBPicture) {
    TPackedPicture source(4, 4, 4, 16);
    source.Paint();
    TFormatConverter conv;
    ASSERT_TRUE(conv.PictureToRGB(source.PlanePtrs(), source.Lines(), AV_PIX_FMT_BGRA, 4, 4, false));
    ASSERT_NE(conv.RGBPictureRef(), nullptr);

    TPackedPicture back(4, 4, 4, 16);
    EXPECT_FALSE(conv.RGBToPicture(back.PlanePtrs(), back.Lines(), AV_PIX_FMT_NONE, 4, 4));
    EXPECT_EQ(conv.LastErrMsg(), "Cannot initialize the fromRGB conversion context");
    // The message still names 4x4, which shows that the failed call before it kept the RGB
    // picture.
    EXPECT_FALSE(conv.RGBToPicture(back.PlanePtrs(), back.Lines(), AV_PIX_FMT_BGRA, 8, 8));
    EXPECT_EQ(conv.LastErrMsg(), "Picture size 8x8 differs from the RGB picture 4x4");

    // In this direction a failure drops the RGB picture of the earlier successful conversion.
    EXPECT_FALSE(conv.PictureToRGB(source.PlanePtrs(), source.Lines(), AV_PIX_FMT_NONE, 4, 4, true));
    EXPECT_EQ(conv.LastErrMsg(), "Cannot initialize the toRGB conversion context");
    EXPECT_EQ(conv.RGBPictureRef(), nullptr);
    // Without an RGB picture these calls raise instead of returning false with a message.
    EXPECT_THROW(conv.RGBToBitmap(), EAssertionFailed);
    EXPECT_THROW(conv.BitmapToRGB(), EAssertionFailed);
    EXPECT_THROW(conv.RGBToPicture(back.PlanePtrs(), back.Lines(), AV_PIX_FMT_BGRA, 4, 4), EAssertionFailed);

    // A format change also forgets the RGB picture.
    ASSERT_TRUE(conv.PictureToRGB(source.PlanePtrs(), source.Lines(), AV_PIX_FMT_BGRA, 4, 4, false));
    conv.SetBitsPixel(24);
    EXPECT_EQ(conv.RGBPictureRef(), nullptr);
}
