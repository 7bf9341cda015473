// The input records: allocation is in FFmpegDemux.cpp; here their release and the
// attachment dumps.
#include <memory>
#include <string>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegDemux.h"
#include "engine/FFmpegDemuxThread.h"
#include "engine/ParseFlow.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

void FreeInputStream(TInputStream*& AStream) {
    if (!AStream) return;
    av::codec.avcodec_free_context(&AStream->dec_ctx);
    av::codec.avcodec_parameters_free(&AStream->par);
    av::util.av_frame_free(&AStream->decoded_frame);
    av::codec.av_packet_free(&AStream->pkt);
    av::util.av_dict_free(&AStream->decoder_opts);
    av::util.av_freep(&AStream->dts_buffer);
    av::util.av_freep(&AStream->filters);  // the filters belong to their graphs
    av::util.av_freep(&AStream->hwaccel_device);
    av::util.av_frame_free(&AStream->sub2video.frame);
    if (AStream->sub2video.sub_queue) {
        AVSubtitle sub;
        while (av::util.av_fifo_read(AStream->sub2video.sub_queue, &sub, 1) >= 0)
            av::codec.avsubtitle_free(&sub);
        av::util.av_fifo_freep2(&AStream->sub2video.sub_queue);
    }
    av::codec.avsubtitle_free(&AStream->prev_sub.subtitle);
    av::util.av_freep(&AStream);
}

// The last part of a name found in a file's tags: a tag like "../../.profile" or
// "/etc/x" must not choose where a file is written.  Empty when nothing usable is left.
std::string SafeBaseName(const std::string& ATagValue) {
    const size_t slash = ATagValue.find_last_of("/\\");
    std::string base = slash == std::string::npos ? ATagValue : ATagValue.substr(slash + 1);
    return base == "." || base == ".." ? std::string() : base;
}

} // namespace

void CloseInputFile(TInputFile*& AFile) {
    if (!AFile) return;
    TDemuxer* d = DemuxerOf(AFile);
    DemuxThreadStop(*d);
    std::destroy_at(&d->thread);
    for (int i = 0; i < AFile->nb_streams; ++i) FreeInputStream(AFile->streams[i]);
    av::util.av_freep(&AFile->streams);
    av::format.avformat_close_input(&AFile->ctx);
    av::util.av_freep(&AFile);
}

void DumpAttachment(TBaseFFmpeg& AEngine, TInputFile* AFile, AVStream* AStream, const char* AName) {
    const AVCodecParameters* par = AStream->codecpar;
    if (!par->extradata_size) {
        FFLogger().Log(&AEngine, llWarning, "No extradata to dump in stream #%d:%d.",
                       AEngine.Fnb_input_files - 1, AStream->index);
        return;
    }
    std::string name = AName ? AName : "";
    if (name.empty()) {
        const AVDictionaryEntry* e = av::util.av_dict_get(AStream->metadata, "filename", nullptr, 0);
        name = e ? SafeBaseName(e->value) : "";
    }
    if (name.empty()) {
        FFLogger().Log(&AEngine, llError, "No filename specified and no \"filename\" tag in stream #%d:%d.",
                       AFile->index, AStream->index);
        return;
    }
    if (!CheckOutputOverwrite(AEngine, name.c_str())) return;
    AEngine.FLastWrite = av::util.av_gettime_relative();
    AVIOContext* out = nullptr;
    if (av::format.avio_open2(&out, name.c_str(), AVIO_FLAG_WRITE, &AEngine.FWriteCallback, nullptr) < 0) {
        FFLogger().Log(&AEngine, llError, "Could not open file %s for writing.", name.c_str());
        return;
    }
    AEngine.FLastWrite = av::util.av_gettime_relative();
    av::format.avio_write(out, par->extradata, par->extradata_size);
    av::format.avio_flush(out);
    av::format.avio_closep(&out);
}

} // namespace vexmo
