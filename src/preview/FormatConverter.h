#pragma once
// Moves a video picture between the media library's layout (planes and line sizes in any
// pixel format) and a TBitmap, through an intermediate RGB picture in the bitmap's byte
// layout.  Pixel format conversion uses the library's scaler with cached contexts; the
// RGB buffer and both contexts are reused from picture to picture and rebuilt only when
// the size or a format changes.
//
// A converter is used by one thread at a time.  Conversion failures return false and
// leave their text in LastErrMsg; invalid format settings raise std::invalid_argument.
#include <cstdint>
#include <string>

#include "preview/AVPicture.h"
#include "preview/Bitmap.h"
#include "runtime/AVPtr.h"
#include "runtime/Object.h"

namespace vexmo {

// Bitmap formats: 3 = 8-bit, 4 = 15-bit, 5 = 16-bit, 6 = 24-bit, 7 = 32-bit.
using TBMPPixelFormat = int;
constexpr TBMPPixelFormat pf8bit = 3;
constexpr TBMPPixelFormat pf15bit = 4;
constexpr TBMPPixelFormat pf16bit = 5;
constexpr TBMPPixelFormat pf24bit = 6;
constexpr TBMPPixelFormat pf32bit = 7;

class TFormatConverter : public TObject {
public:
    TFormatConverter();
    std::string ClassName() const override { return "TFormatConverter"; }

    TBitmap& Bitmap() { return FBitmap; }
    // Bits per pixel of the bitmap format: 8, 16 (also for 15-bit), 24 or 32.
    int BitsPixel() const { return FBitsPixel; }
    // Accepts 8, 15, 16, 24, 32; anything else raises "Invalid BitsPixel %d".
    void SetBitsPixel(int AValue);
    TBMPPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
    // Accepts 3..7; anything else raises "Invalid PixelFormat %d".
    void SetBMPPixFmt(TBMPPixelFormat AValue);
    // The library pixel format matching the bitmap format.
    AVPixelFormat AVPixFmt() const { return FAVPixFmt; }

    const TDIBInfo* DIB() const { return &FDIB; }
    TAVPicture* RGBPicture() { return &FRGBPicture; }
    // The RGB picture after a successful conversion to RGB, nullptr otherwise.
    TAVPicture* RGBPictureRef() const { return FRGBPictureRef; }
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    int sws_flags() const { return Fsws_flags; }
    void Setsws_flags(int AValue) { Fsws_flags = AValue; }

    // Converts the picture into the RGB picture (and into the bitmap when AToBitmap).
    bool PictureToRGB(const uint8_t* const APlanes[], const int ALineSizes[], AVPixelFormat AFormat,
                      int AWidth, int AHeight, bool AToBitmap);
    // Row copies between the RGB picture and the bitmap; both need a valid RGB picture
    // ("Assertion failure" otherwise).
    void RGBToBitmap();
    void BitmapToRGB();
    // Converts the RGB picture into the destination planes.
    bool RGBToPicture(uint8_t* const APlanes[], const int ALineSizes[], AVPixelFormat AFormat, int AWidth,
                      int AHeight);

private:
    void ResetConverter();
    bool PrepareRGBPicture(int AWidth, int AHeight);

    AVPixelFormat FAVPixFmt = AV_PIX_FMT_BGRA;
    int FBitsPixel = 32;
    TBitmap FBitmap;
    TBMPPixelFormat FBMPPixFmt = pf32bit;
    TDIBInfo FDIB;
    TAvMemPtr<uint8_t> FRGBBuffer;
    int FRGBBufSize = 0;
    TAVPicture FRGBPicture;
    TAVPicture* FRGBPictureRef = nullptr;
    int FRGBWidth = 0;
    int FRGBHeight = 0;
    int Fsws_flags = SWS_BICUBIC;
    TSwsPtr FtoRGB_convert_ctx;
    TSwsPtr FfromRGB_convert_ctx;
    std::string FLastErrMsg;
};

} // namespace vexmo
