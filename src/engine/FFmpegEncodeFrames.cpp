// The encoding stages of the frames path.  A run that needs an encoder ends at its start
// (TranscodeInit) with CodingNotAvailableText, so these are reached only by a caller that
// skipped that check: each ends the run with the same text.
#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegDecode.h"
#include "engine/FFmpegEncode.h"
#include "engine/FFmpegOutputInit.h"

namespace vexmo {

namespace {

[[noreturn]] void EncodingNotAvailable(TCustomFFmpeg& E) { E.RaiseException(CodingNotAvailableText, llFatal); }

} // namespace

// The end of AOst in its output's encode sync queue.
void EndEncodeSyncQueueStream(TCustomFFmpeg& E, TOutputFile*, TOutputStream*) { EncodingNotAvailable(E); }

void DoVideoOut(TCustomFFmpeg& E, TOutputFile*, TOutputStream*, AVFrame*) { EncodingNotAvailable(E); }

void OutputAudioFrame(TCustomFFmpeg& E, TOutputFile*, TOutputStream*, AVFrame*) { EncodingNotAvailable(E); }

int QueueFrameForEncode(TCustomFFmpeg& E, TOutputFile*, TOutputStream*, AVFrame*) { EncodingNotAvailable(E); }

int PrepareEncoderParameters(TCustomFFmpeg& E, TOutputStream*, AVFrame*) { EncodingNotAvailable(E); }

} // namespace vexmo
