/*
 * Builds an input format by hand whose header callback sets up one video stream and whose packet
 * callback reports the end of file at once, so a reader gets stream parameters but no packet.
 */
#include "support/TestInputFormat.h"

#include "runtime/LibEntries.h"

namespace vexmo::test {

namespace {

int ReadHeader(AVFormatContext* AContext) {
    AVStream* st = av::format.avformat_new_stream(AContext, nullptr);
    if (!st) return AVERROR(ENOMEM);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    st->codecpar->format = AV_PIX_FMT_GRAY8;
    st->codecpar->width = 16;
    st->codecpar->height = 16;
    st->time_base = {1, 25};
    return 0;
}

int ReadPacket(AVFormatContext*, AVPacket*) { return AVERROR_EOF; }

AVInputFormat MakeFormat() {
    // Zeroed first, so every callback not set below stays null.
    AVInputFormat f{};
    f.name = "vxgrey";
    f.long_name = "Grey test pictures";
    // No file behind the input text; the library frees the private data of a failed open.
    f.flags = AVFMT_NOFILE;
    f.flags_internal = 1;
    f.read_header = ReadHeader;
    f.read_packet = ReadPacket;
    return f;
}

} // namespace

// Built once, on the first call; the reference stays valid until the process exits.
const AVInputFormat& GreyTestFormat() {
    static const AVInputFormat format = MakeFormat();
    return format;
}

} // namespace vexmo::test
