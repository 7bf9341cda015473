/*
 * Releases media-library objects that need more than one call, and stands in for header helpers,
 * with the library calls going through the loaded entry tables.
 */
#include "runtime/AVPtr.h"

#include <string>

namespace vexmo {

// The read copies one element out and turns negative once the FIFO is empty, so each queued frame
// is freed before the storage that held its pointer.
void TFrameFifoDeleter::operator()(AVFifo* p) const {
    AVFrame* frame = nullptr;
    while (av::util.av_fifo_read(p, &frame, 1) >= 0) av::util.av_frame_free(&frame);
    av::util.av_fifo_freep2(&p);
}

void TPacketFifoDeleter::operator()(AVFifo* p) const {
    AVPacket* packet = nullptr;
    while (av::util.av_fifo_read(p, &packet, 1) >= 0) av::codec.av_packet_free(&packet);
    av::util.av_fifo_freep2(&p);
}

void TSubtitleFifoDeleter::operator()(AVFifo* p) const {
    AVSubtitle subtitle;
    while (av::util.av_fifo_read(p, &subtitle, 1) >= 0) av::codec.avsubtitle_free(&subtitle);
    av::util.av_fifo_freep2(&p);
}

void TChannelLayout::Reset() {
    // A zeroed layout owns nothing; skipping it keeps records usable without the library.
    if (order != AV_CHANNEL_ORDER_UNSPEC || nb_channels || u.map)
        av::util.av_channel_layout_uninit(this);
}

void TSubtitle::Reset() {
    // avsubtitle_free zeroes the record, so a second Reset makes no library call.
    if (num_rects || rects) av::codec.avsubtitle_free(this);
}

std::string AvErrorText(int AErrNum) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av::util.av_strerror(AErrNum, buf, sizeof buf);
    return buf;
}

int64_t AvioTell(AVIOContext* AContext) { return av::format.avio_seek(AContext, 0, SEEK_CUR); }

std::string FourccText(uint32_t AFourcc) {
    char buf[AV_FOURCC_MAX_STRING_SIZE] = {0};
    av::util.av_fourcc_make_string(buf, AFourcc);
    return buf;
}

int CeilLog2(unsigned AValue) {
    int n = 0;
    // One less, so that exact powers stay put: 8 becomes 7 and gives 3, 9 becomes 8 and gives 4; 0
    // and 1 give 0.
    unsigned v = AValue > 0 ? AValue - 1 : 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

} // namespace vexmo
