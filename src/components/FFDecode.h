#pragma once
// The decoder component: opens one media file (or attaches to a format context opened
// elsewhere), describes its format, programs and streams, and decodes it frame by frame
// on the caller's thread.  Video frames pass through an optional filter chain and end as
// a packed picture; audio frames are resampled to the desired channel count, sample rate
// and sample format and end as a packed sample block.
//
// TCustomDecoder holds the file and its descriptions; TDERevedor adds decoding, seeking,
// picture and audio output.  A decoder is used by one thread at a time.  Expected
// failures return false / drError / -1 and leave their text in LastErrMsg; misuse (seeking
// or decoding a context attached from outside) raises FFmpegException.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/DecoderReadAhead.h"
#include "components/FFBaseComponent.h"
#include "options/DefaultOptions.h"
// The exception the decoder and the joiner raise, for their users to catch.
#include "options/FFmpegException.h"
#include "options/OptionDef.h"
#include "preview/FormatConverter.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"
#include "runtime/LogLevel.h"

namespace vexmo {

class TLocalInput;
class TReadWake;

enum TDecodeType { dtBoth, dtVideo, dtAudio };
enum TDecodeResult { drVideo, drAudio, drError };

// Times are µs unless the field says otherwise.
struct TFileStreamInfo {
    int64_t StartTime = AV_NOPTS_VALUE;  // format start time
    int64_t Duration = -1;               // -1 when the file gives none
    int32_t BitRate = -1;
    int32_t Year = -1;   // numeric value of the "year" key, 0 when absent or not a number
    int32_t Track = -1;  // numeric value of the "track" key, likewise
    std::string Title, Author, Copyright, Comment, Album, Genre;
};

// StartTime and Duration are in the stream's time base, the "Scaled" values in µs
// (the no-timestamp value / -1 when the stream gives none).
struct TAudioStreamInfo {
    std::string Language, CodecName;
    int64_t StartTime = AV_NOPTS_VALUE, StartTimeScaled = AV_NOPTS_VALUE;
    int64_t Duration = -1, DurationScaled = -1;
    int32_t BitRate = 0, Channels = 0, SampleRate = 0;
    AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
};

struct TVideoStreamInfo {
    std::string Language, CodecName;
    int64_t StartTime = AV_NOPTS_VALUE, StartTimeScaled = AV_NOPTS_VALUE;
    int64_t Duration = -1, DurationScaled = -1;
    int32_t BitRate = 0, Height = 0, Width = 0;
    float SampleAspectRatio = 0, DisplayAspectRatio = 0;
    AVRational SAR{0, 1}, DAR{0, 1};
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    AVRational FrameRate{0, 1};  // the guessed frame rate
};

struct TSubtitleStreamInfo {
    std::string Language, CodecName;
    int32_t SubFormat = -1;  // 0 bitmap subtitles, 1 text subtitles, -1 unknown
};

// The current picture.
struct TFrameInfo {
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    int Width = 0, Height = 0;
    bool IsKeyFrame = false, IsInterlaced = false, IsTopFieldFirst = false;
    AVPictureType PictureType = AV_PICTURE_TYPE_NONE;
    int64_t PTS = AV_NOPTS_VALUE;  // µs from the stream's start
    int64_t OriginalDTS = AV_NOPTS_VALUE, OriginalPTS = AV_NOPTS_VALUE;  // stream time base
    int32_t StreamIndex = -1;
    int64_t Position = -1;
    bool Ready = false;
    TAVPicture Picture;  // planes into Buffer, packed without padding
    uint8_t* Buffer = nullptr;
    int32_t Size = 0;  // capacity of Buffer
    AVFrame* Frame = nullptr;
};

// The current audio block, in the desired format.
struct TWaveInfo {
    int32_t Channels = 0, SampleRate = 0;
    AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
    int32_t BytesPerSample = 0, BytesPerSecond = 0;
    int64_t PTS = AV_NOPTS_VALUE;  // µs from the stream's start
    int64_t OriginalDTS = AV_NOPTS_VALUE, OriginalPTS = AV_NOPTS_VALUE;  // stream time base
    int32_t StreamIndex = -1;
    bool Ready = false;
    uint8_t* Buffer = nullptr;
    int32_t Size = 0;  // bytes of samples in Buffer
    int64_t Duration = 0;
};

// The format of the last decoded audio frame and the resampler made for it.
struct TAudioParam {
    int32_t freq = 0, channels = 0;
    uint64_t channel_layout = 0;
    AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
    TSwrPtr swr_ctx;
    int32_t st_idx = -1;
};

// The decoder's option record: the common header and the forced format ("-f").
struct TDecoderOptions {
    TDefaultOptions header;
    char* ForceFormat;
};

class TCustomDecoder : public TFFBaseComponent {
public:
    explicit TCustomDecoder(TComponent* AOwner = nullptr);
    ~TCustomDecoder() override;
    std::string ClassName() const override { return "TCustomDecoder"; }

    bool LoadFile(const TPathFileName& AFileName, const std::string& AOptions = "");
    virtual void CloseFile();
    // Opens the file again from its start with the options it was loaded with; a
    // context attached from outside is left alone.
    bool Rewind();

    // The decoder's library set.
    bool AVLibLoaded() const;
    // LoadAVLib loads the set for the whole process (the decoder's destruction leaves it
    // loaded); UnloadAVLib unloads it for everyone, but a decoder that has opened a file
    // keeps using the libraries until it is destroyed (see TLibraryHold).
    bool LoadAVLib(const TPathFileName& APath);
    void UnloadAVLib();

    AVFormatContext* FileHandle() const { return FFileHandle; }
    // Attaches a context opened elsewhere; the decoder describes it but never closes,
    // reads or seeks it.
    virtual void SetFileHandle(AVFormatContext* AValue);

    // Ends an opening or read in progress on another thread ("opening canceled"); the
    // next LoadFile starts afresh.
    void CancelReads();

    std::string FileName() const;
    // Size in bytes; -1 when not known (a pipe, a device) or no file is loaded.
    int64_t FileSize() const { return FFileSize; }
    std::string FormatName();
    std::string FormatLongName();
    bool GetLongCodecName() const { return FGetLongCodecName; }
    void SetGetLongCodecName(bool AValue) { FGetLongCodecName = AValue; }
    int StreamCount() const { return FStreamCount; }
    int ProgramCount() const { return FProgramCount; }
    int AudioStreamCount() const { return FAudioStreamCount; }
    int VideoStreamCount() const { return FVideoStreamCount; }
    int SubtitleStreamCount() const { return FSubtitleStreamCount; }
    bool UTF8Metadata() const { return FUTF8Metadata; }
    void SetUTF8Metadata(bool AValue) { FUTF8Metadata = AValue; }
    int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
    int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
    int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    const std::string& ForceFormat() const { return FForceFormat; }

    TFileStreamInfo FileStreamInfo();
    std::string FileInfoText();
    TAudioStreamInfo FirstAudioStreamInfo() { return AudioStreamInfos(FFirstAudioStreamIndex); }
    TVideoStreamInfo FirstVideoStreamInfo() { return VideoStreamInfos(FFirstVideoStreamIndex); }
    TSubtitleStreamInfo FirstSubtitleStreamInfo() { return SubtitleStreamInfos(FFirstSubtitleStreamIndex); }
    // Index = the stream's index in the file.
    TAudioStreamInfo AudioStreamInfos(int AIndex);
    TVideoStreamInfo VideoStreamInfos(int AIndex);
    TSubtitleStreamInfo SubtitleStreamInfos(int AIndex);
    // Index = the program's index in the file; nullptr when there is none.
    const AVProgram* Programs(int AIndex);

    bool IsAudioStream(int AStreamIndex);
    bool IsVideoStream(int AStreamIndex);
    bool IsSubtitleStream(int AStreamIndex);

    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

    // The decoder's option table: the common options, then "f" (force format).
    static const TOptionDef* OptionTable();
    // The help routine of the decoder's options: "Main options:", "Advanced options:"
    // and the decoding options of the libraries.
    static void ShowHelp(TObject* AOwner, const char* ATopic, const char* AParam);

private:
    // The libraries the decoder's library objects need, held from the first file until
    // the decoder is gone; declared first so that it is released after every member.
    TLibraryHold FLibraryUse;

protected:
    virtual void RefreshStreamInfo();
    static int64_t SizeOfInput(AVFormatContext* AContext);
    virtual void ApplyScalerFlags(int /*AFlags*/) {}

    // Requires an open file: stores "file not loaded." (logged as a warning) otherwise.
    bool CheckFileLoaded();
    // Requires a file the decoder opened itself: raises "file cannot be seeked, handle
    // is readonly." for an attached context.
    bool CheckOwnFile();
    bool IsStreamOfType(int AStreamIndex, AVMediaType AType);
    // The stream when it exists and is of that type; else the reason goes to
    // LastErrMsg ("stream index #%d is invalid.", "stream #%d is not audio stream.", ...).
    AVStream* StreamOfType(int AIndex, AVMediaType AType);
    // Stores AMessage as LastErrMsg and logs it.
    void SetLastError(TLogLevel ALevel, const std::string& AMessage);
    // A component line through the log worker.
    void Log(TLogLevel ALevel, const char* AFormat, ...) __attribute__((format(printf, 3, 4)));
    void TouchLastRead();

    AVFormatContext* FFileHandle = nullptr;
    bool FOwnHandle = false;
    std::string FLastErrMsg;
    int64_t FFileSize = -1;
    int FStreamCount = -1;
    int FProgramCount = -1;
    int FAudioStreamCount = -1;
    int FVideoStreamCount = -1;
    int FSubtitleStreamCount = -1;
    int FFirstAudioStreamIndex = -1;
    int FFirstVideoStreamIndex = -1;
    int FFirstSubtitleStreamIndex = -1;
    bool FTriggerEventInMainThread = true;
    bool FGetLongCodecName = true;
    // Time of the last read (µs of the library's relative clock): 0 cancels the reads
    // in progress, the largest value disables the time-out.
    std::atomic<int64_t> FLastRead{INT64_MAX};
    // Why the interrupt callback ended an opening early.
    enum class TOpenStop { None, ByteLimit, TimeOut, Cancelled };
    // The context being opened (probing and stream analysis), null otherwise: its reads
    // are held to OpeningByteLimit().
    AVFormatContext* FOpening = nullptr;
    TOpenStop FOpenStop = TOpenStop::None;
    int64_t FOpenLimitHit = 0;  // the byte limit that stopped the opening
    std::atomic<bool> FCancelled{false};
    // Signalled by CancelReads: ends the waits of reads from a FIFO, pipe or device.
    std::unique_ptr<TReadWake> FReadWake;
    // The I/O of FFileHandle when it reads such a descriptor itself.
    std::unique_ptr<TLocalInput> FLocalInput;
    TDecoderOptions FOptions{};
    std::string FForceFormat;
    bool FUTF8Metadata = true;

private:
    // Holds the decoder's libraries for its library objects; raises "Library %s not
    // loaded." when one is missing.
    void UseLibraries();
    bool ParseOptions(const std::string& AOptions);
    void FreeOptions();
    const AVInputFormat* FindForcedFormat();
    bool OpenInput(const TPathFileName& AFileName, const AVInputFormat* AFormat);
    // The error text of an opening step that failed with ACode, naming the limit that
    // stopped it when one did.
    std::string OpeningErrorText(const TPathFileName& AFileName, int ACode) const;
    void RaiseBeforeFindStreamInfo();
    bool FindStreamInfo(const TPathFileName& AFileName);
    bool FoundDecodableStream(const TPathFileName& AFileName);
    int ScalerFlags() const;
    static int InterruptCallback(void* AOpaque);
    std::string MetadataText(const char* AValue) const;

    // Library log context that names the component (class "HostObject", owner this).
    TDefaultOptions FLogContext{};
};

class TDERevedor : public TCustomDecoder {
public:
    explicit TDERevedor(TComponent* AOwner = nullptr);
    ~TDERevedor() override;
    std::string ClassName() const override { return "TDERevedor"; }

    void CloseFile() override;
    void SetFileHandle(AVFormatContext* AValue) override;
    // Frees the decoders, the picture filter and the resampler with their frames, keeping
    // the file, its stream choice and its position; the next decode makes them again.  For
    // a file whose reading is over: a long list of files then holds no decoding state for
    // the files already read.
    void ReleaseDecoding();
    // True while a decoder of the file is open.
    bool DecodingOpen() const { return FVideoCodec || FAudioCodec; }

    // Next picture of that video stream (-1: the current or first video stream).
    bool Decode(int AStreamIndex);
    TDecodeResult Decode(TDecodeType AType);
    bool DecodeNextKeyFrame(int AStreamIndex = -1);
    bool DecodePreviousFrame(int AStreamIndex = -1);
    bool DecodePreviousKeyFrame(int AStreamIndex = -1);
    // APTS in µs from the file's start, or a byte position with sfByte.
    virtual bool Seek(int64_t APTS, TSeekFlags ASeekFlags = {});

    // The current picture converted to RGB into ABitmap; on failure ABitmap gets the
    // picture's size filled black and LastErrMsg the converter's text.
    bool CopyToBitmap(TBitmap& ABitmap);
    // Converts the current picture; the converter's bitmap description, or nullptr.
    const TDIBInfo* GetBitmapPtr();
    TBitmap& Bitmap() { return FFormatConv.Bitmap(); }
    int BitmapBitsPixel() const { return FFormatConv.BitsPixel(); }
    void SetBitmapBitsPixel(int AValue) { FFormatConv.SetBitsPixel(AValue); }

    // Next audio block of that stream (-1: the current or first audio stream).
    bool DecodeAudio(int AStreamIndex = -1);
    // Copies up to ACount bytes of resampled audio, decoding blocks as needed.  Returns
    // the bytes copied, -1 when decoding fails before any byte.
    int ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex = -1);

    // True once the end of the file has been reached (EOF is a C macro).
    bool Eof() const { return FEOF; }
    // True once decoding stopped because the input itself failed, not at its end: the
    // file shrank while it was read, or a stream's data does not decode (most of its first
    // 32 MiB refused, as random data named like a media file is).  LastErrMsg names the
    // file; every later decode fails the same way until another file is loaded.
    bool InputFailed() const { return !FInputFailure.empty(); }
    const TFrameInfo& FrameInfo() const { return FPicture; }
    const TWaveInfo& WaveInfo() const { return FWaveInfo; }
    // Byte position of the I/O layer, -1 without a file.
    int64_t Position();
    const std::string& VideoFilters() const { return Fvfilters; }
    void SetVideoFilters(const std::string& AValue) { Fvfilters = AValue; }
    // With packed pictures (the default) each picture is copied into Buffer without
    // padding.  Without, Buffer stays nullptr and the planes of Picture point into the
    // decoded (or filtered) frame, valid until the next decode or seek: for a reader
    // that copies every picture anyway, which saves a copy of each.
    bool PackedPicture() const { return FPackedPicture; }
    void SetPackedPicture(bool AValue) { FPackedPicture = AValue; }
    // Threads of the filter chain; 0 (the default): the cores this process may use.
    // Takes effect when the chain is next built.
    int VideoFilterThreads() const { return FVideoFilterThreads; }
    void SetVideoFilterThreads(int AValue) { FVideoFilterThreads = AValue < 0 ? 0 : AValue; }
    // With read-ahead, the decoding of pictures (Decode with a video stream) runs on a
    // thread of its own a few pictures ahead, while the calling thread filters them and
    // decodes the sound.  Seeking, closing and choosing other streams stop that thread;
    // switching it off while a file is read drops what was read ahead.  Off by default.
    bool ReadAhead() const { return FReadAheadEnabled; }
    void SetReadAhead(bool AValue);
    // The stream seeks are measured in; -1: file time.
    int SeekIndex() const { return FSeekIndex; }
    void SetSeekIndex(int AValue) { FSeekIndex = AValue; }
    AVRational FrameRate() const { return FFrameRate; }
    int VideoStreamIndex() const { return FVideoStreamIndex; }
    int AudioStreamIndex() const { return FAudioStreamIndex; }

    int DesireAudioChannels() const { return FDesireAudioChannels; }
    void SetDesireAudioChannels(int AValue);
    int DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
    void SetDesireAudioSampleRate(int AValue);
    AVSampleFormat DesireAudioSampleFormat() const { return FDesireAudioSampleFormat; }
    // Planar formats are taken as their packed form: blocks are always interleaved.
    void SetDesireAudioSampleFormat(AVSampleFormat AValue);
    int DesireVideoIndex() const { return FDesireVideoIndex; }
    void SetDesireVideoIndex(int AValue) { FDesireVideoIndex = AValue; }
    int DesireAudioIndex() const { return FDesireAudioIndex; }
    void SetDesireAudioIndex(int AValue) { FDesireAudioIndex = AValue; }

protected:
    void ApplyScalerFlags(int AFlags) override { FFormatConv.Setsws_flags(AFlags); }
    virtual void CloseAudioResampler();

private:
    // Stream selection and decoder opening (DecoderStreams.cpp).
    bool SelectVideoStream(int AStreamIndex);
    bool SelectAudioStream(int AStreamIndex);
    bool CheckStream(int AIndex, AVMediaType AType);
    bool OpenVideoDecoder();
    bool OpenAudioDecoder();
    bool OpenDecoder(int AStreamIndex, TCodecContextPtr& AContext);
    void CloseVideoDecoder();
    void CloseAudioDecoder();
    void ResetPictureState();
    void ResetAudioState();
    void ResetWaveFormat();

    // The read loop (DecoderFrames.cpp).
    TDecodeResult DecodeStreams(bool AVideo, bool AAudio);
    TDecodeResult DecodeReadAhead(bool AVideo, bool AAudio);
    void StopReadAhead();
    TDecodeResult EndOfStreams(bool AVideo, bool AAudio);
    // Ends decoding for a failure of the input; drError.
    TDecodeResult FailInput(const std::string& AReason);
    TDecodeResult FailUndecodable(const char* AKind, const TDecodableData& AData);
    // True, and the input failed, when the file is now smaller than when it was opened.
    bool ShrankWhileRead();
    bool EndReached() const { return FEOF && FEOFpkt; }
    int64_t StreamTimeToMicroseconds(int64_t ATimestamp, int AStreamIndex) const;

    // Video (DecoderVideo.cpp).
    // 1: a picture is ready, 0: the decoder needs input, AVERROR_EOF: drained, <0 error.
    int ReceivePicture();
    int SendVideoPacket(const AVPacket* APacket);
    int TakeFilteredPicture();
    bool ConfigureFilterGraph(const AVFrame* AFrame);
    void FreeFilterGraph();
    int FilterFrame(AVFrame* AFrame);
    void LogDecodedPicture(const AVFrame* AFrame);
    bool StorePicture(AVFrame* AFrame);
    int64_t PictureTimestamp(const AVFrame* AFrame) const;

    // Audio (DecoderAudio.cpp).
    // 1: a block is ready, 0: no block from this packet, <0 error (the input failed when
    // the stream's data does not decode).
    int DecodeAudioPacket(const AVPacket* APacket);
    int DrainAudio();
    // Converts every frame the audio decoder has ready into the block; false on failure.
    bool ReceiveAudioFrames(int& AOffset);
    bool FlushResampler(int& AOffset);
    bool ResampleFrame(const AVFrame* AFrame, int AOffset, int& ABytes);
    bool PrepareResampler(const AVFrame* AFrame, const AVChannelLayout& AInLayout);
    bool AppendAudio(int AOffset, const uint8_t* AData, int ABytes);
    void PublishBlock(int ASize, int64_t ADTS, int64_t APTS);
    bool FrameHasDesiredFormat(const AVFrame* AFrame, const AVChannelLayout& ALayout) const;

    // Seeking (DecoderSeek.cpp).
    bool SeekFile(int64_t APTS, TSeekFlags ASeekFlags);
    int SeekTo(int AStreamIndex, int64_t ATimestamp, int AFlags);
    int64_t FrameDuration() const;
    bool PreviousKeyFrameFailed();
    bool IsImage2();

    TCodecContextPtr FVideoCodec;
    int FVideoStreamIndex = -1;
    TFormatConverter FFormatConv;
    int FDesireVideoIndex = -1;
    TFramePtr FDecodedFrame;
    TFramePtr FFilteredFrame;
    bool FEOF = false;
    bool FEOFpkt = false;
    int FReadError = 0;
    std::string FInputFailure;
    TDecodableData FVideoData, FAudioData;
    bool FVideoFlushed = false;  // the empty packet went to the video decoder
    bool FAudioFlushed = false;
    TFrameInfo FPicture;
    TAvMemPtr<uint8_t> FPictureBuffer;
    int64_t FLastPTS = AV_NOPTS_VALUE;     // the previous picture's PTS
    int64_t FLastPTS2 = AV_NOPTS_VALUE;    // the one before it
    int64_t FLastVideoPktPTS = AV_NOPTS_VALUE;
    std::string Fvfilters;
    int FVideoFilterThreads = 0;
    bool FPackedPicture = true;
    std::string Flast_vfilters;
    AVFilterContext* Fbuffersink_ctx = nullptr;
    AVFilterContext* Fbuffersrc_ctx = nullptr;
    TFilterGraphPtr Ffilter_graph;
    bool FFilterFlushed = false;
    // The picture format the graph was built for: another one rebuilds it.
    int FFilterInWidth = 0, FFilterInHeight = 0, FFilterInFormat = AV_PIX_FMT_NONE;
    TPacketPtr FPacket;
    bool FReadAheadEnabled = false;
    std::unique_ptr<TDecodeReadAhead> FReadAhead;
    TWaveInfo FWaveInfo;
    int FDesireAudioChannels = 2;
    int FDesireAudioSampleRate = 44100;
    AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
    int FDesireAudioIndex = -1;
    TCodecContextPtr FAudioCodec;
    int FAudioStreamIndex = -1;
    int FAudioFailures = 0;  // packets refused in a row
    TFramePtr FAudioDecodedFrame;
    std::vector<uint8_t> FAudioBuffer;
    std::vector<uint8_t> FResampledBuffer;
    TAudioParam FAudioParam;
    int FRemainsAudioSize = 0;
    AVRational FFrameRate{0, 1};
    int FSeekIndex = -1;
};

} // namespace vexmo
