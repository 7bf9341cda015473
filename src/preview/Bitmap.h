#pragma once
// A device-independent bitmap: width, height, 8/15/16/24/32 bits per pixel, each row
// padded to a multiple of 4 bytes.  Rows are stored top-down (ScanLine(0) is the top
// row, each next row follows at BytesPerLine()), so a GUI can wrap the memory in an
// image object without copying.  15-bit pixels take two bytes, like 16-bit ones.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexmo {

/// Description of the RGB picture buffer of a picture converter (a bitmap's memory
/// layout).
struct TDIBInfo {
    int Type = 0;            ///< always 0
    int Width = 0;           ///< pixels
    int Height = 0;          ///< pixels
    int WidthBytes = 0;      ///< bytes of one row
    int Planes = 0;          ///< 1 (one packed plane) once filled
    int BitsPixel = 0;       ///< bits per pixel
    uint8_t* Bits = nullptr; ///< the top row; the rows follow at WidthBytes
};

/// A picture in memory: 8, 15, 16, 24 or 32 bits per pixel, rows top-down, each row
/// padded to a multiple of 4 bytes.  24-bit pixels are blue, green, red; 32-bit ones blue,
/// green, red and a fourth byte.
class TBitmap {
public:
    /// An empty bitmap (0 x 0) of 32 bits per pixel.
    TBitmap() = default;
    /// A bitmap of that size and depth, its pixels undefined; raises like SetBitsPerPixel.
    TBitmap(int AWidth, int AHeight, int ABitsPerPixel);

    /// Width in pixels.
    int Width() const { return FWidth; }
    /// Height in pixels.
    int Height() const { return FHeight; }
    /// Bits per pixel: 8, 15, 16, 24 or 32.
    int BitsPerPixel() const { return FBitsPerPixel; }
    /// Raises std::invalid_argument "Invalid BitsPixel %d" for a value other than 8, 15,
    /// 16, 24 or 32.  The pixels are kept only when the row layout stays the same.
    void SetBitsPerPixel(int AValue);
    /// Negative sizes are taken as 0.  Pixels of a resized bitmap are undefined.
    void SetSize(int AWidth, int AHeight);

    /// True when the fourth byte of 32-bit pixels is an alpha value.
    ///@{
    bool AlphaDefined() const { return FAlphaDefined; }
    void SetAlphaDefined(bool AValue) { FAlphaDefined = AValue; }
    ///@}

    /// Bytes of one row, padding included: the distance from one row to the next.
    int BytesPerLine() const { return RowBytes(FWidth, FBitsPerPixel); }
    /// Row y (0 = top); y must lie in 0 .. Height()-1 ("Assertion failure" otherwise).
    ///@{
    uint8_t* ScanLine(int AY);
    const uint8_t* ScanLine(int AY) const;
    ///@}
    /// The first byte of the top row; the rows follow at BytesPerLine().
    ///@{
    uint8_t* Bits() { return FPixels.data(); }
    const uint8_t* Bits() const { return FPixels.data(); }
    ///@}
    /// Bytes of all the rows: BytesPerLine() * Height().
    size_t SizeInBytes() const { return FPixels.size(); }

    /// Sets every byte of the pixels to AByte.
    void Fill(uint8_t AByte);

    /// True for 8, 15, 16, 24 and 32.
    static bool ValidBitsPerPixel(int AValue);
    /// Bytes of a row of AWidth pixels of that depth, padded to a multiple of 4.
    static int RowBytes(int AWidth, int ABitsPerPixel);

private:
    void Reallocate();

    int FWidth = 0;
    int FHeight = 0;
    int FBitsPerPixel = 32;
    bool FAlphaDefined = false;
    std::vector<uint8_t> FPixels;
};

} // namespace vexmo
