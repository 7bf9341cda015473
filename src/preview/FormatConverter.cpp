/*
 * Takes pictures in and out of a packed RGB buffer, FRGBBuffer. PictureToRGB fills it and can pass
 * it on to the bitmap; BitmapToRGB brings bitmap pixels back, and RGBToPicture converts the buffer
 * to the destination planes. PictureToRGB has to succeed first, because the other steps assert
 * FRGBPictureRef, the mark that the buffer holds a picture. Choosing another bitmap format clears
 * the mark, so a new PictureToRGB is then needed.
 */
#include "preview/FormatConverter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "runtime/Assert.h"

namespace vexmo {

namespace {

// One row of the format table, tying a bitmap depth to the scaler format with the same byte
// layout. The two bit counts differ only for 15-bit, whose pixels occupy 16 bits.
struct TBitmapFormat {
    TBMPPixelFormat Value;
    int BitmapBits;  // the bitmap's own format
    int BitsPixel;   // bits per pixel of the RGB picture
    AVPixelFormat LibraryFormat;
};

// Rows must stay in the order of the pf constants without gaps, since FormatOf uses the value as
// an index: pf24bit is 6, 6 - 3 = 3, the fourth row.
constexpr TBitmapFormat BitmapFormats[] = {
    {pf8bit, 8, 8, AV_PIX_FMT_BGR8},
    {pf15bit, 15, 16, AV_PIX_FMT_BGR555LE},
    {pf16bit, 16, 16, AV_PIX_FMT_BGR565LE},
    {pf24bit, 24, 24, AV_PIX_FMT_BGR24},
    {pf32bit, 32, 32, AV_PIX_FMT_BGRA},
};

// Does no range check; SetBMPPixFmt rejects values outside the table before they are stored.
const TBitmapFormat& FormatOf(TBMPPixelFormat AValue) {
    return BitmapFormats[AValue - pf8bit];
}

// Replaces the cached scaler context by one for the given conversion (the library keeps
// the old one when it fits).  False when no context can be made.  Formats the scaler
// does not know are refused here: the library aborts the process on some of them.
bool GetCachedContext(TSwsPtr& AContext, int AWidth, int AHeight, AVPixelFormat AFrom, AVPixelFormat ATo,
                      int AFlags) {
    if (AWidth <= 0 || AHeight <= 0 || AFrom < 0 || AFrom >= AV_PIX_FMT_NB || ATo < 0 ||
        ATo >= AV_PIX_FMT_NB || !av::sws.sws_isSupportedInput(AFrom) || !av::sws.sws_isSupportedOutput(ATo)) {
        AContext.reset();
        return false;
    }
    // Ownership passes through the call: the library reuses or frees the context released to it,
    // and the result is owned again. Keeping the old pointer in AContext would free it twice.
    // Source and destination sizes are equal, so only the format changes.
    AContext.reset(av::sws.sws_getCachedContext(AContext.release(), AWidth, AHeight, AFrom, AWidth, AHeight,
                                                ATo, AFlags, nullptr, nullptr, nullptr));
    return AContext != nullptr;
}

} // namespace

TFormatConverter::TFormatConverter() { ResetConverter(); }

// Looks up the bitmap's own depth, so 15 and 16 select different formats although BitsPixel()
// reports 16 for both.
void TFormatConverter::SetBitsPixel(int AValue) {
    const auto it = std::find_if(std::begin(BitmapFormats), std::end(BitmapFormats),
                                 [AValue](const TBitmapFormat& f) { return f.BitmapBits == AValue; });
    if (it == std::end(BitmapFormats))
        throw std::invalid_argument("Invalid BitsPixel " + std::to_string(AValue));
    SetBMPPixFmt(it->Value);
}

void TFormatConverter::SetBMPPixFmt(TBMPPixelFormat AValue) {
    if (AValue < pf8bit || AValue > pf32bit)
        throw std::invalid_argument("Invalid PixelFormat " + std::to_string(AValue));
    // Setting the current format again keeps the RGB picture valid.
    if (AValue == FBMPPixFmt) return;
    FBMPPixFmt = AValue;
    ResetConverter();
}

// Forgets the current picture but keeps FRGBBuffer and both contexts: PrepareRGBPicture and
// GetCachedContext check on next use whether they still fit.
void TFormatConverter::ResetConverter() {
    FDIB = TDIBInfo{};
    FRGBPicture = TAVPicture{};
    FRGBPictureRef = nullptr;
    const TBitmapFormat& format = FormatOf(FBMPPixFmt);
    FBitsPixel = format.BitsPixel;
    FAVPixFmt = format.LibraryFormat;
    FBitmap.SetBitsPerPixel(format.BitmapBits);
    FBitmap.SetAlphaDefined(format.BitmapBits == 32);
}

bool TFormatConverter::PrepareRGBPicture(int AWidth, int AHeight) {
    // Alignment 1 packs the rows without padding, and the fill below must use the same value or
    // the planes would not match the buffer size.
    const int size = av::util.av_image_get_buffer_size(FAVPixFmt, AWidth, AHeight, 1);
    if (size < 0) {
        FLastErrMsg = "Invalid picture size " + std::to_string(AWidth) + "x" + std::to_string(AHeight);
        return false;
    }
    // The buffer only grows, so smaller pictures reuse it. The old block is freed before the new
    // one is requested, which avoids holding both, and the size is zeroed so that a failed
    // allocation leaves no size without memory.
    if (!FRGBBuffer || FRGBBufSize < size) {
        FRGBBuffer.reset();
        FRGBBufSize = 0;
        FRGBBuffer.reset(static_cast<uint8_t*>(av::util.av_malloc(static_cast<size_t>(size))));
        if (!FRGBBuffer) {
            FLastErrMsg = AvErrorText(AVERROR(ENOMEM));
            return false;
        }
        FRGBBufSize = size;
    }
    FRGBPicture = TAVPicture{};
    av::util.av_image_fill_arrays(FRGBPicture.data, FRGBPicture.linesize, FRGBBuffer.get(), FAVPixFmt, AWidth,
                                  AHeight, 1);
    return true;
}

bool TFormatConverter::PictureToRGB(const uint8_t* const APlanes[], const int ALineSizes[],
                                    AVPixelFormat AFormat, int AWidth, int AHeight, bool AToBitmap) {
    // Cleared first, so that a failure on the way leaves no picture marked valid. The bitmap is
    // resized before the checks and has the new size even when the conversion then fails.
    FRGBPictureRef = nullptr;
    FBitmap.SetSize(AWidth, AHeight);
    if (!GetCachedContext(FtoRGB_convert_ctx, AWidth, AHeight, AFormat, FAVPixFmt, Fsws_flags)) {
        FLastErrMsg = "Cannot initialize the toRGB conversion context";
        return false;
    }
    if (!PrepareRGBPicture(AWidth, AHeight)) return false;
    av::sws.sws_scale(FtoRGB_convert_ctx.get(), APlanes, ALineSizes, 0, AHeight, FRGBPicture.data,
                      FRGBPicture.linesize);
    // Set only after scaling; RGBToBitmap below asserts it.
    FRGBPictureRef = &FRGBPicture;
    FRGBWidth = AWidth;
    FRGBHeight = AHeight;
    // WidthBytes is the packed row length, not the bitmap's padded one. Bits points into
    // FRGBBuffer, so it lasts only until a larger picture replaces that block.
    FDIB = TDIBInfo{0, AWidth, AHeight, FRGBPicture.linesize[0], 1, FBitsPixel, FRGBPicture.data[0]};
    if (AToBitmap) RGBToBitmap();
    return true;
}

// The RGB rows are packed, the bitmap rows padded to 4 bytes: each row is copied on its
// own so that odd widths do not shear the picture.
void TFormatConverter::RGBToBitmap() {
    VX_ASSERT(FRGBPictureRef);
    // Callers can resize the bitmap through Bitmap(), so both row count and row length are limited
    // to what the two sides share.
    const int rows = std::min(FBitmap.Height(), FRGBHeight);
    // For 5 pixels of 24 bits the RGB row has 15 bytes and the bitmap row 16: 15 are copied and
    // the padding byte is left alone.
    const size_t bytes = static_cast<size_t>(std::min(FRGBPicture.linesize[0], FBitmap.BytesPerLine()));
    for (int y = 0; y < rows; ++y)
        std::memcpy(FBitmap.ScanLine(y), FRGBPicture.data[0] + static_cast<ptrdiff_t>(y) * FRGBPicture.linesize[0],
                    bytes);
}

// Brings changes made in the bitmap back into the RGB picture, so that RGBToPicture can pass them
// on. The bitmap's row padding is not copied.
void TFormatConverter::BitmapToRGB() {
    VX_ASSERT(FRGBPictureRef);
    const int rows = std::min(FBitmap.Height(), FRGBHeight);
    const size_t bytes = static_cast<size_t>(std::min(FRGBPicture.linesize[0], FBitmap.BytesPerLine()));
    for (int y = 0; y < rows; ++y)
        std::memcpy(FRGBPicture.data[0] + static_cast<ptrdiff_t>(y) * FRGBPicture.linesize[0], FBitmap.ScanLine(y),
                    bytes);
}

bool TFormatConverter::RGBToPicture(uint8_t* const APlanes[], const int ALineSizes[], AVPixelFormat AFormat,
                                    int AWidth, int AHeight) {
    VX_ASSERT(FRGBPictureRef);
    // The scaler reads AWidth x AHeight pixels of the RGB picture: never more than it has.
    if (AWidth != FRGBWidth || AHeight != FRGBHeight) {
        FLastErrMsg = "Picture size " + std::to_string(AWidth) + "x" + std::to_string(AHeight) +
                      " differs from the RGB picture " + std::to_string(FRGBWidth) + "x" +
                      std::to_string(FRGBHeight);
        return false;
    }
    // Uses a context of its own, so that alternating between the two directions does not rebuild
    // one on every picture.
    if (!GetCachedContext(FfromRGB_convert_ctx, AWidth, AHeight, FAVPixFmt, AFormat, Fsws_flags)) {
        FLastErrMsg = "Cannot initialize the fromRGB conversion context";
        return false;
    }
    av::sws.sws_scale(FfromRGB_convert_ctx.get(), FRGBPicture.data, FRGBPicture.linesize, 0, AHeight, APlanes,
                      ALineSizes);
    return true;
}

} // namespace vexmo
