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
#include <cstdint>
#include <memory>
#include <string>

#include "components/FFBaseComponent.h"
// The exception the decoder and the joiner raise, for their users to catch.
#include "options/FFmpegException.h"
#include "preview/AVPicture.h"
#include "preview/Bitmap.h"
#include "runtime/FFLoader.h"
#include "runtime/LogLevel.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

namespace vexmo {

class TDecodableData;
struct TOptionDef;

/// What Decode(TDecodeType) decodes.
enum TDecodeType {
    dtBoth,   ///< the next picture or sound block, whichever comes first
    dtVideo,  ///< the next picture
    dtAudio   ///< the next sound block
};
/// What Decode(TDecodeType) gave.
enum TDecodeResult {
    drVideo,  ///< a picture: FrameInfo()
    drAudio,  ///< a sound block: WaveInfo()
    drError   ///< nothing: the end of the file or a failure (Eof(), LastErrMsg())
};

/// The file's description.  Times are µs unless the field says otherwise.
struct TFileStreamInfo {
    int64_t StartTime = AV_NOPTS_VALUE;  ///< format start time
    int64_t Duration = -1;               ///< the longest stream's; -1 when the file gives none
    int32_t BitRate = -1;                ///< bit/s of the file, 0 when not known
    int32_t Year = -1;   ///< numeric value of the "year" key, 0 when absent or not a number
    int32_t Track = -1;  ///< numeric value of the "track" key, likewise
    std::string Title;      ///< the "title" key, empty when absent
    std::string Author;     ///< the "author" key
    std::string Copyright;  ///< the "copyright" key
    std::string Comment;    ///< the "comment" key
    std::string Album;      ///< the "album" key
    std::string Genre;      ///< the "genre" key
};

/// A sound stream's description.  StartTime and Duration are in the stream's time base,
/// the "Scaled" values in µs (the no-timestamp value / -1 when the stream gives none).
struct TAudioStreamInfo {
    /// Language: the "language" key, empty when absent; CodecName: the codec's name (its
    /// long name with GetLongCodecName).
    ///@{
    std::string Language, CodecName;
    ///@}
    /// StartTime and Duration in the stream's time base, the Scaled values in µs.
    ///@{
    int64_t StartTime = AV_NOPTS_VALUE, StartTimeScaled = AV_NOPTS_VALUE;
    int64_t Duration = -1, DurationScaled = -1;
    ///@}
    int32_t BitRate = 0;     ///< bit/s, 0 when not known
    int32_t Channels = 0;    ///< channel count
    int32_t SampleRate = 0;  ///< Hz
    AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;  ///< the stream's sample format
};

/// A video stream's description; times as in TAudioStreamInfo.
struct TVideoStreamInfo {
    /// Language: the "language" key, empty when absent; CodecName: the codec's name (its
    /// long name with GetLongCodecName).
    ///@{
    std::string Language, CodecName;
    ///@}
    /// StartTime and Duration in the stream's time base, the Scaled values in µs.
    ///@{
    int64_t StartTime = AV_NOPTS_VALUE, StartTimeScaled = AV_NOPTS_VALUE;
    int64_t Duration = -1, DurationScaled = -1;
    ///@}
    int32_t BitRate = 0;  ///< bit/s, 0 when not known
    int32_t Height = 0;   ///< pixels
    int32_t Width = 0;    ///< pixels
    float SampleAspectRatio = 0;   ///< SAR as a number
    float DisplayAspectRatio = 0;  ///< DAR as a number
    AVRational SAR{0, 1};  ///< the pixels' aspect ratio (1:1 when the file gives none)
    AVRational DAR{0, 1};  ///< the picture's aspect ratio: Width*SAR : Height
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;  ///< the stream's pixel format
    AVRational FrameRate{0, 1};  ///< the guessed frame rate
};

/// A subtitle stream's description.
struct TSubtitleStreamInfo {
    /// Language: the "language" key, empty when absent; CodecName: the codec's name (its
    /// long name with GetLongCodecName).
    ///@{
    std::string Language, CodecName;
    ///@}
    int32_t SubFormat = -1;  ///< 0 bitmap subtitles, 1 text subtitles, -1 unknown
};

/// The current picture.
struct TFrameInfo {
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;  ///< after the filter chain
    int Width = 0;   ///< pixels
    int Height = 0;  ///< pixels
    bool IsKeyFrame = false;       ///< a key frame
    bool IsInterlaced = false;     ///< interlaced
    bool IsTopFieldFirst = false;  ///< the top field comes first
    AVPictureType PictureType = AV_PICTURE_TYPE_NONE;  ///< I, P, B, ...
    int64_t PTS = AV_NOPTS_VALUE;  ///< µs from the stream's start
    int64_t OriginalDTS = AV_NOPTS_VALUE;  ///< the packet's DTS, stream time base
    int64_t OriginalPTS = AV_NOPTS_VALUE;  ///< the frame's PTS, stream time base
    int32_t StreamIndex = -1;  ///< the video stream
    int64_t Position = -1;     ///< byte position of its packet, -1 when not known
    bool Ready = false;        ///< a picture has been decoded and not reset since
    TAVPicture Picture;  ///< planes into Buffer, packed without padding
    uint8_t* Buffer = nullptr;  ///< the packed picture; nullptr without PackedPicture
    int32_t Size = 0;  ///< capacity of Buffer
    AVFrame* Frame = nullptr;  ///< the decoded (or filtered) frame, until the next decode
};

/// The current audio block, in the desired format.
struct TWaveInfo {
    int32_t Channels = 0;    ///< the desired channel count
    int32_t SampleRate = 0;  ///< the desired sample rate, Hz
    AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;  ///< the desired (packed) format
    int32_t BytesPerSample = 0;  ///< bytes of one sample of one channel
    int32_t BytesPerSecond = 0;  ///< bytes of one second of all channels
    int64_t PTS = AV_NOPTS_VALUE;  ///< µs from the stream's start
    int64_t OriginalDTS = AV_NOPTS_VALUE;  ///< stream time base
    int64_t OriginalPTS = AV_NOPTS_VALUE;  ///< stream time base
    int32_t StreamIndex = -1;  ///< the sound stream
    bool Ready = false;        ///< a block has been decoded and not reset since
    uint8_t* Buffer = nullptr;  ///< the interleaved samples
    int32_t Size = 0;  ///< bytes of samples in Buffer
    int64_t Duration = 0;  ///< µs the block lasts
};

/// The decoder's file and its description; TDERevedor adds decoding.
class TCustomDecoder : public TFFBaseComponent {
public:
    /// A decoder without a file.
    explicit TCustomDecoder(TComponent* AOwner = nullptr);
    /// Closes the file; unloads no library.
    ~TCustomDecoder() override;
    std::string ClassName() const override { return "TCustomDecoder"; }

    /// Opens AFileName (closing the file before) with AOptions, an option string of the
    /// decoder's options ("-f FORMAT" forces the format, others are the libraries'
    /// opening options), and probes its streams; false with the reason in LastErrMsg.
    /// Raises FFmpegException ("Library avutil not loaded.") while the decoder's libraries
    /// are not loaded.
    bool LoadFile(const TPathFileName& AFileName, const std::string& AOptions = "");
    /// Closes the file (a context attached from outside is only let go).
    virtual void CloseFile();
    /// Opens the file again from its start with the options it was loaded with; a
    /// context attached from outside is left alone, a released file opens at its start
    /// when it is read next.
    bool Rewind();
    /// Closes the file, its demuxer and decoders, and keeps its description: the stream
    /// counts and descriptions, FileName, FormatName, FileInfoText and FileHandle (then a
    /// context that describes the file and reads nothing) answer as before.  The next
    /// decode or seek opens the file again, from its start.  False, the file staying open,
    /// for a context attached from outside and for an input that would not read the same
    /// again (one that cannot seek: a pipe, a FIFO, a device).
    bool ReleaseFile();
    /// True while the file is released (closed and described).
    bool FileReleased() const;
    /// The file can be read again from its start: one the decoder opened that can seek (or
    /// that its format opens by name itself).
    bool Rereadable() const;

    /// The decoder's library set.
    bool AVLibLoaded() const;
    /// LoadAVLib loads the set for the whole process (the decoder's destruction leaves it
    /// loaded); UnloadAVLib unloads it for everyone, but a decoder that has opened a file
    /// keeps using the libraries until it is destroyed (see TLibraryHold).
    ///@{
    bool LoadAVLib(const TPathFileName& APath);
    void UnloadAVLib();
    ///@}

    /// The open file's format context, nullptr without a file.
    AVFormatContext* FileHandle() const;
    /// Attaches a context opened elsewhere; the decoder describes it but never closes,
    /// reads or seeks it.
    virtual void SetFileHandle(AVFormatContext* AValue);

    /// Ends an opening or read in progress on another thread ("opening canceled"); the
    /// next LoadFile starts afresh.
    void CancelReads();

    /// The open file's name (URL), empty without a file.
    std::string FileName() const;
    /// Size in bytes; -1 when not known (a pipe, a device) or no file is loaded.
    int64_t FileSize() const;
    /// The name and long name of the file's format; empty without a file.
    ///@{
    std::string FormatName();
    std::string FormatLongName();
    ///@}
    /// The stream descriptions name their codec by its long name. On at first.
    ///@{
    bool GetLongCodecName() const;
    void SetGetLongCodecName(bool AValue);
    ///@}
    /// The numbers of streams, programs and sound, video and subtitle streams of the
    /// open file; -1 without a file.
    ///@{
    int StreamCount() const;
    int ProgramCount() const;
    int AudioStreamCount() const;
    int VideoStreamCount() const;
    int SubtitleStreamCount() const;
    ///@}
    /// The file's metadata text is UTF-8; off: Latin-1, converted to UTF-8. On at
    /// first.
    ///@{
    bool UTF8Metadata() const;
    void SetUTF8Metadata(bool AValue);
    ///@}
    /// The index of the first sound, video and subtitle stream; -1 when there is none.
    ///@{
    int FirstAudioStreamIndex() const;
    int FirstVideoStreamIndex() const;
    int FirstSubtitleStreamIndex() const;
    ///@}
    /// The reason of the last failed call.
    const std::string& LastErrMsg() const;
    /// The format forced by "-f" of the last LoadFile, empty when none.
    const std::string& ForceFormat() const;

    /// The open file's description; defaults when no file is open.
    TFileStreamInfo FileStreamInfo();
    /// A readable text of the file's format, duration, metadata, programs and streams;
    /// empty without a file.
    std::string FileInfoText();
    /// The descriptions of the first sound, video and subtitle stream (defaults when
    /// there is none).
    ///@{
    TAudioStreamInfo FirstAudioStreamInfo();
    TVideoStreamInfo FirstVideoStreamInfo();
    TSubtitleStreamInfo FirstSubtitleStreamInfo();
    ///@}
    /// The description of the stream of that index in the file; defaults, with the reason
    /// in LastErrMsg, when it is no stream of that type.
    ///@{
    TAudioStreamInfo AudioStreamInfos(int AIndex);
    TVideoStreamInfo VideoStreamInfos(int AIndex);
    TSubtitleStreamInfo SubtitleStreamInfos(int AIndex);
    ///@}
    /// Index = the program's index in the file; nullptr when there is none.
    const AVProgram* Programs(int AIndex);

    /// True when AStreamIndex is a stream of that type in the open file.
    ///@{
    bool IsAudioStream(int AStreamIndex);
    bool IsVideoStream(int AStreamIndex);
    bool IsSubtitleStream(int AStreamIndex);
    ///@}

    /// OnBeforeFindStreamInfo runs on the main thread. On at first.
    ///@{
    bool TriggerEventInMainThread() const;
    void SetTriggerEventInMainThread(bool AValue);
    ///@}
    /// Raised when a file opens, before its streams are probed (on the main thread while
    /// TriggerEventInMainThread is on, the opening thread waiting).
    TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;

    /// The decoder's option table: the common options, then "f" (force format).
    static const TOptionDef* OptionTable();
    /// The help routine of the decoder's options: "Main options:", "Advanced options:"
    /// and the decoding options of the libraries.
    static void ShowHelp(TObject* AOwner, const char* ATopic, const char* AParam);

protected:
    /// Recounts the streams and programs of FFileHandle and the file size.
    virtual void RefreshStreamInfo();
    /// The size in bytes of AContext's input: the file's for a regular file, -1 when
    /// not known (a pipe, a device).
    static int64_t SizeOfInput(AVFormatContext* AContext);
    /// Passes the scaler flags of the options to the picture converter.
    virtual void ApplyScalerFlags(int /*AFlags*/) {}

    /// Requires an open file: stores "file not loaded." (logged as a warning) otherwise.
    bool CheckFileLoaded();
    /// Requires a file the decoder opened itself: raises "file cannot be seeked, handle
    /// is readonly." for an attached context.  A released file is opened again.
    bool CheckOwnFile();
    /// Opens a released file again; false with the reason in LastErrMsg, the file staying
    /// released and described.
    virtual bool ReopenReleased();
    /// True when AStreamIndex is a stream of AType in the open file.
    bool IsStreamOfType(int AStreamIndex, AVMediaType AType);
    /// The stream when it exists and is of that type; else the reason goes to
    /// LastErrMsg ("stream index #%d is invalid.", "stream #%d is not audio stream.", ...).
    AVStream* StreamOfType(int AIndex, AVMediaType AType);
    /// Stores AMessage as LastErrMsg and logs it.
    void SetLastError(TLogLevel ALevel, const std::string& AMessage);
    /// A component line through the log worker.
    void Log(TLogLevel ALevel, const char* AFormat, ...) __attribute__((format(printf, 3, 4)));
    /// Notes now as the time of the last read, for the read time-out.
    void TouchLastRead();

    /// The file, its descriptions and the opening's state (private to the library).
    struct TFileState;
    std::unique_ptr<TFileState> FState;  ///< the decoder's own state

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

};

/// The decoder component: one file, decoded on the caller's thread.
class TDERevedor : public TCustomDecoder {
public:
    /// A decoder without a file: 2 channels, 44100 Hz, signed 16-bit sound, packed
    /// pictures.
    explicit TDERevedor(TComponent* AOwner = nullptr);
    ~TDERevedor() override;
    std::string ClassName() const override { return "TDERevedor"; }

    /// Closes the file and frees the decoding state.
    void CloseFile() override;
    /// Closes the file and its decoding state, then attaches AValue as
    /// TCustomDecoder::SetFileHandle does.
    void SetFileHandle(AVFormatContext* AValue) override;
    /// Frees the decoders, the picture filter and the resampler with their frames, keeping
    /// the file, its stream choice and its position; the next decode makes them again.  For
    /// a file whose reading is over: a long list of files then holds no decoding state for
    /// the files already read.
    void ReleaseDecoding();
    /// True while a decoder of the file is open.
    bool DecodingOpen() const;

    /// Next picture of that video stream (-1: the current or first video stream).
    bool Decode(int AStreamIndex);
    /// The next picture (TDecodeType::dtVideo), sound block (dtAudio) or either
    /// (dtBoth) of the current or first streams; drError at the end or on a failure.
    TDecodeResult Decode(TDecodeType AType);
    /// Seeks to the next key frame after the current picture and decodes it; false when
    /// there is none.
    bool DecodeNextKeyFrame(int AStreamIndex = -1);
    /// Seeks back and decodes the picture before the current one.
    bool DecodePreviousFrame(int AStreamIndex = -1);
    /// Seeks back and decodes the key frame before the current picture.
    bool DecodePreviousKeyFrame(int AStreamIndex = -1);
    /// APTS in µs from the file's start, or a byte position with sfByte.
    virtual bool Seek(int64_t APTS, TSeekFlags ASeekFlags = {});

    /// The current picture converted to RGB into ABitmap; on failure ABitmap gets the
    /// picture's size filled black and LastErrMsg the converter's text.
    bool CopyToBitmap(TBitmap& ABitmap);
    /// Converts the current picture; the converter's bitmap description, or nullptr.
    const TDIBInfo* GetBitmapPtr();
    /// The picture converter's bitmap, filled by GetBitmapPtr.
    TBitmap& Bitmap();
    /// The bits per pixel of the converted pictures (CopyToBitmap, GetBitmapPtr): 8,
    /// 15, 16, 24 or 32.
    ///@{
    int BitmapBitsPixel() const;
    void SetBitmapBitsPixel(int AValue);
    ///@}

    /// Next audio block of that stream (-1: the current or first audio stream).
    bool DecodeAudio(int AStreamIndex = -1);
    /// Copies up to ACount bytes of resampled audio, decoding blocks as needed.  Returns
    /// the bytes copied, -1 when decoding fails before any byte.
    int ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex = -1);

    /// True once the end of the file has been reached (EOF is a C macro).
    bool Eof() const;
    /// True once decoding stopped because the input itself failed, not at its end: the
    /// file shrank while it was read, or a stream's data does not decode (most of its first
    /// 32 MiB refused, as random data named like a media file is).  LastErrMsg names the
    /// file; every later decode fails the same way until another file is loaded.
    bool InputFailed() const;
    /// The current picture; valid until the next decode, seek or close.
    const TFrameInfo& FrameInfo() const;
    /// The current sound block; valid until the next decode, seek or close.
    const TWaveInfo& WaveInfo() const;
    /// Byte position of the I/O layer, -1 without a file.
    int64_t Position();
    /// A filter chain (the filter graph syntax) the pictures pass after decoding; empty
    /// (at first): none. Takes effect when the chain is next built.
    ///@{
    const std::string& VideoFilters() const;
    void SetVideoFilters(const std::string& AValue);
    ///@}
    /// With packed pictures (the default) each picture is copied into Buffer without
    /// padding.  Without, Buffer stays nullptr and the planes of Picture point into the
    /// decoded (or filtered) frame, valid until the next decode or seek: for a reader
    /// that copies every picture anyway, which saves a copy of each.
    ///@{
    bool PackedPicture() const;
    void SetPackedPicture(bool AValue);
    ///@}
    /// Threads of the filter chain; 0 (the default): the cores this process may use.
    /// Takes effect when the chain is next built.
    ///@{
    int VideoFilterThreads() const;
    void SetVideoFilterThreads(int AValue);
    ///@}
    /// With read-ahead, the decoding of pictures (Decode with a video stream) runs on a
    /// thread of its own a few pictures ahead, while the calling thread filters them and
    /// decodes the sound.  Seeking, closing and choosing other streams stop that thread;
    /// switching it off while a file is read drops what was read ahead.  Off by default.
    ///@{
    bool ReadAhead() const;
    void SetReadAhead(bool AValue);
    ///@}
    /// The stream seeks are measured in; -1: file time.
    ///@{
    int SeekIndex() const;
    void SetSeekIndex(int AValue);
    ///@}
    /// The guessed frame rate of the current video stream.
    AVRational FrameRate() const;
    /// The current video and sound stream, -1 before one is chosen.
    ///@{
    int VideoStreamIndex() const;
    int AudioStreamIndex() const;
    ///@}

    /// The channel count of the sound blocks; 2 at first.
    ///@{
    int DesireAudioChannels() const;
    void SetDesireAudioChannels(int AValue);
    ///@}
    /// The sample rate of the sound blocks in Hz; 44100 at first.
    ///@{
    int DesireAudioSampleRate() const;
    void SetDesireAudioSampleRate(int AValue);
    ///@}
    /// The sample format of the sound blocks, always a packed one; signed 16-bit at
    /// first.
    ///@{
    AVSampleFormat DesireAudioSampleFormat() const;
    /// Planar formats are taken as their packed form: blocks are always interleaved.
    void SetDesireAudioSampleFormat(AVSampleFormat AValue);
    ///@}
    /// The video and sound stream Decode and DecodeAudio take for -1; -1 (at first):
    /// the first of the file.
    ///@{
    int DesireVideoIndex() const;
    void SetDesireVideoIndex(int AValue);
    int DesireAudioIndex() const;
    void SetDesireAudioIndex(int AValue);
    ///@}

protected:
    /// Passes the scaler flags to the picture converter.
    void ApplyScalerFlags(int AFlags) override;
    /// Frees the resampler; the next block makes one again.
    virtual void CloseAudioResampler();
    /// A file that cannot be opened again fails the input: the reader learns that it was
    /// not read, rather than taking it for an empty one.
    bool ReopenReleased() override;

private:
    // Stream selection and decoder opening (DecoderStreams.cpp).
    bool SelectVideoStream(int AStreamIndex);
    bool SelectAudioStream(int AStreamIndex);
    bool CheckStream(int AIndex, AVMediaType AType);
    bool OpenVideoDecoder();
    bool OpenAudioDecoder();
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
    bool EndReached() const;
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


    // The decoders, the picture filter, the resampler and the current picture and sound
    // block (components/DecoderState.h).
    struct TDecodingState;
    std::unique_ptr<TDecodingState> FDecoding;
};

} // namespace vexmo
