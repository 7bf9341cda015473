// Stand-ins for the routines of EngineRun.h while no demuxing and muxing units provide
// them: a run ends at its start with a message that says so.  Every stand-in is a weak
// definition, so the real routine, where it exists, replaces it at link time.
#include "engine/BaseFFmpeg.h"
#include "engine/EngineRun.h"
#include "runtime/LibEntries.h"

namespace vexmo {

#define VX_PENDING_STAGE __attribute__((weak))

namespace {

int ReadingAndWritingNotAvailable(TBaseFFmpeg& AEngine) {
    AEngine.DoErrLog("Reading and writing media files is not available yet.", llError);
    return AVERROR(ENOSYS);
}

} // namespace

VX_PENDING_STAGE int InputFileGetPacket(TBaseFFmpeg& AEngine, TInputFile&, TPacketPtr&) {
    return ReadingAndWritingNotAvailable(AEngine);
}

VX_PENDING_STAGE int MuxerOpenOutput(TBaseFFmpeg& AEngine, TOutputFile&) {
    return ReadingAndWritingNotAvailable(AEngine);
}

VX_PENDING_STAGE void MuxerOutputPacket(TBaseFFmpeg&, TOutputFile&, AVPacket*, TOutputStream& AStream, bool AEof) {
    if (AEof) AStream.finished |= MUXER_FINISHED;
}

VX_PENDING_STAGE int MuxerStreamInit(TBaseFFmpeg& AEngine, TOutputFile&, TOutputStream&) {
    return ReadingAndWritingNotAvailable(AEngine);
}

VX_PENDING_STAGE int MuxerWriteTrailer(TBaseFFmpeg& AEngine, TOutputFile&) {
    return ReadingAndWritingNotAvailable(AEngine);
}

VX_PENDING_STAGE int64_t MuxerFileSize(const TOutputFile&) { return -1; }

} // namespace vexmo
