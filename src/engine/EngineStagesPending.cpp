// Stand-ins for the stages of EngineStages.h, used until the unit that provides a stage
// is part of the build: records are allocated and released here, and opening files,
// complex filter graphs and hardware devices end the task with a message that says they
// are not available yet.  Every stand-in is a weak definition, so the real stage, where
// it exists, replaces it at link time.
#include "engine/BaseFFmpeg.h"
#include "engine/EngineStages.h"
#include "options/CmdUtils.h"
#include "runtime/Assert.h"
#include "runtime/LibEntries.h"

namespace vexmo {

#define VX_PENDING_STAGE __attribute__((weak))

namespace {

void FreeInputStream(TInputStream*& AStream) {
    if (!AStream) return;
    av::codec.avcodec_free_context(&AStream->dec_ctx);
    av::codec.avcodec_parameters_free(&AStream->par);
    av::util.av_frame_free(&AStream->decoded_frame);
    av::codec.av_packet_free(&AStream->pkt);
    av::util.av_dict_free(&AStream->decoder_opts);
    av::util.av_freep(&AStream->dts_buffer);
    av::util.av_freep(&AStream->filters);
    av::util.av_freep(&AStream->hwaccel_device);
    av::util.av_frame_free(&AStream->sub2video.frame);
    if (AStream->sub2video.sub_queue) av::util.av_fifo_freep2(&AStream->sub2video.sub_queue);
    av::util.av_freep(&AStream);
}

} // namespace

VX_PENDING_STAGE int OpenInputFile(TBaseFFmpeg& AEngine, TFileOptions&, const char* AFileName) {
    AEngine.RaiseExceptionFmt(llError, "Opening input files is not available yet (input '%s').",
                              AFileName);
}

VX_PENDING_STAGE int OpenOutputFile(TBaseFFmpeg& AEngine, TFileOptions&, const char* AFileName) {
    AEngine.RaiseExceptionFmt(llError, "Opening output files is not available yet (output '%s').",
                              AFileName);
}

VX_PENDING_STAGE int InitComplexFilterGraph(TBaseFFmpeg& AEngine, TFilterGraph& AGraph) {
    AEngine.RaiseExceptionFmt(llError, "Complex filter graphs are not available yet ('%s').",
                              AGraph.graph_desc);
}

VX_PENDING_STAGE void CheckFilterOutputs(TBaseFFmpeg&) {
    // No graph can have been configured yet, so none has an unconnected output.
}

VX_PENDING_STAGE TInputFile* AppendInputFile(TBaseFFmpeg& AEngine) {
    TInputFile* file = AppendNewElement(AEngine.Finput_files, AEngine.Fnb_input_files);
    file->index = AEngine.Fnb_input_files - 1;
    return file;
}

VX_PENDING_STAGE void CloseInputFile(TInputFile*& AFile) {
    if (!AFile) return;
    for (int i = 0; i < AFile->nb_streams; ++i) FreeInputStream(AFile->streams[i]);
    av::util.av_freep(&AFile->streams);
    av::format.avformat_close_input(&AFile->ctx);
    av::util.av_freep(&AFile);
}

VX_PENDING_STAGE void CloseOutputFile(TOutputFile*& AFile) {
    // No output record is created before outputs can be opened.
    VX_ASSERT(!AFile);
}

VX_PENDING_STAGE THWDevice* FindHWDeviceByName(const char*) { return nullptr; }

VX_PENDING_STAGE int CreateHWDeviceFromSpec(const char* ASpec, THWDevice** ADevice) {
    if (ADevice) *ADevice = nullptr;
    ReportErrorFmt(nullptr, false, "Hardware devices are not available yet (\"%s\").", ASpec);
    return AVERROR(ENOSYS);
}

} // namespace vexmo
