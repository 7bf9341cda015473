/*
 * Keeps pixels in one zero-filled byte vector whose size follows from width, height and bit depth.
 * BytesPerLine is derived from these fields on demand, so a setter that changes the row layout has
 * to end in Reallocate, or ScanLine would step through storage of the wrong shape.
 */
#include "preview/Bitmap.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "runtime/Assert.h"

namespace vexmo {

TBitmap::TBitmap(int AWidth, int AHeight, int ABitsPerPixel) {
    // The depth goes first: the width is still 0 here, so storage is allocated once, by SetSize.
    SetBitsPerPixel(ABitsPerPixel);
    SetSize(AWidth, AHeight);
}

bool TBitmap::ValidBitsPerPixel(int AValue) {
    return AValue == 8 || AValue == 15 || AValue == 16 || AValue == 24 || AValue == 32;
}

int TBitmap::RowBytes(int AWidth, int ABitsPerPixel) {
    const int storedBits = ABitsPerPixel == 15 ? 16 : ABitsPerPixel;
    // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, 16 bytes.
    return (AWidth * storedBits + 31) / 32 * 4;
}

void TBitmap::SetBitsPerPixel(int AValue) {
    if (!ValidBitsPerPixel(AValue))
        throw std::invalid_argument("Invalid BitsPixel " + std::to_string(AValue));
    if (AValue == FBitsPerPixel) return;
    // Compared before FBitsPerPixel changes, since BytesPerLine reads it.
    const bool sameLayout = RowBytes(FWidth, AValue) == BytesPerLine();
    FBitsPerPixel = AValue;
    if (!sameLayout) Reallocate();
}

void TBitmap::SetSize(int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    if (AWidth == FWidth && AHeight == FHeight) return;
    FWidth = AWidth;
    FHeight = AHeight;
    Reallocate();
}

void TBitmap::Reallocate() {
    FPixels.assign(static_cast<size_t>(BytesPerLine()) * static_cast<size_t>(FHeight), 0);
}

uint8_t* TBitmap::ScanLine(int AY) {
    VX_ASSERT(AY >= 0 && AY < FHeight);
    return FPixels.data() + static_cast<size_t>(AY) * static_cast<size_t>(BytesPerLine());
}

const uint8_t* TBitmap::ScanLine(int AY) const { return const_cast<TBitmap*>(this)->ScanLine(AY); }

void TBitmap::Fill(uint8_t AByte) { std::fill(FPixels.begin(), FPixels.end(), AByte); }

} // namespace vexmo
