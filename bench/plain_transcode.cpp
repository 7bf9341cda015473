// The benchmark's baseline: a plain transcoding loop on one thread, written straight on the
// media libraries (through the loader's entry tables).  Each input's best video and audio
// streams are decoded, the pictures scaled to 320x240 and the sound resampled, encoded as
// mpeg4 at 320 kbit/s and AAC at 128 kbit/s, and muxed into an mp4 file.  Decoders and
// encoders run with one thread each, so the loop is the only work in the process.
//
// With --decode-only it decodes just each input's best video stream on THREADS threads
// (the library's frame threads for more than one) and drops the pictures: what decoding
// alone costs, the share of the loop that a pipeline cannot spread over more cores except
// through the decoder's own threads.
//
//   bench_plain_transcode IN OUT [IN OUT ...]     the pairs one after the other
//   bench_plain_transcode --decode-only THREADS IN [IN ...]
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"

using namespace vexmo;

namespace {

// Pushes one packet at a time through its decoder; the frames that come out go on through the
// scaler, or the resampler and fifo, to the encoder and the muxer before the next packet is read.
// The input has to be opened before the output, because the encoders take settings from the
// decoders. At the end the stages are emptied in the direction of the data, then the trailer is
// written. Library errors travel as exceptions up to main, which stops at the first failing pair.
constexpr int OutWidth = 320, OutHeight = 240;
constexpr int64_t VideoBitRate = 320000, AudioBitRate = 128000;

// Only negative values are errors; zero and positive results, such as the sample count of a fifo
// write, pass. Callers that expect end of file or EAGAIN test for them first.
void Check(int ARet, const std::string& AWhat) {
    if (ARet < 0) throw std::runtime_error(AWhat + ": " + AvErrorText(ARet));
}

// Hands the pointer back, so an allocation can be checked inside the expression that takes
// ownership of it.
template <typename T>
T* NotNull(T* APointer, const std::string& AWhat) {
    if (!APointer) throw std::runtime_error(AWhat + ": out of memory");
    return APointer;
}

TCodecContextPtr OpenDecoder(const AVStream* AStream, int AThreads = 1) {
    const AVCodec* codec = av::codec.avcodec_find_decoder(AStream->codecpar->codec_id);
    if (!codec) throw std::runtime_error("no decoder");
    TCodecContextPtr ctx(NotNull(av::codec.avcodec_alloc_context3(codec), "decoder"));
    Check(av::codec.avcodec_parameters_to_context(ctx.get(), AStream->codecpar), "decoder parameters");
    ctx->pkt_timebase = AStream->time_base;
    ctx->thread_count = AThreads;
    Check(av::codec.avcodec_open2(ctx.get(), codec, nullptr), "open decoder");
    return ctx;
}

// Good for one Run: the streams and the timestamp counters are not reset afterwards.
class TPlainTranscode {
public:
    TPlainTranscode(const std::string& AIn, const std::string& AOut) : FInName(AIn), FOutName(AOut) {}

    void Run() {
        OpenInput();
        OpenOutput();
        TPacketPtr pkt(NotNull(av::codec.av_packet_alloc(), "packet"));
        for (;;) {
            const int ret = av::format.av_read_frame(FIn.get(), pkt.get());
            if (ret == AVERROR_EOF) break;
            Check(ret, "read");
            // A stream kind the input lacks has a negative index, which matches no packet. Packets
            // of other streams are dropped.
            if (pkt->stream_index == FVideoIn)
                Decode(FVideoDec.get(), pkt.get(), true);
            else if (pkt->stream_index == FAudioIn)
                Decode(FAudioDec.get(), pkt.get(), false);
            // The read call does not release the previous packet's data, so without this each
            // packet would leak.
            av::codec.av_packet_unref(pkt.get());
        }
        // A null packet switches the decoder to draining, which brings out the pictures it still
        // holds for reordering.
        if (FVideoDec) Decode(FVideoDec.get(), nullptr, true);
        if (FAudioDec) {
            Decode(FAudioDec.get(), nullptr, false);
            // The order matters: the decoder's last sound must be in the resampler before that is
            // flushed, and the flushed samples in the fifo before its short rest is sent.
            FlushResampler();
            SendAudioFromFifo(true);
        }
        // A null frame drains the encoder; its delayed packets must reach the muxer before the
        // trailer.
        if (FVideoEnc) Encode(FVideoEnc.get(), FVideoOut, nullptr);
        if (FAudioEnc) Encode(FAudioEnc.get(), FAudioOut, nullptr);
        Check(av::format.av_write_trailer(FOut.get()), "write trailer");
    }

private:
    void OpenInput() {
        AVFormatContext* raw = nullptr;
        Check(av::format.avformat_open_input(&raw, FInName.c_str(), nullptr, nullptr), FInName);
        // Owned only after success: on failure the open call has freed the context itself.
        FIn.reset(raw);
        Check(av::format.avformat_find_stream_info(FIn.get(), nullptr), "stream info");
        // A negative result means there is no such stream. The decoder then stays empty, and the
        // later steps for that kind are skipped.
        FVideoIn = av::format.av_find_best_stream(FIn.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        FAudioIn = av::format.av_find_best_stream(FIn.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (FVideoIn >= 0) FVideoDec = OpenDecoder(FIn->streams[FVideoIn]);
        if (FAudioIn >= 0) FAudioDec = OpenDecoder(FIn->streams[FAudioIn]);
    }

    void OpenOutput() {
        AVFormatContext* raw = nullptr;
        Check(av::format.avformat_alloc_output_context2(&raw, nullptr, "mp4", FOutName.c_str()), "output");
        FOut.reset(raw);
        // Such a container keeps the codec headers in the stream description instead of in the
        // packets. The encoders must know this before they are opened.
        const bool globalHeader = FOut->oformat->flags & AVFMT_GLOBALHEADER;
        if (FVideoDec) {
            const AVStream* in = FIn->streams[FVideoIn];
            AVRational rate = in->avg_frame_rate.num ? in->avg_frame_rate : AVRational{25, 1};
            const AVCodec* codec = NotNull(av::codec.avcodec_find_encoder_by_name("mpeg4"), "mpeg4 encoder");
            FVideoEnc.reset(NotNull(av::codec.avcodec_alloc_context3(codec), "encoder"));
            AVCodecContext* enc = FVideoEnc.get();
            enc->width = OutWidth;
            enc->height = OutHeight;
            enc->pix_fmt = AV_PIX_FMT_YUV420P;
            // One tick is one picture, so timestamps count pictures: a rate of 30000/1001 gives a
            // time base of 1001/30000.
            enc->time_base = AVRational{rate.den, rate.num};
            enc->framerate = rate;
            enc->sample_aspect_ratio = FVideoDec->sample_aspect_ratio;
            enc->bit_rate = VideoBitRate;
            enc->thread_count = 1;
            if (globalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            Check(av::codec.avcodec_open2(enc, codec, nullptr), "open mpeg4 encoder");
            FVideoOut = NewStream(enc);
        }
        if (FAudioDec) {
            const AVCodec* codec = NotNull(av::codec.avcodec_find_encoder_by_name("aac"), "aac encoder");
            FAudioEnc.reset(NotNull(av::codec.avcodec_alloc_context3(codec), "encoder"));
            AVCodecContext* enc = FAudioEnc.get();
            enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
            // Rate and channel layout stay those of the source, so the resampler only has to
            // change the sample format.
            enc->sample_rate = FAudioDec->sample_rate;
            Check(av::util.av_channel_layout_copy(&enc->ch_layout, &FAudioDec->ch_layout), "channel layout");
            enc->time_base = AVRational{1, enc->sample_rate};
            enc->bit_rate = AudioBitRate;
            enc->thread_count = 1;
            if (globalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            Check(av::codec.avcodec_open2(enc, codec, nullptr), "open aac encoder");
            FAudioOut = NewStream(enc);
            SwrContext* swr = nullptr;
            Check(av::swr.swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                              &FAudioDec->ch_layout, FAudioDec->sample_fmt,
                                              FAudioDec->sample_rate, 0, nullptr),
                  "resampler");
            FResampler.reset(swr);
            Check(av::swr.swr_init(swr), "resampler");
            // 4096 samples is just the starting size; the fifo grows when a write needs more.
            FFifo.reset(NotNull(av::util.av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096),
                                "audio fifo"));
        }
        Check(av::format.avio_open(&FOut->pb, FOutName.c_str(), AVIO_FLAG_WRITE), FOutName);
        // Needs all streams in place. It may replace the time base a stream asked for, which is
        // why Encode rescales with the stream's own value.
        Check(av::format.avformat_write_header(FOut.get(), nullptr), "write header");
    }

    AVStream* NewStream(const AVCodecContext* AEnc) {
        AVStream* st = NotNull(av::format.avformat_new_stream(FOut.get(), nullptr), "stream");
        Check(av::codec.avcodec_parameters_from_context(st->codecpar, AEnc), "stream parameters");
        st->time_base = AEnc->time_base;
        return st;
    }

    // Takes out frames until the decoder wants more input, so the next send always finds room. A
    // null packet drains it until end of file.
    void Decode(AVCodecContext* ADec, const AVPacket* APacket, bool AVideo) {
        Check(av::codec.avcodec_send_packet(ADec, APacket), "decode");
        for (;;) {
            const int ret = av::codec.avcodec_receive_frame(ADec, FDecoded.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            Check(ret, "decode");
            if (AVideo)
                SendVideo(FDecoded.get());
            else
                SendAudio(FDecoded.get());
            av::util.av_frame_unref(FDecoded.get());
        }
    }

    void SendVideo(const AVFrame* AFrame) {
        // Made from the first decoded picture, whose size and format are known for certain only
        // then, and kept for the later ones.
        if (!FScaler) {
            FScaler.reset(NotNull(av::sws.sws_getContext(AFrame->width, AFrame->height,
                                                         static_cast<AVPixelFormat>(AFrame->format), OutWidth,
                                                         OutHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                                         nullptr, nullptr),
                                  "scaler"));
        }
        // A new frame per picture, since the encoder may keep a reference to it after the call.
        TFramePtr scaled(NotNull(av::util.av_frame_alloc(), "frame"));
        scaled->format = AV_PIX_FMT_YUV420P;
        scaled->width = OutWidth;
        scaled->height = OutHeight;
        Check(av::util.av_frame_get_buffer(scaled.get(), 0), "frame buffer");
        av::sws.sws_scale(FScaler.get(), AFrame->data, AFrame->linesize, 0, AFrame->height, scaled->data,
                          scaled->linesize);
        const AVStream* in = FIn->streams[FVideoIn];
        const int64_t ts = AFrame->best_effort_timestamp;
        // Converts stream ticks to picture numbers: at 25 fps, 1024 ticks of 1/12800 s become 2. A
        // picture without a timestamp takes the next free number.
        scaled->pts = ts == AV_NOPTS_VALUE ? FNextVideoPts
                                           : av::util.av_rescale_q(ts, in->time_base, FVideoEnc->time_base);
        // The encoder needs strictly rising timestamps. If two pictures both round to 5, the
        // second becomes 6; gaps are left as they are.
        if (scaled->pts < FNextVideoPts) scaled->pts = FNextVideoPts;
        FNextVideoPts = scaled->pts + 1;
        Encode(FVideoEnc.get(), FVideoOut, scaled.get());
    }

    void SendAudio(const AVFrame* AFrame) {
        TFramePtr converted(NotNull(av::util.av_frame_alloc(), "frame"));
        Check(Resample(converted.get(), AFrame), "resample");
        Check(av::util.av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(converted->extended_data),
                                           converted->nb_samples),
              "audio fifo");
        SendAudioFromFifo(false);
    }

    // The output frame arrives without buffers, so the conversion allocates them to fit. A null
    // input asks for the samples still held inside.
    int Resample(AVFrame* AOut, const AVFrame* AIn) {
        AOut->format = FAudioEnc->sample_fmt;
        AOut->sample_rate = FAudioEnc->sample_rate;
        const int ret = av::util.av_channel_layout_copy(&AOut->ch_layout, &FAudioEnc->ch_layout);
        if (ret < 0) return ret;
        return av::swr.swr_convert_frame(FResampler.get(), AOut, AIn);
    }

    void FlushResampler() {
        TFramePtr rest(NotNull(av::util.av_frame_alloc(), "frame"));
        Check(Resample(rest.get(), nullptr), "resample");
        if (rest->nb_samples > 0)
            Check(av::util.av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(rest->extended_data),
                                               rest->nb_samples),
                  "audio fifo");
    }

    // Whole encoder frames from the fifo; at the end also the shorter rest.
    void SendAudioFromFifo(bool AFinal) {
        // The encoder wants frames of exactly its own size, except for the last one; 1024 serves
        // when it states no size.
        const int frameSize = FAudioEnc->frame_size > 0 ? FAudioEnc->frame_size : 1024;
        for (;;) {
            const int queued = av::util.av_audio_fifo_size(FFifo.get());
            if (queued == 0 || (queued < frameSize && !AFinal)) return;
            // With a frame size of 1024 and 2500 samples queued, two full frames go out and 452
            // samples wait for more sound or for the final call.
            const int count = queued < frameSize ? queued : frameSize;
            TFramePtr frame(NotNull(av::util.av_frame_alloc(), "frame"));
            frame->format = FAudioEnc->sample_fmt;
            frame->sample_rate = FAudioEnc->sample_rate;
            frame->nb_samples = count;
            Check(av::util.av_channel_layout_copy(&frame->ch_layout, &FAudioEnc->ch_layout), "channel layout");
            Check(av::util.av_frame_get_buffer(frame.get(), 0), "frame buffer");
            Check(av::util.av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(frame->extended_data), count),
                  "audio fifo");
            // The audio time base is one sample, so full frames of 1024 are stamped 0, 1024, 2048.
            frame->pts = FNextAudioPts;
            FNextAudioPts += count;
            Encode(FAudioEnc.get(), FAudioOut, frame.get());
        }
    }

    void Encode(AVCodecContext* AEnc, AVStream* AStream, const AVFrame* AFrame) {
        Check(av::codec.avcodec_send_frame(AEnc, AFrame), "encode");
        for (;;) {
            const int ret = av::codec.avcodec_receive_packet(AEnc, FEncoded.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            Check(ret, "encode");
            // The video encoder leaves the duration 0; mp4 would drop the last frame.
            if (AEnc->codec_type == AVMEDIA_TYPE_VIDEO && FEncoded->duration == 0) FEncoded->duration = 1;
            // Picture 3 at a time base of 1/25 becomes 1536 if the muxer chose 1/12800.
            av::codec.av_packet_rescale_ts(FEncoded.get(), AEnc->time_base, AStream->time_base);
            FEncoded->stream_index = AStream->index;
            // Takes over the packet's data and leaves it blank, so FEncoded can be filled again
            // without an unref.
            Check(av::format.av_interleaved_write_frame(FOut.get(), FEncoded.get()), "write packet");
        }
    }

    std::string FInName, FOutName;
    TInputFormatPtr FIn;
    TOutputFormatPtr FOut;
    int FVideoIn = -1, FAudioIn = -1;
    TCodecContextPtr FVideoDec, FAudioDec, FVideoEnc, FAudioEnc;
    AVStream* FVideoOut = nullptr;  // belong to FOut
    AVStream* FAudioOut = nullptr;
    TSwsPtr FScaler;
    TSwrPtr FResampler;
    TAudioFifoPtr FFifo;
    // Allocated through the loader's tables, so the libraries must be loaded before an instance is
    // made.
    TFramePtr FDecoded{av::util.av_frame_alloc()};
    TPacketPtr FEncoded{av::codec.av_packet_alloc()};
    // The lowest timestamp still free, in pictures for video and in samples for audio.
    int64_t FNextVideoPts = 0, FNextAudioPts = 0;
};

// Decodes the best video stream of AName on AThreads threads; the number of pictures.
int64_t DecodeVideoOnly(const std::string& AName, int AThreads) {
    AVFormatContext* raw = nullptr;
    Check(av::format.avformat_open_input(&raw, AName.c_str(), nullptr, nullptr), AName);
    const TInputFormatPtr in(raw);
    Check(av::format.avformat_find_stream_info(in.get(), nullptr), "stream info");
    const int index = av::format.av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    Check(index, "video stream");
    const TCodecContextPtr dec = OpenDecoder(in->streams[index], AThreads);
    const TPacketPtr pkt(NotNull(av::codec.av_packet_alloc(), "packet"));
    const TFramePtr frame(NotNull(av::util.av_frame_alloc(), "frame"));
    int64_t pictures = 0;
    const auto receive = [&] {
        for (;;) {
            const int ret = av::codec.avcodec_receive_frame(dec.get(), frame.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            Check(ret, "decode");
            ++pictures;
            av::util.av_frame_unref(frame.get());
        }
    };
    for (;;) {
        const int ret = av::format.av_read_frame(in.get(), pkt.get());
        if (ret == AVERROR_EOF) break;
        Check(ret, "read");
        if (pkt->stream_index == index) {
            Check(av::codec.avcodec_send_packet(dec.get(), pkt.get()), "decode");
            receive();
        }
        av::codec.av_packet_unref(pkt.get());
    }
    Check(av::codec.avcodec_send_packet(dec.get(), nullptr), "decode");
    receive();
    return pictures;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_plain_transcode IN OUT [IN OUT ...]\n"
                 "       bench_plain_transcode --decode-only THREADS IN [IN ...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const bool decodeOnly = argc > 1 && std::string(argv[1]) == "--decode-only";
    const int threads = decodeOnly && argc > 2 ? std::atoi(argv[2]) : 0;
    if (decodeOnly ? argc < 4 || threads < 1 : argc < 3 || argc % 2 == 0) return Usage();
    if (!FFLoader().Load(EngineLibraries)) {
        std::fprintf(stderr, "bench_plain_transcode: %s\n", FFLoader().LastErrMsg().c_str());
        return 1;
    }
    for (int i = decodeOnly ? 3 : 1; decodeOnly ? i < argc : i + 1 < argc; i += decodeOnly ? 1 : 2) {
        try {
            if (decodeOnly)
                std::printf("%s: %lld pictures decoded on %d threads\n", argv[i],
                            static_cast<long long>(DecodeVideoOnly(argv[i], threads)), threads);
            else
                TPlainTranscode(argv[i], argv[i + 1]).Run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_plain_transcode: %s: %s\n", argv[i], e.what());
            return 1;
        }
    }
    return 0;
}
