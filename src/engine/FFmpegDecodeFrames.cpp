// The decoding stages of the frames path.  A run that needs a decoder ends at its start
// (PrepareInputStream) with CodingNotAvailableText, so these are reached only by a
// caller that skipped that check: each ends the run with the same text.
#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegDecode.h"

namespace vexmo {

namespace {

[[noreturn]] void DecodingNotAvailable(TCustomFFmpeg& E) { E.RaiseException(CodingNotAvailableText, llFatal); }

bool HasSubtitleCanvas(const TInputStream* AIst) { return AIst->sub2video.frame != nullptr; }

} // namespace

int DecodeAudio(TCustomFFmpeg& E, TInputStream*, const AVPacket*, bool&, bool&) { DecodingNotAvailable(E); }

int DecodeVideo(TCustomFFmpeg& E, TInputStream*, const AVPacket*, bool, bool&, int64_t&, bool&) {
    DecodingNotAvailable(E);
}

int DecodeSubtitlePacket(TCustomFFmpeg& E, TInputStream*, const AVPacket*, bool&, bool&) { DecodingNotAvailable(E); }

int CloseFilterInput(TCustomFFmpeg& E, TInputFilter*, int64_t) { DecodingNotAvailable(E); }

void Sub2VideoHeartbeat(TCustomFFmpeg& E, TInputFile* AFile, int64_t, AVRational) {
    // Only decoded subtitle streams have a canvas.
    for (int i = 0; i < AFile->nb_streams; ++i)
        if (HasSubtitleCanvas(AFile->streams[i])) DecodingNotAvailable(E);
}

int FixSubDurationHeartbeat(TCustomFFmpeg& E, TOutputStream* AOst, const AVPacket* APacket) {
    // Only a key video packet of a stream asked for heartbeats cuts held subtitles, and
    // only decoded subtitle streams hold any.
    if (!AOst->fix_sub_duration_heartbeat || !(APacket->flags & AV_PKT_FLAG_KEY)) return 0;
    TOutputFile* of = E.Foutput_files[AOst->file_index];
    for (int i = 0; i < of->nb_streams; ++i) {
        const TOutputStream* other = of->streams[i];
        if (other != AOst && other->ist && other->ist->decoding_needed && other->ist->fix_sub_duration)
            DecodingNotAvailable(E);
    }
    return 0;
}

} // namespace vexmo
