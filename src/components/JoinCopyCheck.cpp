// The rules of a copy join.  A decoder is set up once, from the first file's codec
// parameters, and then meets every later file's packets: so a later file must use the same
// codec with the same coding tools (profile), picture size and layout, and the same
// out-of-band codec data (for H.264 and HEVC the parameter sets the packets refer to).
// Sound must keep its rate, channels and sample format, which a player sets up once for
// the stream.  The time base and the frame rate may change: time stamps are rescaled.
#include "components/JoinCopyCheck.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "components/DescribedFile.h"
#include "components/JoinNames.h"
#include "components/JoinerCopy.h"
#include "engine/DisplayRotation.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "options/MediaText.h"

namespace vexmo {

namespace {

// Packets read at most while looking for the first picture of every video stream.
constexpr int KeyFrameSearchPackets = 500;
// Files a check made for a copy keeps open for it: the first, open for the whole copy,
// and the one read after it.
constexpr size_t KeptSources = 2;

std::string CodecName(AVCodecID AId) {
    const char* name = av::codec.avcodec_get_name(AId);
    return name ? name : "unknown";
}

std::string ProfileName(const AVCodecParameters* APar) {
    const char* name = av::codec.avcodec_profile_name(APar->codec_id, APar->profile);
    return name ? name : std::to_string(APar->profile);
}

std::string PixelFormatName(int AFormat) {
    const char* name = av::util.av_get_pix_fmt_name(static_cast<AVPixelFormat>(AFormat));
    return name ? name : "none";
}

std::string SampleFormatName(int AFormat) {
    const char* name = av::util.av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFormat));
    return name ? name : "none";
}

std::string LayoutName(const AVChannelLayout& ALayout) {
    char text[128] = {};
    if (av::util.av_channel_layout_describe(&ALayout, text, sizeof(text)) < 0) return "unknown layout";
    return text;
}

const char* FieldOrderName(AVFieldOrder AOrder) {
    switch (AOrder) {
    case AV_FIELD_PROGRESSIVE: return "progressive";
    case AV_FIELD_TT: return "interlaced, top field first";
    case AV_FIELD_BB: return "interlaced, bottom field first";
    case AV_FIELD_TB: return "interlaced, top field coded first, bottom shown first";
    case AV_FIELD_BT: return "interlaced, bottom field coded first, top shown first";
    default: return "of unknown field order";
    }
}

AVRational SampleAspect(const AVStream* AStream) {
    AVRational r = AStream->sample_aspect_ratio;
    if (r.num <= 0 || r.den <= 0) r = AStream->codecpar->sample_aspect_ratio;
    if (r.num <= 0 || r.den <= 0) r = {1, 1};
    av::util.av_reduce(&r.num, &r.den, r.num, r.den, 1 << 30);
    return r;
}

std::string RatioText(AVRational ARatio) { return std::to_string(ARatio.num) + ":" + std::to_string(ARatio.den); }

std::string RateText(AVRational ARate) {
    if (ARate.num <= 0 || ARate.den <= 0) return "an unknown rate";
    return FormatText("%.3g fps", static_cast<double>(ARate.num) / ARate.den);
}

bool SameExtradata(const AVCodecParameters* A, const AVCodecParameters* B) {
    return A->extradata_size == B->extradata_size &&
           (A->extradata_size == 0 || std::memcmp(A->extradata, B->extradata, static_cast<size_t>(A->extradata_size)) == 0);
}

std::string ShownTurn(const AVStream* AStream) {
    size_t size = 0;
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av::format.av_stream_get_side_data(AStream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    const std::string shown = ShownTurnText(matrix, size);
    return shown.empty() ? "upright" : shown;
}

std::string Differs(const char* AWhat, const std::string& AOther, const std::string& AFirst) {
    return std::string(AWhat) + " " + AOther + ", the first file " + AFirst;
}

void CompareVideo(const AVStream* AFirst, const AVStream* AOther, TCopyFileCheck& ACheck) {
    const AVCodecParameters* a = AFirst->codecpar;
    const AVCodecParameters* b = AOther->codecpar;
    auto& out = ACheck.Differences;
    if (a->codec_id != b->codec_id) {
        out.push_back(Differs("video", CodecName(b->codec_id), CodecName(a->codec_id)));
        return;
    }
    if (a->profile != b->profile) out.push_back(Differs("video profile", ProfileName(b), ProfileName(a)));
    if (a->width != b->width || a->height != b->height)
        out.push_back(Differs("video", FormatText("%dx%d", b->width, b->height), FormatText("%dx%d", a->width, a->height)));
    if (a->format != b->format) out.push_back(Differs("video pixel format", PixelFormatName(b->format), PixelFormatName(a->format)));
    const AVRational sarA = SampleAspect(AFirst), sarB = SampleAspect(AOther);
    if (av_cmp_q(sarA, sarB) != 0)
        out.push_back(Differs("video sample aspect ratio", RatioText(sarB), RatioText(sarA)));
    if (a->field_order != b->field_order)
        out.push_back(Differs("video", FieldOrderName(b->field_order), FieldOrderName(a->field_order)));
    // Players turn the whole joined stream as the first file's display matrix says.
    const std::string turnA = ShownTurn(AFirst), turnB = ShownTurn(AOther);
    if (turnA != turnB) out.push_back(Differs("video shown", turnB, turnA));
    if (!SameExtradata(a, b)) {
        if (a->codec_id == AV_CODEC_ID_H264)
            out.push_back("H.264 parameter sets differ from the first file's");
        else if (a->codec_id == AV_CODEC_ID_HEVC)
            out.push_back("HEVC parameter sets differ from the first file's");
        else
            out.push_back("video codec data differ from the first file's");
    }
    if (av_cmp_q(AFirst->avg_frame_rate, AOther->avg_frame_rate) != 0)
        ACheck.Notes.push_back("video " + RateText(AOther->avg_frame_rate) + ", the first file " +
                               RateText(AFirst->avg_frame_rate) + ": the rate changes at the join");
}

void CompareAudio(const AVStream* AFirst, const AVStream* AOther, TCopyFileCheck& ACheck) {
    const AVCodecParameters* a = AFirst->codecpar;
    const AVCodecParameters* b = AOther->codecpar;
    auto& out = ACheck.Differences;
    if (a->codec_id != b->codec_id) {
        out.push_back(Differs("sound", CodecName(b->codec_id), CodecName(a->codec_id)));
        return;
    }
    if (a->sample_rate != b->sample_rate)
        out.push_back(Differs("sound", FormatText("%d Hz", b->sample_rate), FormatText("%d Hz", a->sample_rate)));
    if (av::util.av_channel_layout_compare(&a->ch_layout, &b->ch_layout) != 0)
        out.push_back(Differs("sound", LayoutName(b->ch_layout), LayoutName(a->ch_layout)));
    if (a->format != b->format)
        out.push_back(Differs("sound sample format", SampleFormatName(b->format), SampleFormatName(a->format)));
    if (!SameExtradata(a, b)) out.push_back("sound codec data differ from the first file's");
    // Every FLAC frame carries its place counted from the start of its file, which
    // readers of a raw FLAC stream take as its time.
    if (b->codec_id == AV_CODEC_ID_FLAC)
        out.push_back("FLAC frames count their place from their own file's start: they cannot follow another file's");
}

std::string KindsText(const AVFormatContext* AFile, const std::vector<int>& AStreams) {
    std::string text;
    for (int index : AStreams) {
        if (!text.empty()) text += ", ";
        text += AFile->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "sound";
    }
    return text.empty() ? "none" : text;
}

int CountOf(const AVFormatContext* AFile, const std::vector<int>& AStreams, AVMediaType AType) {
    int n = 0;
    for (int index : AStreams) n += AFile->streams[index]->codecpar->codec_type == AType;
    return n;
}

// The same kinds of stream in the same order; false with the difference added.
bool CompareKinds(const AVFormatContext* AFirst, const std::vector<int>& AFirstStreams, const AVFormatContext* AOther,
                  const std::vector<int>& AOtherStreams, TCopyFileCheck& ACheck) {
    if (KindsText(AFirst, AFirstStreams) == KindsText(AOther, AOtherStreams)) return true;
    const int videoA = CountOf(AFirst, AFirstStreams, AVMEDIA_TYPE_VIDEO);
    const int videoB = CountOf(AOther, AOtherStreams, AVMEDIA_TYPE_VIDEO);
    const int audioA = CountOf(AFirst, AFirstStreams, AVMEDIA_TYPE_AUDIO);
    const int audioB = CountOf(AOther, AOtherStreams, AVMEDIA_TYPE_AUDIO);
    if (videoA > 0 && videoB == 0)
        ACheck.Differences.push_back("no pictures, the first file has pictures");
    else if (videoA == 0 && videoB > 0)
        ACheck.Differences.push_back("pictures, the first file has none");
    if (audioA > 0 && audioB == 0)
        ACheck.Differences.push_back("no sound, the first file has sound");
    else if (audioA == 0 && audioB > 0)
        ACheck.Differences.push_back("sound, the first file has none");
    if (ACheck.Differences.empty())
        ACheck.Differences.push_back("streams " + KindsText(AOther, AOtherStreams) + "; the first file " +
                                     KindsText(AFirst, AFirstStreams));
    return false;
}

// A picture stream whose first packet is no key frame cannot be decoded from its start.
// With ARead the packets read are kept there, in order, for the copy to begin with.
void CheckKeyFrames(AVFormatContext* AFile, const std::vector<int>& AStreams, TCopyFileCheck& ACheck,
                    std::vector<TPacketPtr>* ARead) {
    std::vector<int> pending;
    for (int index : AStreams)
        if (AFile->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) pending.push_back(index);
    TPacketPtr packet(av::codec.av_packet_alloc());
    if (!packet) return;
    for (int n = 0; n < KeyFrameSearchPackets && !pending.empty(); ++n) {
        if (av::format.av_read_frame(AFile, packet.get()) < 0) break;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (*it != packet->stream_index) continue;
            if (!(packet->flags & AV_PKT_FLAG_KEY)) {
                ACheck.Differences.push_back("does not start with a key frame");
                pending.clear();
            } else {
                pending.erase(it);
            }
            break;
        }
        if (ARead) {
            TPacketPtr read(av::codec.av_packet_alloc());
            if (!read) {
                ARead = nullptr;  // the copy reads the file from its start again
            } else {
                av::codec.av_packet_move_ref(read.get(), packet.get());
                ARead->push_back(std::move(read));
            }
        }
        av::codec.av_packet_unref(packet.get());
    }
}

// What a file's identity on disk is made of: a file replaced or written since its check
// is checked again.
struct TFileStamp {
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;
    timespec Modified{};
    bool operator==(const TFileStamp& A) const {
        return Path == A.Path && Device == A.Device && Inode == A.Inode && Size == A.Size &&
               Modified.tv_sec == A.Modified.tv_sec && Modified.tv_nsec == A.Modified.tv_nsec;
    }
};

// Every file stamped, or nothing when one cannot be (not a plain file: a pipe or an
// address reads differently each time and is never taken from the memo).
std::vector<TFileStamp> StampsOf(const std::vector<std::string>& APaths) {
    std::vector<TFileStamp> stamps;
    for (const std::string& path : APaths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
        stamps.push_back({path, st.st_dev, st.st_ino, st.st_size, st.st_mtim});
    }
    return stamps;
}

// The codec of a copied stream, what the output's check needs of the first file.
struct TCopiedCodec {
    AVCodecID Id;
    AVMediaType Type;
};

std::vector<TCopiedCodec> CopiedCodecs(const AVFormatContext* AFile) {
    std::vector<TCopiedCodec> codecs;
    for (int index : CopiedStreams(AFile))
        codecs.push_back({AFile->streams[index]->codecpar->codec_id, AFile->streams[index]->codecpar->codec_type});
    return codecs;
}

// The last check's verdict: a program checks its files and then joins them, and the join
// checks again before it writes; one slot is enough for that pair and keeps each file
// from being opened and probed twice.  The first file's codecs serve the output's check
// that follows.  A check made for the copy that follows keeps the first files it opened
// for that copy, which takes them.
struct TCheckMemo {
    std::mutex Lock;
    std::vector<TFileStamp> Stamps;
    std::vector<std::string> Names;
    std::vector<TJoinTrim> Trims;
    TCopyCheck Check;
    std::optional<std::vector<TCopiedCodec>> FirstCodecs;  // unset when it did not open
    std::vector<TCheckedSource> Sources;  // in the order of the files, the first ones only
    // Per file, for a check made before the files are added to a copying joiner: each
    // file as its opening described it, until the joiner takes it.
    std::vector<std::unique_ptr<TDescribedFile>> Described;
};

TCheckMemo& CheckMemo() {
    static TCheckMemo memo;
    return memo;
}

// The copied codecs of APath: from the last check when it began with this file, unchanged
// since, else opened; false with AError when it cannot be opened.
bool CodecsOf(const std::string& APath, std::vector<TCopiedCodec>& ACodecs, std::string& AError) {
    const std::vector<TFileStamp> stamp = StampsOf({APath});
    if (!stamp.empty()) {
        TCheckMemo& memo = CheckMemo();
        std::lock_guard<std::mutex> lock(memo.Lock);
        if (!memo.Stamps.empty() && memo.Stamps.front() == stamp.front() && memo.FirstCodecs) {
            ACodecs = *memo.FirstCodecs;
            return true;
        }
    }
    const TInputFormatPtr file = OpenCopySource(APath, AError);
    if (!file) return false;
    ACodecs = CopiedCodecs(file.get());
    return true;
}

// A trimmed file: whether it can give the part, and where its copy starts.
void CheckTrim(AVFormatContext* AFile, const TJoinTrim& ATrim, TCopyFileCheck& ACheck) {
    const std::string refusal = JoinTrimRefusal(ATrim, AFile->duration);
    if (!refusal.empty()) {
        ACheck.Differences.push_back(refusal);
        return;
    }
    if (ATrim.From <= 0) return;
    const int64_t start = CopyStartOf(AFile, ATrim.From);
    if (start == AV_NOPTS_VALUE) {
        ACheck.Differences.push_back("no key frame at or before its start " + MicrosecondsTimeText(ATrim.From) +
                                     " can be found: it cannot be cut without re-encoding");
        return;
    }
    ACheck.CopyFrom = start;
    const int64_t early = ATrim.From - start;
    ACheck.Notes.push_back(early > 0 ? "copied from the key frame at " + MicrosecondsTimeText(start) + ", " +
                                           FormatText("%.3f", early / 1e6) + " s before its start " +
                                           MicrosecondsTimeText(ATrim.From)
                                     : "copied from its start " + MicrosecondsTimeText(ATrim.From) + ", a key frame");
}

// Checks the files; with ASources the first AKeep files that can be copied stay open there
// for the copy, with ADescribed each file opened is described there as it opened.
TCopyCheck CheckFiles(const std::vector<std::string>& APaths, const std::vector<std::string>& ANames,
                      const std::vector<TJoinTrim>& ATrims, std::optional<std::vector<TCopiedCodec>>& AFirstCodecs,
                      std::vector<TCheckedSource>* ASources, std::vector<std::unique_ptr<TDescribedFile>>* ADescribed) {
    TCopyCheck check;
    TInputFormatPtr first;
    AVFormatContext* firstFile = nullptr;
    for (size_t i = 0; i < APaths.size(); ++i) {
        TCopyFileCheck file;
        file.Name = i < ANames.size() ? ANames[i] : APaths[i];
        std::string error;
        if (ReadOnlyOnce(APaths[i])) {
            file.Differences.push_back("a FIFO or pipe is read once: its packets cannot be checked for a copy");
            check.Files.push_back(std::move(file));
            if (!firstFile) break;
            continue;
        }
        TInputFormatPtr handle = OpenCopySource(APaths[i], error);
        if (ADescribed) {
            ADescribed->resize(APaths.size());
            if (handle) (*ADescribed)[i] = DescribeFile(handle.get());
        }
        if (!handle) {
            file.Differences.push_back("cannot be opened: " + WithoutNamePrefix(error, APaths[i]));
        } else {
            const bool keep = ASources && ASources->size() == i && i < KeptSources;
            std::vector<TPacketPtr> read;
            if (firstFile) CompareCopiedFiles(firstFile, handle.get(), file);
            if (CopiedStreams(handle.get()).empty()) file.Differences.push_back("has neither pictures nor sound");
            const TJoinTrim trim = i < ATrims.size() ? ATrims[i] : TJoinTrim{};
            if (file.Differences.empty() && trim.From <= 0)
                CheckKeyFrames(handle.get(), CopiedStreams(handle.get()), file, keep ? &read : nullptr);
            if (file.Differences.empty() && trim.Trimmed()) CheckTrim(handle.get(), trim, file);
            if (!firstFile) AFirstCodecs = CopiedCodecs(handle.get());
            if (keep && file.Differences.empty()) {
                TCheckedSource source;
                source.Path = APaths[i];
                source.Hold = std::make_unique<TLibraryHold>();
                source.Hold->Keep({avUtil, avCodec, avFormat});
                source.Read = std::move(read);
                source.File = std::move(handle);
                ASources->push_back(std::move(source));
                if (!firstFile) firstFile = ASources->back().File.get();
            } else if (!firstFile) {
                first = std::move(handle);
                firstFile = first.get();
            }
        }
        check.Files.push_back(std::move(file));
        if (!firstFile) break;  // nothing to compare the others with
    }
    return check;
}

} // namespace

void CompareCopiedFiles(const AVFormatContext* AFirst, const AVFormatContext* AOther, TCopyFileCheck& ACheck) {
    const std::vector<int> first = CopiedStreams(AFirst), other = CopiedStreams(AOther);
    if (!CompareKinds(AFirst, first, AOther, other, ACheck)) return;
    for (size_t i = 0; i < first.size(); ++i) {
        const AVStream* a = AFirst->streams[first[i]];
        const AVStream* b = AOther->streams[other[i]];
        if (a->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            CompareVideo(a, b, ACheck);
        else
            CompareAudio(a, b, ACheck);
    }
}

bool TCopyCheck::CanCopy() const {
    if (Files.empty()) return false;
    for (const TCopyFileCheck& file : Files)
        if (!file.CanCopy()) return false;
    return true;
}

std::string TCopyCheck::RefusalText() const {
    std::string text;
    for (const TCopyFileCheck& file : Files)
        for (const std::string& difference : file.Differences) text += file.Name + ": " + difference + "\n";
    return text;
}

std::string TCopyCheck::FirstRefusal() const {
    for (const TCopyFileCheck& file : Files)
        if (!file.Differences.empty()) return file.Name + ": " + file.Differences.front();
    return Files.empty() ? "no file to copy" : "";
}

namespace {

// The check of the files, from the memo when it has them unchanged.  With AKeepSources the
// first files opened stay open for the copy: handed to ATaken when it is given, else
// kept in the memo for the copy that follows.
TCopyCheck CheckAndRemember(const std::vector<std::string>& APaths, const std::vector<std::string>& ANames,
                            const std::vector<TJoinTrim>& ATrims, bool AKeepSources,
                            std::vector<TCheckedSource>* ATaken) {
    std::vector<TFileStamp> stamps = StampsOf(APaths);
    TCheckMemo& memo = CheckMemo();
    if (!stamps.empty()) {
        std::lock_guard<std::mutex> lock(memo.Lock);
        if (memo.Stamps == stamps && memo.Names == ANames && memo.Trims == ATrims) {
            if (ATaken) ATaken->swap(memo.Sources);
            return memo.Check;
        }
    }
    std::optional<std::vector<TCopiedCodec>> firstCodecs;
    std::vector<TCheckedSource> sources;
    std::vector<std::unique_ptr<TDescribedFile>> described;
    const bool keep = AKeepSources && !stamps.empty();
    TCopyCheck check = CheckFiles(APaths, ANames, ATrims, firstCodecs, keep ? &sources : nullptr,
                                  keep && !ATaken ? &described : nullptr);
    if (ATaken) ATaken->swap(sources);
    // A file written while it was checked is stamped anew next time and checked again.
    if (!stamps.empty() && StampsOf(APaths) == stamps) {
        std::vector<TCheckedSource> replaced;  // closed outside the lock
        std::vector<std::unique_ptr<TDescribedFile>> forgotten;
        std::lock_guard<std::mutex> lock(memo.Lock);
        memo.Stamps = std::move(stamps);
        memo.Names = ANames;
        memo.Trims = ATrims;
        memo.Check = check;
        memo.FirstCodecs = std::move(firstCodecs);
        replaced.swap(memo.Sources);
        memo.Sources = std::move(sources);
        forgotten.swap(memo.Described);
        memo.Described = std::move(described);
    }
    return check;
}

} // namespace

TCopyCheck CheckStreamCopy(const std::vector<std::string>& APaths, const std::vector<std::string>& ANames,
                           const std::vector<TJoinTrim>& ATrims) {
    return CheckAndRemember(APaths, ANames, ATrims, false, nullptr);
}

TCopyCheck CheckToCopy(const std::vector<std::string>& APaths, const std::vector<std::string>& ANames,
                       const std::vector<TJoinTrim>& ATrims, std::vector<TCheckedSource>* ATaken) {
    return CheckAndRemember(APaths, ANames, ATrims, true, ATaken);
}

std::unique_ptr<TDescribedFile> TakeCheckedDescription(const std::string& APath) {
    const std::vector<TFileStamp> stamp = StampsOf({APath});
    if (stamp.empty()) return nullptr;
    TCheckMemo& memo = CheckMemo();
    std::lock_guard<std::mutex> lock(memo.Lock);
    for (size_t i = 0; i < memo.Described.size() && i < memo.Stamps.size(); ++i)
        if (memo.Described[i] && memo.Stamps[i] == stamp.front()) return std::move(memo.Described[i]);
    return nullptr;
}

std::string CopyOutputRefusal(const std::string& AFirstPath, const std::string& AOutput) {
    const AVOutputFormat* format = av::format.av_guess_format(nullptr, AOutput.c_str(), nullptr);
    if (!format) return AOutput + ": no container is known for this name";
    std::string error;
    std::vector<TCopiedCodec> codecs;
    if (!CodecsOf(AFirstPath, codecs, error)) return error;
    for (const TCopiedCodec& codec : codecs) {
        // Negative: the container does not say; its muxer decides when it starts.
        if (av::format.avformat_query_codec(format, codec.Id, FF_COMPLIANCE_NORMAL) == 0)
            return AOutput + ": the " + format->name + " container cannot hold " + CodecName(codec.Id) +
                   (codec.Type == AVMEDIA_TYPE_VIDEO ? " video" : " sound");
    }
    return "";
}

} // namespace vexmo
