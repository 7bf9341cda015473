// Counts the packets of every media file named, by kind, and its length from the earliest
// packet start to the latest packet end:
//
//   bench_count_packets FILE...   ->   FILE video=N audio=M seconds=S   (one line each)
#include <algorithm>
#include <cstdio>

#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"

namespace {

int Count(const char* APath) {
    AVFormatContext* raw = nullptr;
    if (vexmo::av::format.avformat_open_input(&raw, APath, nullptr, nullptr) < 0) return 1;
    vexmo::TInputFormatPtr file(raw);
    if (vexmo::av::format.avformat_find_stream_info(file.get(), nullptr) < 0) return 1;
    vexmo::TPacketPtr packet(vexmo::av::codec.av_packet_alloc());
    long video = 0, audio = 0;
    double first = 1e300, last = -1e300;
    while (vexmo::av::format.av_read_frame(file.get(), packet.get()) >= 0) {
        const AVStream* st = file->streams[packet->stream_index];
        video += st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        audio += st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        if (packet->pts != AV_NOPTS_VALUE) {
            const double tb = av_q2d(st->time_base);
            first = std::min(first, static_cast<double>(packet->pts) * tb);
            last = std::max(last, static_cast<double>(packet->pts + packet->duration) * tb);
        }
        vexmo::av::codec.av_packet_unref(packet.get());
    }
    std::printf("%s video=%ld audio=%ld seconds=%.3f\n", APath, video, audio, last > first ? last - first : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!vexmo::FFLoader().Load(vexmo::DecoderLibraries)) {
        std::fprintf(stderr, "bench_count_packets: %s\n", vexmo::FFLoader().LastErrMsg().c_str());
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i)
        if (Count(argv[i]) != 0) {
            std::fprintf(stderr, "bench_count_packets: cannot read %s\n", argv[i]);
            status = 1;
        }
    return status;
}
