#pragma once
// The copying mode of the "ffjoin" input: the files' own packets, with the first file's
// codec parameters, on one timeline.  File k starts where file k-1 ended (the end of its
// longest stream); its time stamps are moved by one offset for all its streams, so the
// streams of a file stay in step, and a stream whose first packets would overlap the
// previous file's (the priming packets of compressed sound) is moved on to where that
// stream ended.  A file's last sound packet counts with the whole length it decodes to, so
// the next file's sound and pictures start after it together.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/DescribedFile.h"
#include "components/JoinCopyCheck.h"
#include "components/JoinTrim.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"

namespace vexmo {

// Bytes of FLAC's STREAMINFO block, the codec data of a FLAC stream.
inline constexpr int FlacInfoSize = 34;

// The streams of an opened file that a copy join carries: pictures (not cover art) and
// sound, in the file's order.
std::vector<int> CopiedStreams(const AVFormatContext* AFile);

// Adds to ACheck how the streams of the opened file AOther differ from those of AFirst.
void CompareCopiedFiles(const AVFormatContext* AFirst, const AVFormatContext* AOther, TCopyFileCheck& ACheck);

// Opens APath for copying its packets: nullptr with the reason in AError.
TInputFormatPtr OpenCopySource(const std::string& APath, std::string& AError);

// A file a copy check opened, kept open for the copy: as OpenCopySource opened it, with
// the packets the check read from it (to be read before the file's next ones); a
// trimmed file is positioned at the key frame its copy starts from.
struct TCheckedSource {
    std::string Path;
    std::unique_ptr<TLibraryHold> Hold;  // the libraries the file's objects need, while it is kept
    TInputFormatPtr File;
    std::vector<TPacketPtr> Read;
};

// CheckStreamCopy for a copy that follows at once: the first files that can be copied
// (two at most) stay open.  With ATaken they are handed over there; without, the check's
// memory keeps them for the next call with ATaken on the same files, which takes them.
TCopyCheck CheckToCopy(const std::vector<std::string>& APaths, const std::vector<std::string>& ANames,
                       const std::vector<TJoinTrim>& ATrims, std::vector<TCheckedSource>* ATaken = nullptr);

// After CheckToCopy without ATaken: APath as that check's opening described it, when the
// file is unchanged since (each description is taken once); nullptr otherwise.
std::unique_ptr<TDescribedFile> TakeCheckedDescription(const std::string& APath);

// µs of AFile's own time at which a copy of it from AFrom (µs after the file's start)
// begins: the key frame of its pictures at or before AFrom, or, without pictures, the
// sound packet there; AFile is left positioned to read from it.  The no-timestamp value
// when the file cannot be positioned there.
int64_t CopyStartOf(AVFormatContext* AFile, int64_t AFrom);

class TJoinerCopy {
public:
    TJoinerCopy() = default;
    // Checks the files, opens the first and adds the joined streams to AJoined: nullptr with
    // the reason in AError (the files' differences, or a file that no longer opens).  The
    // later files are opened one at a time as they are read.  ATrims, one per file, are the
    // parts copied: each from the key frame at or before its start, up to the packets that
    // begin before its end (with reordered pictures, also those decoded before it).
    static std::unique_ptr<TJoinerCopy> Open(AVFormatContext* AJoined, const std::vector<std::string>& APaths,
                                             const std::vector<std::string>& ANames,
                                             const std::vector<TJoinTrim>& ATrims, std::string& AError);

    // The next joined packet, AVERROR_EOF after the last file.
    int ReadPacket(AVPacket* APacket);
    // Index of the file being read.
    int CurrentFile() const { return FCurrent; }
    // The check the copy was opened after.
    const TCopyCheck& Check() const { return FCheck; }

private:
    struct TStreamTime {
        AVRational TimeBase{1, 1};    // of the joined stream: the first file's
        int64_t LastDts = AV_NOPTS_VALUE;
        int64_t End = AV_NOPTS_VALUE;  // end of the last packet handed out, joined
        int64_t Shift = 0;             // of the current file, in TimeBase
        bool Seen = false;             // a packet of the current file was handed out
        int64_t DefaultDuration = 0;   // for packets without a duration, in TimeBase
        bool Audio = false;
        int64_t LastStart = AV_NOPTS_VALUE;  // of the last packet handed out, joined
        int64_t LongestDuration = 0;         // of the packets handed out
    };

    // Makes file AIndex the one read (past the last: none); < 0 with FError when it
    // cannot be opened or no longer matches the first.
    int BeginFile(int AIndex);
    int OpenFile(int AIndex);
    // File AIndex as the check left it, when it kept it open; nullptr otherwise.
    TInputFormatPtr TakeSource(int AIndex);
    AVFormatContext* Current() const;
    // At the end of a file that another follows: its last sound packet keeps its whole
    // length, which the containers cannot cut short in the middle of a stream.
    void EndFile();
    // Moves APacket (of the current file's stream AStream, joined as AJoined) onto the
    // joined timeline.
    void Place(AVPacket* APacket, const AVStream* AStream, int AJoined);
    // False for a packet of the current file outside its trimmed part; the part's end
    // reached by every stream ends the file.
    bool InPart(const AVPacket* APacket, const AVStream* AStream, int AJoined);

    // The current file's next packet: first those the check read from it.
    int ReadFrame(AVFormatContext* AFile, AVPacket* APacket);

    std::vector<std::string> FPaths;
    std::vector<std::string> FNames;
    std::vector<TJoinTrim> FTrims;  // per file
    TCopyCheck FCheck;
    std::vector<TCheckedSource> FSources;  // the first files as the check left them, taken in turn
    TInputFormatPtr FFirst;  // open for the whole join: its streams are the joined ones
    TInputFormatPtr FFile;   // the later file being read
    std::vector<TPacketPtr> FReplay;  // the check's packets of the current file
    size_t FReplayed = 0;             // of them, handed out
    bool FPositioned = false;  // the current file is where the check left it (a trimmed one at its start)
    std::string FError;
    std::vector<int> FStreamMap;  // the current file's copied streams in joined order
    std::vector<TStreamTime> FTimes;           // per joined stream
    int FCurrent = 0;
    int64_t FFileStart = 0;  // µs of the joined time at which the current file begins
    int64_t FAnchor = 0;     // µs of the current file's own time that lands there
    int64_t FEnd = 0;        // µs: end of the longest stream so far
    int64_t FPartStart = INT64_MIN;  // µs of the current file's own time: first packet kept
    int64_t FPartEnd = INT64_MAX;    // µs of its own time: packets from here on are left out
    std::vector<bool> FPastEnd;      // per joined stream: the current file's part has ended
};

} // namespace vexmo
