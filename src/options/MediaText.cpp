/*
 * Turns library values into short display texts and wraps three picture buffer calls. The
 * functions keep no state of their own, so they can be called in any order. Codec names go through
 * NameWithLongName, which cleans the long name with Trimmed first. Stream times are rescaled to
 * microseconds and then formatted by MicrosecondsTimeText, so both kinds of time look alike in the
 * log.
 */
#include "options/MediaText.h"

#include <cinttypes>
#include <cstdio>

#include "options/LibraryLog.h"
#include "runtime/LibEntries.h"
#include "runtime/TextUtils.h"

namespace vexmo {

namespace {

std::string Trimmed(const char* AText) {
    std::string s = AText ? AText : "";
    const auto first = s.find_first_not_of(" \t\r\n");
    // Blank text has to leave here: substr with npos as its start would throw std::out_of_range.
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// A null or blank long name yields the bare name, so "name()" is never produced. AName must not be
// null, since a std::string is built from it.
std::string NameWithLongName(const char* AName, const char* ALongName, bool AWithLong) {
    const std::string longName = Trimmed(ALongName);
    if (!AWithLong || longName.empty())
        return AName;
    return std::string(AName) + "(" + longName + ")";
}

} // namespace

std::string MediaTypeName(int AType) {
    switch (AType) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    default: return "Unknown";
    }
}

std::string PictureTypeName(int AType) {
    switch (AType) {
    case AV_PICTURE_TYPE_I: return "Intra";
    case AV_PICTURE_TYPE_P: return "Predicted";
    case AV_PICTURE_TYPE_B: return "Bi-dir predicted";
    case AV_PICTURE_TYPE_S: return "S(GMC)-VOP MPEG4";
    case AV_PICTURE_TYPE_SI: return "Switching Intra";
    case AV_PICTURE_TYPE_SP: return "Switching Predicted";
    case AV_PICTURE_TYPE_BI: return "BI type";
    default: return "Unknown";
    }
}

std::string CodecNameOf(const AVCodecParameters* APar, bool AEncoder, bool ALongName) {
    if (APar->codec_id == AV_CODEC_ID_NONE)
        return "none";
    if (const AVCodecDescriptor* d = av::codec.avcodec_descriptor_get(APar->codec_id))
        return NameWithLongName(d->name, d->long_name, ALongName);
    LogFmt(nullptr, AV_LOG_WARNING, "Codec 0x%x is not in the full list.\n",
           static_cast<unsigned>(APar->codec_id));
    // AEncoder matters only on this fallback; a codec with a descriptor gets the same name in both
    // directions.
    const AVCodec* c = AEncoder ? av::codec.avcodec_find_encoder(APar->codec_id)
                                : av::codec.avcodec_find_decoder(APar->codec_id);
    if (c)
        return NameWithLongName(c->name, c->long_name, ALongName);
    return "unknown_codec";
}

std::string MetadataText(const AVDictionary* ADict, const char* AKey, bool ADecode,
                         const std::string& ADefault) {
    // With flags 0 the library compares whole keys and ignores case, so "Title" also finds
    // "title".
    const AVDictionaryEntry* e = av::util.av_dict_get(ADict, AKey, nullptr, 0);
    if (!e)
        return ADefault;
    return ADecode ? Utf8ToDisplayString(e->value) : std::string(e->value);
}

std::string MicrosecondsTimeText(int64_t AMicroseconds) {
    // This test must come first: AV_NOPTS_VALUE is the smallest int64_t and could not be negated
    // below.
    if (AMicroseconds == AV_NOPTS_VALUE)
        return "N/A";
    // Round to the nearest millisecond; a negative time keeps its sign in front.
    const bool negative = AMicroseconds <= -500;
    // Halves round away from zero: -500 becomes 1000 and prints "-00:00:00.001", while -499
    // becomes 1 and prints "00:00:00.000" without a sign. 3723004500 gives 3723 s and 5 ms, hence
    // "01:02:03.005".
    const int64_t t = (negative ? -AMicroseconds : AMicroseconds) + 500;
    const int64_t ms = t / 1000 % 1000;
    const int64_t secs = t / 1000000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64 ".%.3" PRId64,
                  negative ? "-" : "", secs / 3600, secs / 60 % 60, secs % 60, ms);
    return buf;
}

std::string StreamTimeText(int64_t ATimestamp, AVRational ATimeBase) {
    // A missing timestamp skips the rescaling so that it still arrives as AV_NOPTS_VALUE and
    // prints "N/A".
    if (ATimestamp == AV_NOPTS_VALUE || (ATimeBase.num == 1 && ATimeBase.den == 1000000))
        return MicrosecondsTimeText(ATimestamp);
    return MicrosecondsTimeText(av::util.av_rescale_q(ATimestamp, ATimeBase, AVRational{1, 1000000}));
}

// The product is widened to 64 bits before multiplying, and the division drops the fraction:
// 30000/1001 gives 1001000000 / 30000 = 33366. The fallback is 40000.
int64_t FrameDurationOf(int ANum, int ADen) {
    if (ANum != 0 && ADen != 0)
        return static_cast<int64_t>(ADen) * 1000000 / ANum;
    return 1000000 / 25;
}

void ImageCopy(uint8_t* ADstData[4], int ADstLinesize[4], const uint8_t* ASrcData[4],
               const int ASrcLinesize[4], AVPixelFormat AFormat, int AWidth, int AHeight) {
    av::util.av_image_copy(ADstData, ADstLinesize, ASrcData, ASrcLinesize, AFormat, AWidth,
                           AHeight);
}

// Copies no pixels: the plane pointers are set into ASrc, which must outlive their use. The
// alignment of 1 has to match ImageBufferSize, or a buffer of that size would not fit this layout.
int ImageFillArrays(uint8_t* ADstData[4], int ADstLinesize[4], const uint8_t* ASrc,
                    AVPixelFormat AFormat, int AWidth, int AHeight) {
    return av::util.av_image_fill_arrays(ADstData, ADstLinesize, ASrc, AFormat, AWidth, AHeight, 1);
}

int ImageBufferSize(AVPixelFormat AFormat, int AWidth, int AHeight) {
    return av::util.av_image_get_buffer_size(AFormat, AWidth, AHeight, 1);
}

} // namespace vexmo
