#include "support/MediaGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"

namespace vexmo::test {

namespace {

constexpr int CellColumns = 8;
constexpr int CellRows = 2;

// Error text is added only for a negative code; with the default 0 the message ends at the step.
[[noreturn]] void Fail(const std::string& APath, const std::string& AStep, int ACode = 0) {
    std::string msg = "MakeMedia(" + APath + "): " + AStep;
    if (ACode < 0) msg += ": " + AvErrorText(ACode);
    throw std::runtime_error(msg);
}

void EnsureLibraries() {
    if (!FFLoader().Loaded(EngineLibraries) && !FFLoader().Load(EngineLibraries))
        throw std::runtime_error("MakeMedia: " + FFLoader().LastErrMsg());
}

// Paints the frame index into an RGB24 picture: cell (row r, column c) is white when bit
// 15 - (r * 8 + c) of the index is set.
// A detail pattern of 0..63 per colour channel that scrolls from frame to frame.
uint8_t TextureValue(int AX, int AY, int AFrame, int AChannel) {
    // The mask keeps the low six bits, so the result stays in 0..63 even when the second operand
    // is negative. Example: x 10, y 4, frame 1, channel 0 gives (10 + 3) ^ (12 - 2) = 13 ^ 10 = 7.
    return static_cast<uint8_t>(((AX * (AChannel + 1) + 3 * AFrame) ^ (AY * (3 - AChannel) - 2 * AFrame)) & 63);
}

// In a 64x48 picture the pixel x 20, y 30 lies in row 1, column 2, which shows bit 15 - (8 + 2) =
// 5, so it is white for index 32. Bits above 15 have no cell: 65536 paints the same cells as 0.
void PaintFrameIndex(AVFrame* AFrame, int AIndex, bool ATexture) {
    for (int y = 0; y < AFrame->height; ++y) {
        uint8_t* row = AFrame->data[0] + static_cast<ptrdiff_t>(y) * AFrame->linesize[0];
        const int r = std::min(CellRows - 1, y * CellRows / AFrame->height);
        for (int x = 0; x < AFrame->width; ++x) {
            const int c = std::min(CellColumns - 1, x * CellColumns / AFrame->width);
            const int bit = CellRows * CellColumns - 1 - (r * CellColumns + c);
            const bool white = (AIndex >> bit) & 1;
            for (int ch = 0; ch < 3; ++ch) {
                // The texture stays on its cell's side of the middle grey.
                const uint8_t detail = ATexture ? TextureValue(x, y, AIndex, ch) : 0;
                // White cells hold 192..255 and black ones 0..63, which leaves room on both sides
                // of the reader's threshold of 128 for coding losses.
                row[3 * x + ch] = white ? static_cast<uint8_t>(255 - detail) : detail;
            }
        }
    }
}

// The phase comes from the absolute sample number, so the tone runs on smoothly across frame
// borders. The peak is half of full scale: at 440 Hz and 44100 samples per second, sample 25 is
// about a quarter period in and gives roughly 0.5.
double SampleValue(int64_t ASample, int ARate, double AToneHz) {
    return 0.5 * std::sin(2 * M_PI * AToneHz * static_cast<double>(ASample) / ARate);
}

// Planar and packed variants store a single sample alike, so mapping to the packed format lets one
// case serve both. AValue must lie in -1..1 to fit the integer formats; 0.5 becomes 192 in U8 and
// 16384 in S16.
void StoreSample(uint8_t* ADst, AVSampleFormat AFormat, double AValue) {
    switch (av::util.av_get_packed_sample_fmt(AFormat)) {
    case AV_SAMPLE_FMT_U8: *ADst = static_cast<uint8_t>(128 + std::lround(AValue * 127)); break;
    case AV_SAMPLE_FMT_S16: {
        const int16_t v = static_cast<int16_t>(std::lround(AValue * 32767));
        std::memcpy(ADst, &v, sizeof v);
        break;
    }
    case AV_SAMPLE_FMT_S32: {
        const int32_t v = static_cast<int32_t>(std::lround(AValue * 2147483647.0));
        std::memcpy(ADst, &v, sizeof v);
        break;
    }
    case AV_SAMPLE_FMT_FLT: {
        const float v = static_cast<float>(AValue);
        std::memcpy(ADst, &v, sizeof v);
        break;
    }
    case AV_SAMPLE_FMT_DBL: std::memcpy(ADst, &AValue, sizeof AValue); break;
    default: throw std::runtime_error("MakeMedia: unsupported sample format");
    }
}

// Progress of one stream through the encoding loop. NextPts climbs to EndPts, which is exclusive,
// and Flushed marks a stream the loop must no longer touch. Encoder stays empty for subtitles,
// whose packets are built by hand.
struct TOutStream {
    // Owned by the output context, not by this record.
    AVStream* Stream = nullptr;
    TCodecContextPtr Encoder;
    int64_t NextPts = 0;    // in the encoder's time base
    int64_t EndPts = 0;     // frames (video) or samples (audio) to produce
    double ToneHz = 0;
    bool Flushed = false;
};

class TMediaWriter {
public:
    TMediaWriter(const std::string& APath, const TMediaSpec& ASpec) : FPath(APath), FSpec(ASpec) {}

    void Write() {
        OpenContainer();
        if (FSpec.Video) AddVideo();
        for (const TAudioSpec& a : FSpec.Audio) AddAudio(a);
        if (FSpec.Subtitle) AddSubtitle();
        for (const TAttachmentSpec& a : FSpec.Attachments) AddAttachment(a);
        AddMetadataAndChapters();
        // The muxer may replace the stream time bases here, so the steps below read them only
        // afterwards.
        WriteHeader();
        // The cues can go first although they lie later in time than the first frames: the
        // interleaving writer queues packets and orders them by dts.
        WriteSubtitleCues();
        EncodeInterleaved();
        // This also writes out the packets still waiting in the interleaving queue.
        Check(av::format.av_write_trailer(FOutput.get()), "write trailer");
    }

private:
    // Only negative codes are failures; some library calls, writing the header among them, return
    // positive values on success.
    void Check(int ACode, const char* AStep) const {
        if (ACode < 0) Fail(FPath, AStep, ACode);
    }

    std::string FormatName() const { return FOutput->oformat->name; }

    void OpenContainer() {
        AVFormatContext* oc = nullptr;
        // Null, rather than an empty string, makes the library guess the muxer from the path.
        const char* name = FSpec.Container.empty() ? nullptr : FSpec.Container.c_str();
        Check(av::format.avformat_alloc_output_context2(&oc, nullptr, name, FPath.c_str()),
              "no muxer for the file");
        FOutput.reset(oc);
    }

    const AVCodec* FindEncoder(const std::string& AName) const {
        const AVCodec* codec = av::codec.avcodec_find_encoder_by_name(AName.c_str());
        if (!codec) Fail(FPath, "no encoder " + AName);
        return codec;
    }

    // A null codec gives a record without an encoder. Records sit behind unique_ptr so that the
    // returned reference, FVideo and FSubtitle stay valid when the vector grows.
    TOutStream& NewStream(const AVCodec* ACodec) {
        auto& s = FStreams.emplace_back(std::make_unique<TOutStream>());
        s->Stream = av::format.avformat_new_stream(FOutput.get(), nullptr);
        if (!s->Stream) Fail(FPath, "new stream", AVERROR(ENOMEM));
        if (ACodec) {
            s->Encoder.reset(av::codec.avcodec_alloc_context3(ACodec));
            if (!s->Encoder) Fail(FPath, "encoder context", AVERROR(ENOMEM));
            // Such formats keep codec headers in the file header instead of the packets. The
            // encoder has to know this before it is opened.
            if (FOutput->oformat->flags & AVFMT_GLOBALHEADER)
                s->Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        return *s;
    }

    // Call this after the encoder's fields are set. The parameters are copied after opening so
    // that they include what opening fills in, such as extradata.
    void OpenEncoder(TOutStream& AStream) {
        Check(av::codec.avcodec_open2(AStream.Encoder.get(), nullptr, nullptr), "open encoder");
        Check(av::codec.avcodec_parameters_from_context(AStream.Stream->codecpar, AStream.Encoder.get()),
              "stream parameters");
        // This is only a request to the muxer, which may settle on another time base in the
        // header.
        AStream.Stream->time_base = AStream.Encoder->time_base;
    }

    static void SetMetadata(AVDictionary** ADict, const std::map<std::string, std::string>& AValues) {
        for (const auto& [key, value] : AValues) av::util.av_dict_set(ADict, key.c_str(), value.c_str(), 0);
    }

    void AddVideo() {
        const bool image = FormatName() == "image2";
        const AVCodec* codec = FindEncoder(!FSpec.VideoCodec.empty() ? FSpec.VideoCodec : image ? "png" : "mpeg4");
        TOutStream& s = NewStream(codec);
        AVCodecContext* enc = s.Encoder.get();
        enc->width = FSpec.Width;
        enc->height = FSpec.Height;
        enc->pix_fmt = FSpec.PixFmt != AV_PIX_FMT_NONE ? FSpec.PixFmt
                       : codec->pix_fmts                ? codec->pix_fmts[0]
                                                        : AV_PIX_FMT_YUV420P;
        enc->time_base = av_inv_q(FSpec.FrameRate);
        enc->framerate = FSpec.FrameRate;
        enc->gop_size = FSpec.GopSize;
        enc->max_b_frames = FSpec.MaxBFrames;
        enc->profile = FSpec.VideoProfile;
        enc->field_order = FSpec.FieldOrder;
        enc->sample_aspect_ratio = FSpec.SampleAspect;
        if (FSpec.VideoBitRate > 0) {
            enc->bit_rate = FSpec.VideoBitRate;
        } else {
            // A fine quantiser keeps the coded frame index readable.
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = 2 * FF_QP2LAMBDA;
        }
        OpenEncoder(s);
        s.Stream->sample_aspect_ratio = FSpec.SampleAspect;
        s.Stream->avg_frame_rate = FSpec.FrameRate;
        s.Stream->disposition = FSpec.VideoDisposition;
        SetMetadata(&s.Stream->metadata, FSpec.VideoMetadata);
        if (FSpec.DisplayRotation != 0) {
            auto* matrix = reinterpret_cast<int32_t*>(
                av::format.av_stream_new_side_data(s.Stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            if (!matrix) throw std::runtime_error("cannot add the display matrix");
            av::util.av_display_rotation_set(matrix, FSpec.DisplayRotation);
        }
        s.NextPts = FSpec.VideoStartFrame;
        s.EndPts = FSpec.VideoStartFrame + FSpec.FrameCount;
        FVideo = &s;
    }

    // Zero is a real length and yields no samples; only a negative value falls back to the video.
    // There 25 frames at 25/1 give 25 * 1/25 = 1 second, and VideoStartFrame does not add to it.
    double AudioSeconds() const {
        if (FSpec.AudioSeconds >= 0) return FSpec.AudioSeconds;
        if (!FSpec.Video) return 1.0;
        return FSpec.FrameCount * av_q2d(av_inv_q(FSpec.FrameRate));
    }

    std::string DefaultAudioCodec() const {
        const std::string name = FormatName();
        return name == "wav" || name == "avi" ? "pcm_s16le" : "aac";
    }

    void AddAudio(const TAudioSpec& AAudio) {
        const AVCodec* codec = FindEncoder(!AAudio.Codec.empty() ? AAudio.Codec : DefaultAudioCodec());
        TOutStream& s = NewStream(codec);
        AVCodecContext* enc = s.Encoder.get();
        // The chosen format may be planar or packed; EncodeAudioFrame handles both layouts.
        enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        enc->sample_rate = AAudio.SampleRate;
        av::util.av_channel_layout_default(&enc->ch_layout, AAudio.Channels);
        // One tick per sample, so time stamps are sample numbers.
        enc->time_base = {1, AAudio.SampleRate};
        enc->bit_rate = 64000 * AAudio.Channels;
        OpenEncoder(s);
        s.Stream->disposition = AAudio.Disposition;
        SetMetadata(&s.Stream->metadata, AAudio.Metadata);
        // Half a second at 44100 gives 22050 samples. NextPts keeps its default 0, which starts
        // audio at zero.
        s.EndPts = std::llround(AudioSeconds() * AAudio.SampleRate);
        s.ToneHz = AAudio.ToneHz;
    }

    void AddSubtitle() {
        const std::string name = FormatName();
        // With no encoder to copy parameters from, the codec type and id are filled in by hand.
        TOutStream& s = NewStream(nullptr);
        s.Stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        if (name == "mp4" || name == "mov")
            s.Stream->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
        else if (name == "matroska")
            s.Stream->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
        else
            Fail(FPath, "no subtitle stream in " + name);
        s.Stream->time_base = {1, 1000};
        SetMetadata(&s.Stream->metadata, FSpec.SubtitleMetadata);
        s.Flushed = true;  // written directly, not encoded
        FSubtitle = &s;
    }

    // No TOutStream record is made: the data travels in the stream's extradata, so the encoding
    // loop has nothing to do for it.
    void AddAttachment(const TAttachmentSpec& AAttachment) {
        if (FormatName() != "matroska") Fail(FPath, "no attachments in " + FormatName());
        AVStream* st = av::format.avformat_new_stream(FOutput.get(), nullptr);
        if (!st) Fail(FPath, "attachment", AVERROR(ENOMEM));
        st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
        st->codecpar->codec_id = AV_CODEC_ID_TTF;
        // The stream's parameters free the extradata with the context.
        st->codecpar->extradata = static_cast<uint8_t*>(
            av::util.av_mallocz(AAttachment.Data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!st->codecpar->extradata) Fail(FPath, "attachment data", AVERROR(ENOMEM));
        std::copy(AAttachment.Data.begin(), AAttachment.Data.end(), st->codecpar->extradata);
        // The size leaves out the zeroed padding, which the library requires after extradata.
        st->codecpar->extradata_size = static_cast<int>(AAttachment.Data.size());
        av::util.av_dict_set(&st->metadata, "filename", AAttachment.FileName.c_str(), 0);
        av::util.av_dict_set(&st->metadata, "mimetype", AAttachment.MimeType.c_str(), 0);
    }

    void AddMetadataAndChapters() {
        SetMetadata(&FOutput->metadata, FSpec.Metadata);
        int id = 0;
        for (const TChapterSpec& c : FSpec.Chapters) {
            auto* chapter = static_cast<AVChapter*>(av::util.av_mallocz(sizeof(AVChapter)));
            if (!chapter) Fail(FPath, "chapter", AVERROR(ENOMEM));
            chapter->id = ++id;
            chapter->time_base = {1, 1000};
            chapter->start = c.StartMs;
            chapter->end = c.EndMs;
            av::util.av_dict_set(&chapter->metadata, "title", c.Title.c_str(), 0);
            // The context frees its chapters (and their metadata) with itself.
            av::util.av_dynarray_add(&FOutput->chapters, reinterpret_cast<int*>(&FOutput->nb_chapters), chapter);
            // When the list cannot grow, av_dynarray_add frees it and sets the pointer to null,
            // which is what this detects.
            if (!FOutput->chapters) Fail(FPath, "chapter list", AVERROR(ENOMEM));
        }
    }

    void WriteHeader() {
        // Muxers with AVFMT_NOFILE, image2 among them, handle their files themselves, so pb is
        // left alone.
        if (!(FOutput->oformat->flags & AVFMT_NOFILE))
            Check(av::format.avio_open(&FOutput->pb, FPath.c_str(), AVIO_FLAG_WRITE), "create file");
        AVDictionary* options = nullptr;
        // Makes the image muxer write to the one given name instead of expecting a numbered
        // sequence pattern.
        if (FormatName() == "image2") av::util.av_dict_set(&options, "update", "1", 0);
        const int ret = av::format.avformat_write_header(FOutput.get(), &options);
        // The call leaves the options it did not use in the dictionary. Taking ownership before
        // the check frees them even when the check throws.
        const TDictionaryPtr leftover(options);
        Check(ret, "write header");
    }

    void WriteSubtitleCues() {
        if (!FSubtitle) return;
        const char* cues[] = {"one", "two"};
        const bool movText = FSubtitle->Stream->codecpar->codec_id == AV_CODEC_ID_MOV_TEXT;
        for (int i = 0; i < 2; ++i) {
            const size_t len = std::strlen(cues[i]);
            const size_t prefix = movText ? 2 : 0;
            TPacketPtr pkt(av::codec.av_packet_alloc());
            if (!pkt) Fail(FPath, "packet", AVERROR(ENOMEM));
            Check(av::codec.av_new_packet(pkt.get(), static_cast<int>(len + prefix)), "packet");
            if (movText) {
                // A mov_text packet starts with the text length as 16 bits, high byte first: "one"
                // is stored as 0, 3 and then its letters.
                pkt->data[0] = static_cast<uint8_t>(len >> 8);
                pkt->data[1] = static_cast<uint8_t>(len);
            }
            std::memcpy(pkt->data + prefix, cues[i], len);
            // The cues start at 0 and 500 ms. They are rescaled because the header may have
            // changed the time base asked for in AddSubtitle.
            const int64_t start = av::util.av_rescale_q(i * 500, {1, 1000}, FSubtitle->Stream->time_base);
            pkt->pts = pkt->dts = start;
            pkt->duration = av::util.av_rescale_q(500, {1, 1000}, FSubtitle->Stream->time_base);
            pkt->stream_index = FSubtitle->Stream->index;
            pkt->flags |= AV_PKT_FLAG_KEY;
            Check(av::format.av_interleaved_write_frame(FOutput.get(), pkt.get()), "write subtitle");
        }
    }

    // Encodes one frame of whichever stream lags most, until every stream is drained.
    void EncodeInterleaved() {
        for (;;) {
            TOutStream* next = nullptr;
            for (auto& s : FStreams) {
                // This must precede the comparison: a subtitle record has no encoder to take a
                // time base from, and being marked flushed keeps it out.
                if (s->Flushed) continue;
                // Positions are compared as times across differing time bases. Video at 1 in 1/25
                // is at 40 ms and audio at 1024 in 1/44100 at about 23 ms, so audio goes next. On
                // a tie the stream added first wins.
                if (!next || av::util.av_compare_ts(s->NextPts, s->Encoder->time_base, next->NextPts,
                                                    next->Encoder->time_base) < 0)
                    next = s.get();
            }
            if (!next) return;
            if (next->NextPts >= next->EndPts) {
                // A null frame tells the encoder that input has ended; SendFrame then collects all
                // delayed packets, so one such call per stream is enough.
                SendFrame(*next, nullptr);
                next->Flushed = true;
            } else if (next == FVideo) {
                EncodeVideoFrame(*next);
            } else {
                EncodeAudioFrame(*next);
            }
        }
    }

    void EncodeVideoFrame(TOutStream& AStream) {
        AVCodecContext* enc = AStream.Encoder.get();
        TFramePtr rgb = NewVideoFrame(AV_PIX_FMT_RGB24);
        // With VideoStartFrame 10 and IndexOffset 100 the first picture shows index 110 while its
        // time stamp is 10.
        PaintFrameIndex(rgb.get(), static_cast<int>(AStream.NextPts) + FSpec.IndexOffset, FSpec.MovingTexture);
        TFramePtr frame;
        if (enc->pix_fmt == AV_PIX_FMT_RGB24) {
            frame = std::move(rgb);
        } else {
            frame = NewVideoFrame(enc->pix_fmt);
            // One converter serves all frames, since size and formats stay the same. It changes
            // only the pixel format, never the size.
            if (!FToEncoder) {
                FToEncoder.reset(av::sws.sws_getContext(enc->width, enc->height, AV_PIX_FMT_RGB24, enc->width,
                                                        enc->height, enc->pix_fmt, SWS_POINT, nullptr,
                                                        nullptr, nullptr));
                if (!FToEncoder) Fail(FPath, "scaler");
            }
            av::sws.sws_scale(FToEncoder.get(), rgb->data, rgb->linesize, 0, enc->height, frame->data,
                              frame->linesize);
        }
        frame->pts = AStream.NextPts++;
        SendFrame(AStream, frame.get());
    }

    // Format and size must be set before the buffer is requested, because they determine its
    // layout. Each picture gets a new frame, as the encoder may keep a reference to one already
    // sent.
    TFramePtr NewVideoFrame(AVPixelFormat AFormat) const {
        TFramePtr frame(av::util.av_frame_alloc());
        if (!frame) Fail(FPath, "frame", AVERROR(ENOMEM));
        frame->format = AFormat;
        frame->width = FSpec.Width;
        frame->height = FSpec.Height;
        Check(av::util.av_frame_get_buffer(frame.get(), 0), "frame buffer");
        return frame;
    }

    void EncodeAudioFrame(TOutStream& AStream) {
        AVCodecContext* enc = AStream.Encoder.get();
        const bool variable = enc->codec->capabilities &
                              (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
        // Encoders that take any number of samples, such as PCM, report a frame size of 0 and are
        // fed blocks of 1024.
        const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
        const int64_t remaining = AStream.EndPts - AStream.NextPts;
        // An encoder that insists on full frames gets its last one padded. For 44100 samples and
        // frame size 1024, 43 full frames leave 68 samples: a flexible encoder receives 68, a
        // strict one 1024 of which 956 are silence.
        const int count = variable || enc->frame_size == 0
                              ? static_cast<int>(std::min<int64_t>(frameSize, remaining))
                              : frameSize;
        TFramePtr frame(av::util.av_frame_alloc());
        if (!frame) Fail(FPath, "frame", AVERROR(ENOMEM));
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        frame->nb_samples = count;
        Check(av::util.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout), "channel layout");
        Check(av::util.av_frame_get_buffer(frame.get(), 0), "frame buffer");
        const int channels = enc->ch_layout.nb_channels;
        const int bytes = av::util.av_get_bytes_per_sample(enc->sample_fmt);
        const bool planar = av::util.av_sample_fmt_is_planar(enc->sample_fmt);
        for (int i = 0; i < count; ++i) {
            const int64_t n = AStream.NextPts + i;
            const double v = n < AStream.EndPts ? SampleValue(n, enc->sample_rate, AStream.ToneHz) : 0.0;
            for (int ch = 0; ch < channels; ++ch) {
                // Planar audio has one plane per channel, packed audio interleaves channels in
                // plane 0. For stereo S16, sample 3 of channel 1 is at byte 3 * 2 = 6 of plane 1,
                // or at byte (3 * 2 + 1) * 2 = 14 of the packed plane.
                uint8_t* dst = planar ? frame->extended_data[ch] + static_cast<ptrdiff_t>(i) * bytes
                                      : frame->extended_data[0] + static_cast<ptrdiff_t>(i * channels + ch) * bytes;
                StoreSample(dst, enc->sample_fmt, v);
            }
        }
        frame->pts = AStream.NextPts;
        // Padding counts too, so this can pass EndPts; the loop therefore tests with >= rather
        // than for equality.
        AStream.NextPts += count;
        SendFrame(AStream, frame.get());
    }

    // Takes every ready packet after each frame, so the encoder's output is empty when the next
    // frame is sent and it has no cause to refuse it.
    void SendFrame(TOutStream& AStream, AVFrame* AFrame) {
        Check(av::codec.avcodec_send_frame(AStream.Encoder.get(), AFrame), "encode");
        TPacketPtr pkt(av::codec.av_packet_alloc());
        if (!pkt) Fail(FPath, "packet", AVERROR(ENOMEM));
        for (;;) {
            const int ret = av::codec.avcodec_receive_packet(AStream.Encoder.get(), pkt.get());
            // EAGAIN means the encoder wants more input, and end of file follows the null frame.
            // Both are normal ends here.
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            Check(ret, "encode");
            // Video encoders leave the duration 0; mp4 would then drop the last frame.
            if (&AStream == FVideo && pkt->duration == 0) pkt->duration = 1;
            // The duration fix above counts in encoder ticks, so it has to come before this. In a
            // stream time base of 1/12800, frame 3 of a 1/25 encoder becomes 3 * 512 = 1536.
            av::codec.av_packet_rescale_ts(pkt.get(), AStream.Encoder->time_base, AStream.Stream->time_base);
            pkt->stream_index = AStream.Stream->index;
            // The call takes over the packet's data and leaves the packet blank, so the same one
            // can be filled again.
            Check(av::format.av_interleaved_write_frame(FOutput.get(), pkt.get()), "write packet");
        }
    }

    std::string FPath;
    const TMediaSpec& FSpec;
    TOutputFormatPtr FOutput;
    std::vector<std::unique_ptr<TOutStream>> FStreams;
    // Points into FStreams and tells video from audio in the encoding loop and in SendFrame; null
    // when there is no video.
    TOutStream* FVideo = nullptr;
    TOutStream* FSubtitle = nullptr;
    TSwsPtr FToEncoder;
};

} // namespace

void MakeMedia(const std::string& APath, const TMediaSpec& ASpec) {
    EnsureLibraries();
    // The temporary lives until the end of this statement, so ASpec stays valid throughout, and
    // its library objects are released even when Write throws.
    TMediaWriter(APath, ASpec).Write();
}

// Samples the middle of each cell, away from edges blurred by scaling or coding. For 64x48 those
// are rows 12 and 36 and columns 4, 12, up to 60. The result lies in 0..65535.
int ReadFrameIndex(const uint8_t* APlane, int ALineSize, int AWidth, int AHeight, int APixelStride,
                   int AChannel) {
    int index = 0;
    for (int r = 0; r < CellRows; ++r) {
        const int y = (2 * r + 1) * AHeight / (2 * CellRows);
        for (int c = 0; c < CellColumns; ++c) {
            const int x = (2 * c + 1) * AWidth / (2 * CellColumns);
            const uint8_t v = APlane[static_cast<ptrdiff_t>(y) * ALineSize + x * APixelStride + AChannel];
            // Cells are read from the top bit down: white in only the last two cells of the lower
            // row gives binary 11, index 3.
            index = index << 1 | (v >= 128 ? 1 : 0);
        }
    }
    return index;
}

std::string MakeEmptyFile(const std::string& APath) {
    // The unnamed stream closes at the end of the statement, so the file is already created, or
    // cut to zero length, when the path is returned.
    std::ofstream(APath, std::ios::binary | std::ios::trunc);
    return APath;
}

std::string MakeTextFile(const std::string& APath, const std::string& AText) {
    std::ofstream(APath, std::ios::binary | std::ios::trunc) << AText;
    return APath;
}

std::string MakeTruncatedCopy(const std::string& ASource, const std::string& APath, size_t AKeepBytes) {
    std::ifstream in(ASource, std::ios::binary);
    std::vector<char> bytes(AKeepBytes);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Writes only as many bytes as were read, so a source shorter than AKeepBytes is copied whole
    // without trailing zeros.
    std::ofstream(APath, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), in.gcount());
    return APath;
}

std::string AppendRandomBytes(const std::string& APath, size_t ABytes, uint32_t ASeed) {
    std::mt19937 random(ASeed);
    std::vector<char> bytes(ABytes);
    for (char& b : bytes) b = static_cast<char>(random() & 0xff);
    std::ofstream(APath, std::ios::binary | std::ios::app).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return APath;
}

} // namespace vexmo::test
