#include "support/RestampedCopy.h"

#include <stdexcept>
#include <vector>

#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"

namespace vexmo::test {

namespace {

void Check(int ACode, const std::string& APath, const char* AStep) {
    if (ACode < 0) throw std::runtime_error("MakeRestampedCopy(" + APath + "): " + AStep + ": " + AvErrorText(ACode));
}

int64_t ToMicroseconds(int64_t ATime, AVRational ATimeBase) {
    return ATime == AV_NOPTS_VALUE ? ATime : av::util.av_rescale_q(ATime, ATimeBase, AVRational{1, 1000000});
}

int64_t FromMicroseconds(int64_t ATime, AVRational ATimeBase) {
    return ATime == AV_NOPTS_VALUE ? ATime : av::util.av_rescale_q(ATime, AVRational{1, 1000000}, ATimeBase);
}

} // namespace

void MakeRestampedCopy(const std::string& ASource, const std::string& APath, const TRestamp& ARestamp) {
    if (!FFLoader().Loaded(EngineLibraries) && !FFLoader().Load(EngineLibraries))
        throw std::runtime_error("MakeRestampedCopy: " + FFLoader().LastErrMsg());
    AVFormatContext* ic = nullptr;
    Check(av::format.avformat_open_input(&ic, ASource.c_str(), nullptr, nullptr), ASource, "open");
    const TInputFormatPtr input(ic);
    Check(av::format.avformat_find_stream_info(ic, nullptr), ASource, "stream info");

    AVFormatContext* oc = nullptr;
    Check(av::format.avformat_alloc_output_context2(&oc, nullptr, nullptr, APath.c_str()), APath, "output");
    const TOutputFormatPtr output(oc);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = av::format.avformat_new_stream(oc, nullptr);
        if (!st) Check(AVERROR(ENOMEM), APath, "stream");
        Check(av::codec.avcodec_parameters_copy(st->codecpar, ic->streams[i]->codecpar), APath, "stream");
        st->codecpar->codec_tag = 0;
        st->time_base = ic->streams[i]->time_base;
    }
    Check(av::format.avio_open(&oc->pb, APath.c_str(), AVIO_FLAG_WRITE), APath, "create file");
    Check(av::format.avformat_write_header(oc, nullptr), APath, "write header");

    std::vector<int64_t> counts(ic->nb_streams, 0);
    TPacketPtr packet(av::codec.av_packet_alloc());
    if (!packet) Check(AVERROR(ENOMEM), APath, "packet");
    while (av::format.av_read_frame(ic, packet.get()) >= 0) {
        const auto index = static_cast<unsigned>(packet->stream_index);
        const AVRational from = ic->streams[index]->time_base;
        int64_t pts = ToMicroseconds(packet->pts, from), dts = ToMicroseconds(packet->dts, from);
        ARestamp(ic->streams[index]->codecpar->codec_type, counts[index]++, pts, dts);
        const AVRational to = oc->streams[index]->time_base;
        packet->pts = FromMicroseconds(pts, to);
        packet->dts = FromMicroseconds(dts, to);
        packet->duration = av::util.av_rescale_q(packet->duration, from, to);
        packet->pos = -1;
        Check(av::format.av_interleaved_write_frame(oc, packet.get()), APath, "write packet");
    }
    Check(av::format.av_write_trailer(oc), APath, "write trailer");
}

} // namespace vexmo::test
