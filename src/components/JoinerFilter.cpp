// TCustomJoiner::BuildVideoFilter: the filter text that brings one file's pictures to the
// joined size and pixel format, keeping the aspect ratio with a coloured border.
#include <cmath>
#include <cstdint>

#include "components/FFJoin.h"
#include "options/LibraryLog.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

// Nearest integer (ties to even), then the even number not above it.
int Even(double AValue) {
    const auto v = static_cast<int64_t>(std::nearbyint(AValue));
    return static_cast<int>(v - (((v % 2) + 2) % 2));
}

bool ValidColor(const std::string& AColor) {
    uint8_t rgba[4];
    return !AColor.empty() && (!av::util.av_parse_color || av::util.av_parse_color(rgba, AColor.c_str(), -1, nullptr) >= 0);
}

// The size items, each ending with ",".
std::string SizeItems(int AWidth, int AHeight, int ADstWidth, int ADstHeight, bool AKeepAspect,
                      const std::string& color) {
    const double w = AWidth, h = AHeight, W = ADstWidth, H = ADstHeight;
    // The ratios compared exactly: W/H against w/h.
    const int64_t dstSide = int64_t{ADstWidth} * AHeight, srcSide = int64_t{AWidth} * ADstHeight;
    const char* scale = "scale=width=%d:height=%d,";
    const char* scalePad = "scale=width=%d:height=%d,pad=width=%d:height=%d:x=%d:y=%d:color=%s,";
    const char* pad = "pad=width=%d:height=%d:x=%d:y=%d:color=%s,";

    std::string text;
    if (AWidth != ADstWidth || AHeight != ADstHeight) {
        if (!AKeepAspect) {
            text += FormatText(scale, ADstWidth, ADstHeight);
        } else if (ADstWidth < AWidth || ADstHeight < AHeight) {
            if (dstSide > srcSide)
                text += FormatText(scalePad, Even(H / h * w), ADstHeight, ADstWidth, ADstHeight,
                                   Even((W - H / h * w) / 2), 0, color.c_str());
            else if (dstSide < srcSide)
                text += FormatText(scalePad, ADstWidth, Even(W / w * h), ADstWidth, ADstHeight, 0,
                                   Even((H - W / w * h) / 2), color.c_str());
            else
                text += FormatText(scale, ADstWidth, ADstHeight);
        } else {
            if (dstSide > srcSide)
                text += FormatText(pad, Even(W / H * h), AHeight, Even((W / H * h - w) / 2), 0, color.c_str());
            else if (dstSide < srcSide)
                text += FormatText(pad, AWidth, Even(H / W * w), 0, Even((H / W * w - h) / 2), color.c_str());
            if (AWidth < ADstWidth && AHeight < ADstHeight) text += FormatText(scale, ADstWidth, ADstHeight);
        }
    }
    return text;
}

} // namespace

std::string TCustomJoiner::BuildVideoFilter(int AWidth, int AHeight, int ADstWidth, int ADstHeight,
                                            AVPixelFormat ASrcFormat, AVPixelFormat ADstFormat, bool AKeepAspect,
                                            const std::string& APadColor) {
    const std::string color = ValidColor(APadColor) ? APadColor : "violet";
    std::string text = "," + SizeItems(AWidth, AHeight, ADstWidth, ADstHeight, AKeepAspect, color);
    // The pad filter rounds its sizes down to the chroma grid, so in subsampled formats an
    // odd size fails ("Padded dimensions cannot be smaller than input dimensions"): the
    // border is then built on even sizes and the result scaled to the odd one.
    if (((AWidth | AHeight | ADstWidth | ADstHeight) & 1) && text.find("pad=") != std::string::npos) {
        const int w = AWidth + (AWidth & 1), h = AHeight + (AHeight & 1);
        const int W = ADstWidth & ~1, H = ADstHeight & ~1;
        text = ",";
        if (w != AWidth || h != AHeight) text += FormatText("scale=width=%d:height=%d,", w, h);
        text += SizeItems(w, h, W, H, AKeepAspect, color);
        if (W != ADstWidth || H != ADstHeight) text += FormatText("scale=width=%d:height=%d,", ADstWidth, ADstHeight);
    }
    if (ASrcFormat != ADstFormat) {
        const char* name = av::util.av_get_pix_fmt_name(ADstFormat);
        text += FormatText("format=pix_fmts=%s,", name ? name : "none");
    }
    return text.size() < 2 ? std::string() : text.substr(1, text.size() - 2);
}

} // namespace vexmo
