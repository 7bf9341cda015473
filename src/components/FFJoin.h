#pragma once
// The joiner component: several media files, each opened by its own decoder, presented
// to a transcoding task as one continuous input of raw pictures and raw PCM sound through
// the input format "ffjoin" (the input text is the joiner's decimal identity number).
// Every file is brought to one picture size and pixel format and to one channel count,
// sample rate and sample format; time stamps continue across the files.
//
// TCustomJoiner holds the behaviour, TVEDazode is the component.  The application thread
// adds, removes and resets files; the engine's demuxing thread reads packets.  While an
// "ffjoin" input is open the joiner is locked: files and desired formats cannot change,
// but Reset stops the reader (its reads then fail with "VEDazode has been reset.").
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/FFBaseComponent.h"
#include "components/FFDecode.h"
#include "components/JoinCopyCheck.h"
#include "components/JoinTrim.h"

namespace vexmo {

struct TJoinerReader;
struct TJoinedStreams;
struct TJoinerFormat;
class TJoinerCopy;
class TJoinerSound;

/// The joiner's behaviour; TVEDazode is the component.
class TCustomJoiner : public TFFBaseComponent {
public:
    /// An empty joiner with an identity of its own, known to "ffjoin" from now on.
    explicit TCustomJoiner(TComponent* AOwner = nullptr);
    /// Stops an open reader (its reads then fail) and closes every file.
    ~TCustomJoiner() override;
    std::string ClassName() const override { return "TCustomJoiner"; }

    /// Index of the new file, or -1 with the reason in LastErrMsg.
    int Add(const TPathFileName& AFileName, const std::string& AOptions = "");
    /// Drops every file and the desired formats; an open reader is stopped first.
    void Reset();
    /// Exchange swaps two files, Remove closes and drops one; both raise "VEDazode is
    /// locked." while an input is open on the joiner.
    ///@{
    void Exchange(int AIndex1, int AIndex2);
    void Remove(int AIndex);
    ///@}
    /// The index of the file that ADecoder reads, -1 when it is none of them.
    int IndexOf(const TDERevedor* ADecoder) const;
    /// Fills the desired formats from the files and sets up every decoder's filter and
    /// sound format; false with LastErrMsg when locked or empty.
    bool Prepare();
    /// The same for the file AIndex alone, the desired formats still unset chosen from the
    /// files up to it: for a check that tries each file as it is added.
    bool Prepare(int AIndex);

    /// The time-outs are handed to the files' decoders, those added before included;
    /// "VEDazode is locked." while an input is open.
    ///@{
    void SetReadTimeout(int32_t AValue) override;
    void SetWriteTimeout(int32_t AValue) override;
    ///@}

    /// The number of files.
    int FileCount() const;
    /// µs: the sum of the files' (trimmed) durations, the no-timestamp value when one is
    /// unknown.
    int64_t Duration();
    /// The part of file AIndex that the joined input takes (all of it by default).  False
    /// with the reason, naming the file, in LastErrMsg when the joiner is locked, the index
    /// is out of range or the file cannot give that part (JoinTrimRefusal).  When encoding,
    /// the cut is exact to the picture and the sample; when copying, the file starts at the
    /// key frame at or before the start.
    bool SetTrim(int AIndex, const TJoinTrim& ATrim);
    /// The part of file AIndex that the joined input takes; an empty trim (the whole file)
    /// for an index out of range.
    TJoinTrim Trim(int AIndex) const;
    /// µs of file AIndex in the joined input, its trim applied; the no-timestamp value when
    /// unknown.
    int64_t FileDuration(int AIndex);
    /// µs of ADecoder's current picture in its file's own time, as trims count it; the
    /// no-timestamp value when the picture tells none.
    static int64_t PictureTime(const TDERevedor& ADecoder);
    /// The reason of the last failed call.
    const std::string& LastErrMsg() const;
    /// Why the last open input ended before its files did (a file that shrank while it was
    /// read or whose data does not decode, memory that ran out), naming the file; empty
    /// when it ended at the end of its files.  The open input then reports its end, so a
    /// program that writes the joined input gets a readable output, and this tells it that
    /// the output is short.
    std::string ReadingError() const;
    /// The decoder of the file of that index, nullptr for no such file.
    TDERevedor* Files(int AIndex) const;
    /// The format context of the file of that index, nullptr for no such file.
    AVFormatContext* Handles(int AIndex) const;
    /// The number whose decimal text names this joiner as an "ffjoin" input.
    uint64_t Identity() const;
    /// True while an "ffjoin" input is open on the joiner.
    bool Locked() const;
    /// The index of the file the open input reads, -1 when none is read.
    int CurrentIndex() const;

    /// The joined pictures' width in pixels; 0 (at first): Prepare takes the first video
    /// file's.  The setters of the desired formats raise "VEDazode is locked." while an
    /// input is open.
    ///@{
    int DesireVideoWidth() const;
    void SetDesireVideoWidth(int AValue);
    ///@}
    /// The joined pictures' height in pixels; 0 (at first): Prepare takes the first video
    /// file's.
    ///@{
    int DesireVideoHeight() const;
    void SetDesireVideoHeight(int AValue);
    ///@}
    /// The joined pictures' pixel format; none (at first): Prepare takes the first video
    /// file's.
    ///@{
    AVPixelFormat DesireVideoFormat() const;
    void SetDesireVideoFormat(AVPixelFormat AValue);
    ///@}
    /// The joined sound's channel count; 0 (at first): Prepare takes the first sound
    /// file's.
    ///@{
    int DesireAudioChannels() const;
    void SetDesireAudioChannels(int AValue);
    ///@}
    /// The joined sound's sample rate in Hz; 0 (at first): Prepare takes the first sound
    /// file's.
    ///@{
    int DesireAudioSampleRate() const;
    void SetDesireAudioSampleRate(int AValue);
    ///@}
    /// The sound's samples: a format that CarriedSampleFormat keeps; others fail when the
    /// input opens.
    ///@{
    AVSampleFormat DesireAudioSampleFormat() const;
    void SetDesireAudioSampleFormat(AVSampleFormat AValue);
    ///@}
    /// The sample format the joined input carries sound of AFormat in: AFormat itself when
    /// it is interleaved or planar 16- or 32-bit (the formats of the PCM codecs), else its
    /// interleaved twin; none for no format.
    static AVSampleFormat CarriedSampleFormat(AVSampleFormat AFormat);
    /// The joined input has no sound.
    ///@{
    bool DisableAudio() const;
    void SetDisableAudio(bool AValue);
    ///@}
    /// The joined input has no pictures.
    ///@{
    bool DisableVideo() const;
    void SetDisableVideo(bool AValue);
    ///@}
    /// Copying: an input opened now hands over the files' own packets with the first
    /// file's codec parameters (to be copied, "-c copy", not decoded), and refuses to
    /// open when CheckCopy finds a difference.  The desired formats do not apply.
    ///@{
    bool StreamCopy() const;
    void SetStreamCopy(bool AValue);
    ///@}
    /// Compares every file with the first for copying.
    TCopyCheck CheckCopy() const;
    /// The joined input (encoding, not copying) carries a chapter per file, titled with its
    /// base name, from where the file starts in the joined time for its duration; none
    /// when a file's duration is unknown.
    ///@{
    bool Chapters() const;
    void SetChapters(bool AValue);
    ///@}
    /// Pictures keep their shape inside the joined size, the rest filled with PadColor;
    /// off: stretched to it.  On at first.
    ///@{
    bool KeepAspect() const;
    void SetKeepAspect(bool AValue);
    ///@}
    /// The colour around pictures that keep their shape, a name or 0xRRGGBB; "violet" at
    /// first.  Empty stores "violet"; a colour the library rejects raises FFmpegException.
    ///@{
    const std::string& PadColor() const;
    void SetPadColor(const std::string& AValue);
    ///@}

    /// The filter text that brings a picture of AWidth x AHeight in ASrcFormat to
    /// ADstWidth x ADstHeight in ADstFormat; empty when nothing needs to change.
    static std::string BuildVideoFilter(int AWidth, int AHeight, int ADstWidth, int ADstHeight,
                                        AVPixelFormat ASrcFormat, AVPixelFormat ADstFormat,
                                        bool AKeepAspect, const std::string& APadColor);

    /// Positions the open input at ATimestamp (µs of the joined time): 0 on success,
    /// a negative error code otherwise.
    int SeekJoined(int64_t ATimestamp, TSeekFlags AFlags = {});

private:
    friend struct TJoinerFormat;

    void CheckUnlocked() const;
    bool PrepareFiles();
    // Sets the desired formats still unset from the first of the first ACount files that
    // has pictures, and sound.
    void ChooseDesiredFormats(int ACount);
    // The file's picture filter and sound format for the desired formats.
    void PrepareFile(TDERevedor& ADecoder);
    void Log(TLogLevel ALevel, const char* AFormat, ...) __attribute__((format(printf, 3, 4)));
    // Detaches the open reader (under the link lock) and waits until its read is over.
    void StopReader();

    // Reading (JoinerTimeline.cpp).  Runs on the reading thread while the joiner is busy.
    void StartReading(const TJoinedStreams& AStreams);
    int ReadPacket(AVPacket* APacket);
    int NextPacket(AVPacket* APacket);
    void BeginClip(int AIndex, int64_t AStart);
    // Moves the current file's decoder to the key frame at or before its trimmed start.
    void SeekTrimStart();
    // Takes the next result of the current decoder: false when the clip needs nothing more.
    // 1: took a result of the decoder, 0: nothing to decode now, <0: error.
    int DecodeMore();
    int TakePicture(TDERevedor& ADecoder);
    void TakeSound(TDERevedor& ADecoder);
    int EmitPicture(AVPacket* APacket);
    int EmitBlack(AVPacket* APacket);
    int EmitSound(AVPacket* APacket, int64_t ALimitSample);
    void CopyPicture(const TFrameInfo& APicture, uint8_t* ADst);
    int EndClip();
    int64_t BlackLimit() const;
    int64_t SilenceLimitSample() const;
    void RestartAt(int AIndex, int64_t AClipStart, int64_t ATimestamp);
    int64_t SampleOf(int64_t ATime) const;
    int64_t TimeOf(int64_t ASample) const;
    int64_t PendingSamples() const;
    void ClearReadingState();
    // False, and the rest of the file left out with a warning, when ATime (joined µs)
    // lies too far past the file's length to be anything but damage.
    bool PlausibleTime(const TDERevedor& ADecoder, int64_t ATime);
    void SetReadingError(const std::string& AReason);
    // Ends the joined input early: records and logs the reason, returns the end.
    int FailReading(const std::string& AReason, bool ALogged);

    // The files, the desired formats and the reading state of the open input
    // (components/JoinerState.h).
    struct TJoinState;
    std::unique_ptr<TJoinState> FState;
};

/// The joiner component: files joined into one input of the input format "ffjoin".
class TVEDazode : public TCustomJoiner {
public:
    /// An empty joiner; see TCustomJoiner::TCustomJoiner.
    explicit TVEDazode(TComponent* AOwner = nullptr) : TCustomJoiner(AOwner) {}
    std::string ClassName() const override { return "TVEDazode"; }
};

/// Adds the "ffjoin" input format to the registry of the system's own formats; the
/// utility library's default item-name routine must be loaded ("Assertion failure"
/// otherwise).
void RegisterJoinerFormat();

} // namespace vexmo
