/*
 * Reads one media file in two separate passes that fill the same TReadBack. ReadBack loads the
 * decoder libraries before anything calls into them, then demuxes the file for packet counts and
 * audio length. Pictures are decoded only if that pass opened the file and met video packets. A
 * failed load, open or probe leaves its message in Error, while a file the decoder component
 * cannot load just leaves FrameIndices empty.
 */
#include "support/MediaReadBack.h"

#include "components/FFDecode.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "support/MediaGenerator.h"

namespace vexmo::test {

namespace {

// Only plane 0 is read. Packed formats pass their pixel size, 3 or 4 bytes; every other format
// uses the call without it.
int PictureIndex(const TFrameInfo& APicture) {
    const auto& pic = APicture.Picture;
    switch (APicture.PixFmt) {
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGR24: return ReadFrameIndex(pic.data[0], pic.linesize[0], APicture.Width, APicture.Height, 3, 1);
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGBA: return ReadFrameIndex(pic.data[0], pic.linesize[0], APicture.Width, APicture.Height, 4, 1);
    default: return ReadFrameIndex(pic.data[0], pic.linesize[0], APicture.Width, APicture.Height);
    }
}

void CountPackets(const std::string& APath, TReadBack& AResult) {
    AVFormatContext* raw = nullptr;
    if (av::format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) {
        AResult.Error = "cannot open " + APath;
        return;
    }
    // Owned from here on, so the early return below releases the context too.
    TInputFormatPtr ic(raw);
    if (av::format.avformat_find_stream_info(ic.get(), nullptr) < 0) {
        AResult.Error = "cannot probe " + APath;
        return;
    }
    AResult.Opened = true;
    TPacketPtr pkt(av::codec.av_packet_alloc());
    while (av::format.av_read_frame(ic.get(), pkt.get()) >= 0) {
        const AVStream* st = ic->streams[pkt->stream_index];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++AResult.VideoPackets;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++AResult.AudioPackets;
            int samples = av::codec.av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(par), pkt->size);
            // Without a length from the codec parameters and packet size, the packet's duration is
            // rescaled: 20 ticks of 1/1000 at 48000 Hz give 960 samples.
            if (samples <= 0)
                samples = static_cast<int>(
                    av::util.av_rescale_q(pkt->duration, st->time_base, AVRational{1, par->sample_rate}));
            AResult.AudioSamples += samples;
        }
        // The same packet is reused, so its data is released before the next read.
        av::codec.av_packet_unref(pkt.get());
    }
}

void DecodePictures(const std::string& APath, TReadBack& AResult) {
    TDERevedor decoder;
    if (!decoder.LoadFile(APath) || decoder.VideoStreamCount() == 0) return;
    while (decoder.Decode(-1)) AResult.FrameIndices.push_back(PictureIndex(decoder.FrameInfo()));
}

} // namespace

TReadBack ReadBack(const std::string& APath) {
    TReadBack result;
    if (!FFLoader().Load(DecoderLibraries)) {
        result.Error = FFLoader().LastErrMsg();
        return result;
    }
    CountPackets(APath, result);
    if (result.Opened && result.VideoPackets) DecodePictures(APath, result);
    return result;
}

// IndexRange(5, 3) gives 5, 6, 7; a zero or negative ACount gives an empty list.
std::vector<int> IndexRange(int AFirst, int ACount) {
    std::vector<int> indices;
    for (int i = 0; i < ACount; ++i) indices.push_back(AFirst + i);
    return indices;
}

} // namespace vexmo::test
