// Handing packets to an output file, writing its header once every stream is ready, its
// SDP, its trailer, and creating and closing the file itself.
#include "engine/FFmpegMux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/BaseFFmpeg.h"
#include "engine/EngineRun.h"
#include "engine/FifoOutput.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "runtime/AVPtr.h"
#include "runtime/LogWorker.h"
#include "threads/SyncQueue.h"

namespace vexmo {

namespace {

// Takes an output from opening its file to closing it. MuxerOpenOutput opens the file,
// MuxerStreamInit marks streams ready, and MuxerCheckInit writes the header when the last one is.
// Packets pass through SubmitPacket and an optional bitstream filter to HandOverPacket, which
// holds them per stream until the muxing thread has its queue. The trailer is written only after
// that thread has stopped. The marks created_file and truncate_before_header carry what was found
// at opening to the header and closing steps.
constexpr int SdpBufferSize = 16384;

// The local path of an output that the file protocol writes, or false for any other.
bool LocalFilePath(const char* AUrl, std::string& APath) {
    const char* proto = av::format.avio_find_protocol_name(AUrl);
    if (!proto || std::strcmp(proto, "file") != 0) return false;
    // "out.mp4" and "file:out.mp4" both give "out.mp4". APath is left untouched when the result is
    // false.
    APath = std::strncmp(AUrl, "file:", 5) == 0 ? AUrl + 5 : AUrl;
    return true;
}

std::string ParentFolder(const std::string& APath) {
    const std::filesystem::path parent = std::filesystem::u8path(APath).parent_path();
    // A bare name such as "out.mp4" has an empty parent, which stands for the current folder.
    return parent.empty() ? std::string(".") : parent.string();
}

// ACtx is the address of a record's class_ field, from which the log class finds the record and
// its name. Callers leave out the line end, which is added here.
void LogLibrary(const AVClass* const* ACtx, int ALevel, const std::string& AText) { LogText(const_cast<const AVClass**>(ACtx), ALevel, AText + "\n"); }

// A null APacket means the end of the stream. AWhat is set to the step in progress, so that the
// caller can name it when the result is an error.
int SubmitPacket(TMuxer& AMux, AVPacket* APacket, TOutputStream& AStream, const char*& AWhat) {
    TMuxStream& ms = *MuxStreamOf(&AStream);
    if (!ms.bsf) {
        AWhat = "submitting a packet to the muxer";
        return HandOverPacket(AMux, APacket, AStream);
    }
    int ret = av::codec.av_bsf_send_packet(ms.bsf.get(), APacket);
    if (ret < 0) {
        AWhat = "submitting a packet for bitstream filtering";
        // A refused packet still belongs to the caller, so its data is released here. After a
        // successful send the filter owns the data and the emptied packet can be reused.
        if (APacket) av::codec.av_packet_unref(APacket);
        return ret;
    }
    // At the end of the stream there is no caller's packet to receive into, so the stream's own
    // one serves.
    AVPacket* out = APacket ? APacket : AStream.pkt.get();
    for (;;) {
        ret = av::codec.av_bsf_receive_packet(ms.bsf.get(), out);
        // The filter wants more input, which is the normal way out. One packet may yield none or
        // several: if it yields two, the loop runs three times, the last ending here.
        if (ret == AVERROR(EAGAIN)) return 0;
        if (ret == AVERROR_EOF) {
            AWhat = "submitting a packet to the muxer";
            // The end is passed on only after the filter has given up all it held back, so no
            // packet follows the end mark.
            return HandOverPacket(AMux, nullptr, AStream);
        }
        if (ret < 0) {
            AWhat = "applying bitstream filters to a packet";
            return ret;
        }
        AWhat = "submitting a packet to the muxer";
        ret = HandOverPacket(AMux, out, AStream);
        if (ret < 0) return ret;
    }
}

// The run's own message for a local output it could not prepare.
std::string PlacementError(const char* AUrl, int AError) {
    if (AError == AVERROR(EEXIST)) return FormatText("File '%s' already exists.", AUrl);
    return ErrorTextWithPrefix(AUrl, AError);
}

// The run's own message for a FIFO output whose reader did not come.
std::string FifoWaitError(const char* AUrl, int AError, int ATimeoutMs) {
    if (AError == AVERROR(ETIMEDOUT))
        return FormatText("%s: no reader opened the FIFO within %d s (the write time-out)", AUrl, ATimeoutMs / 1000);
    if (AError == AVERROR_EXIT) return FormatText("%s: stopped while waiting for a reader of the FIFO", AUrl);
    return ErrorTextWithPrefix(AUrl, AError);
}

// Whether a packet of any of the output's streams reached the muxer.
bool MuxedAnyPacket(const TMuxer& AMux) {
    for (int i = 0; i < AMux.nb_streams; ++i)
        if (std::atomic_ref<int>(AMux.streams[i]->packets_written).load() > 0) return true;
    return false;
}

} // namespace

int64_t GetIoSize(AVIOContext* AIo) {
    if (!AIo) return -1;
    // The file's size counts only what left the write buffer; the position counts what
    // is buffered too, but is behind the end after a seek back (a header rewritten).
    return std::max(av::format.avio_size(AIo), AvioTell(AIo));
}

int CheckOutputCanBeWritten(const char* AFileName) {
    if (!av::format.avio_find_protocol_name(AFileName)) return AVERROR_PROTOCOL_NOT_FOUND;
    std::string path;
    if (!LocalFilePath(AFileName, path)) return 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Tested before the access check, because a folder can be writable too and would otherwise
        // pass.
        if (S_ISDIR(st.st_mode)) return AVERROR(EISDIR);
        return ::access(path.c_str(), W_OK) == 0 ? 0 : AVERROR(errno);
    }
    // Only a missing file leads on to the folder check; other failures, such as a path that can't
    // be searched, are final.
    if (errno != ENOENT) return AVERROR(errno);
    const std::string folder = ParentFolder(path);
    if (::stat(folder.c_str(), &st) != 0) return AVERROR(errno);
    if (!S_ISDIR(st.st_mode)) return AVERROR(ENOTDIR);
    // Creating an entry needs both write and search permission on the folder.
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : AVERROR(errno);
}

int MuxerOpenOutput(TBaseFFmpeg& AEngine, TOutputFile& AFile) {
    TMuxer& mux = *MuxerOf(&AFile);
    AVFormatContext* oc = mux.fmt_ctx.get();
    if (!(oc->oformat->flags & AVFMT_NOFILE) && !oc->pb) {
        std::string path;
        if (LocalFilePath(AFile.url.get(), path)) {
            const int ret = mux.placement.Prepare(path, AEngine.Ffile_overwrite != 0);
            if (ret < 0) {
                AEngine.DoErrLog(PlacementError(AFile.url.get(), ret), llError);
                return ret;
            }
            // The muxer writes (and may read back, as mp4's faststart does) the file by
            // the context's name.
            if (mux.placement.Replacing()) {
                av::util.av_freep(&oc->url);
                oc->url = av::util.av_strdup(("file:" + mux.placement.WritePath()).c_str());
                if (!oc->url) return AVERROR(ENOMEM);
            }
        }
        // A FIFO's open waits for its reader here, where a stop and the write time-out
        // end the wait; the descriptor held meanwhile keeps the reader from seeing an end.
        TDescriptor fifoWriter;
        if (!path.empty() && IsFifo(path)) {
            const int waited = WaitForFifoReader(path, AEngine.FReadWake.Fd(), AEngine.FWriteTimeout, fifoWriter);
            if (waited < 0) {
                AEngine.DoErrLog(FifoWaitError(AFile.url.get(), waited, AEngine.FWriteTimeout), llError);
                return waited;
            }
        }
        AEngine.FLastWrite = av::util.av_gettime_relative();
        const int ret = av::format.avio_open2(&oc->pb, oc->url, AVIO_FLAG_WRITE, &oc->interrupt_callback,
                                              InOut(mux.muxer_opts));
        if (ret < 0) {
            mux.placement.Abandon(false);
            AEngine.DoErrLog(ErrorTextWithPrefix(AFile.url.get(), ret), llError);
            return ret;
        }
    }
    if ((oc->oformat->flags & AVFMT_NOSTREAMS) && AFile.nb_streams == 0) return MuxerCheckInit(mux);
    return 0;
}

void MuxerOutputPacket(TBaseFFmpeg& AEngine, TOutputFile& AFile, AVPacket* APacket, TOutputStream& AStream,
                       bool AEof) {
    TMuxer& mux = *MuxerOf(&AFile);
    // Kept in microseconds: a dts of 90000 in a 1/90000 time base gives 1000000. It is read before
    // submitting, because that may move the packet's contents away.
    if (!AEof && APacket && APacket->dts != AV_NOPTS_VALUE)
        AStream.last_mux_dts = av::util.av_rescale_q(APacket->dts, APacket->time_base, AV_TIME_BASE_Q);
    const char* what = "submitting a packet to the muxer";
    const int ret = SubmitPacket(mux, AEof ? nullptr : APacket, AStream, what);
    if (ret >= 0) return;
    const std::string text = FormatText("Error %s", what);
    LogLibrary(&AStream.class_, AV_LOG_ERROR, text);
    // Without this setting the error is only logged and the caller goes on.
    if (AEngine.Fexit_on_error) AEngine.RaiseException(text, llError);
}

int HandOverPacket(TMuxer& AMux, AVPacket* APacket, TOutputStream& AStream) {
    if (AMux.thread_queue) return HandOverToMuxThread(AMux, AStream, APacket);
    const int ret = QueuePacket(*MuxStreamOf(&AStream), APacket);
    // QueuePacket leaves a packet it couldn't take with its data, so it is released here and the
    // caller gets back an empty one.
    if (ret < 0 && APacket) av::codec.av_packet_unref(APacket);
    return ret;
}

int QueuePacket(TMuxStream& AStream, AVPacket* APacket) {
    // The queue grows only when full. Its starting capacity must be above zero, since doubling
    // zero never makes room.
    if (!av::util.av_fifo_can_write(AStream.muxing_queue.get())) {
        const size_t cur = av::util.av_fifo_can_read(AStream.muxing_queue.get());
        const int64_t size = APacket ? APacket->size : 0;
        const bool over = AStream.muxing_queue_data_size + size > AStream.muxing_queue_data_threshold;
        // The packet count is limited only once the held data passes the threshold. With 8 packets
        // held below it, the capacity becomes 16; above it with a maximum of 12, it becomes 12,
        // and a full queue of 12 then gives ENOSPC. A negative maximum counts as 0.
        const size_t limit = over ? static_cast<size_t>(std::max(AStream.max_muxing_queue_size, 0)) : SIZE_MAX;
        const size_t new_size = std::min(2 * cur, limit);
        if (new_size <= cur) {
            LogText(&AStream.class_, AV_LOG_ERROR,
                    FormatText("Too many packets buffered for output stream %d:%d.\n", AStream.file_index,
                               AStream.index));
            return AVERROR(ENOSPC);
        }
        const int ret = av::util.av_fifo_grow2(AStream.muxing_queue.get(), new_size - cur);
        if (ret < 0) return ret;
    }
    AVPacket* held = nullptr;
    if (APacket) {
        // The packet may wait long after the caller's buffer is gone, so it needs data of its own.
        int ret = av::codec.av_packet_make_refcounted(APacket);
        if (ret < 0) return ret;
        held = av::codec.av_packet_alloc();
        if (!held) return AVERROR(ENOMEM);
        av::codec.av_packet_move_ref(held, APacket);
        AStream.muxing_queue_data_size += held->size;
    }
    // The queue stores the pointer and with it the ownership of the packet; a null entry marks the
    // end of the stream. Room was made above.
    return av::util.av_fifo_write(AStream.muxing_queue.get(), &held, 1);
}

int InitBitstreamFilter(TMuxStream& AStream) {
    AVBSFContext* bsf = AStream.bsf.get();
    if (!bsf) return 0;
    AVStream* st = AStream.st;
    // The filter needs its input parameters and time base before av_bsf_init, which works out the
    // output side from them.
    int ret = av::codec.avcodec_parameters_copy(bsf->par_in, st->codecpar);
    if (ret < 0) return ret;
    bsf->time_base_in = st->time_base;
    ret = av::codec.av_bsf_init(bsf);
    if (ret < 0) {
        LogLibrary(&AStream.class_, AV_LOG_ERROR,
                   FormatText("Error initializing bitstream filter: %s", bsf->filter->name));
        return ret;
    }
    // The header is written from the stream, so it must describe what leaves the filter, not what
    // enters it.
    ret = av::codec.avcodec_parameters_copy(st->codecpar, bsf->par_out);
    if (ret < 0) return ret;
    st->time_base = bsf->time_base_out;
    return 0;
}

int MuxerStreamInit(TBaseFFmpeg&, TOutputFile& AFile, TOutputStream& AStream) {
    TMuxer& mux = *MuxerOf(&AFile);
    TMuxStream& ms = *MuxStreamOf(&AStream);
    // A negative index means that the stream takes no part in the sync queue.
    if (mux.mux_sync_queue && AStream.sq_idx_mux >= 0)
        SyncQueueSetTb(mux.mux_sync_queue.get(), AStream.sq_idx_mux, AStream.mux_timebase);
    const int ret = InitBitstreamFilter(ms);
    if (ret < 0) return ret;
    // Set only after the filter is ready, because the next call may write the header at once if
    // this was the last stream.
    AStream.initialized = 1;
    return MuxerCheckInit(mux);
}

int MuxerCheckInit(TMuxer& AMux) {
    TBaseFFmpeg& engine = *AMux.engine;
    for (int i = 0; i < AMux.nb_streams; ++i)
        if (!AMux.streams[i]->initialized) return 0;

    engine.FLastWrite = av::util.av_gettime_relative();
    int ret = av::format.avformat_write_header(AMux.fmt_ctx.get(), InOut(AMux.muxer_opts));
    if (ret < 0) {
        LogLibrary(&AMux.class_, AV_LOG_ERROR,
                   FormatText("Could not write header (incorrect codec parameters ?): %s", ErrorText(ret).c_str()));
        return ret;
    }
    AMux.header_written = 1;
    av::format.av_dump_format(AMux.fmt_ctx.get(), AMux.index, AMux.url.get(), 1);
    ++engine.Fnb_output_dumped;

    if (engine.Fsdp_filename || engine.Fwant_sdp) {
        ret = WriteSdp(engine);
        if (ret < 0) {
            FFLogger().Log(&engine, llError, "Error writing the SDP.");
            return ret;
        }
        if (ret == 1) {
            for (int i = 0; i < engine.Fnb_output_files; ++i) {
                ret = MuxThreadStart(*MuxerOf(engine.Foutput_files[i]));
                if (ret < 0) return ret;
            }
        }
        return 0;
    }
    return MuxThreadStart(AMux);
}

int WriteSdp(TBaseFFmpeg& AEngine) {
    std::vector<AVFormatContext*> contexts;
    for (int i = 0; i < AEngine.Fnb_output_files; ++i) {
        TMuxer* mux = MuxerOf(AEngine.Foutput_files[i]);
        // Any output without a header holds the SDP back, even one that isn't rtp and won't be
        // listed in it.
        if (!mux->header_written) return 0;
        if (std::strcmp(mux->fmt_ctx->oformat->name, "rtp") == 0) contexts.push_back(mux->fmt_ctx.get());
    }
    if (contexts.empty()) {
        FFLogger().Log(&AEngine, llError, "No output streams in the SDP.");
        return AVERROR(EINVAL);
    }
    std::string sdp(SdpBufferSize, '\0');
    int ret = av::format.av_sdp_create(contexts.data(), static_cast<int>(contexts.size()), sdp.data(), SdpBufferSize);
    if (ret < 0) return ret;
    // Cuts the zero padding of the buffer, so only the text is logged or written.
    sdp.resize(std::strlen(sdp.c_str()));
    if (!AEngine.Fsdp_filename) {
        FFLogger().Log(&AEngine, llInfo, "SDP:\r\n" + sdp);
        return 1;
    }
    TIOContextPtr io;
    ret = av::format.avio_open2(InOut(io), AEngine.Fsdp_filename, AVIO_FLAG_WRITE, &AEngine.FWriteCallback, nullptr);
    if (ret < 0) {
        FFLogger().Log(&AEngine, llError, "Failed to open sdp file \"%s\"", AEngine.Fsdp_filename);
        return ret;
    }
    AEngine.FLastWrite = av::util.av_gettime_relative();
    av::format.avio_write(io.get(), reinterpret_cast<const unsigned char*>(sdp.data()), static_cast<int>(sdp.size()));
    io.reset();
    // Also sets the name to null, so the file isn't written again.
    av::util.av_freep(&AEngine.Fsdp_filename);
    return 1;
}

int MuxerWriteTrailer(TBaseFFmpeg& AEngine, TOutputFile& AFile, bool AComplete) {
    TMuxer& mux = *MuxerOf(&AFile);
    AVFormatContext* oc = mux.fmt_ctx.get();
    if (!mux.thread_queue) {
        LogLibrary(&mux.class_, AV_LOG_ERROR,
                   "Nothing was written into output file, because at least one of its streams received no "
                   "packets.");
        return AVERROR(EINVAL);
    }
    // A packet the muxing thread failed to write fails the output; the trailer is still
    // written so that a file of its own stays readable.  The size limit ends it normally.
    const int muxed = MuxThreadStop(mux);
    AEngine.FLastWrite = av::util.av_gettime_relative();
    // A failure to write or close is the end of the task, whose message names the file
    // and the reason: not logged here as well.
    int ret = av::format.av_write_trailer(oc);
    if (ret < 0) return ret;
    std::atomic_ref<int64_t>(mux.file_size_written).store(GetIoSize(oc->pb));
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        ret = av::format.avio_closep(&oc->pb);
        if (ret < 0) return ret;
    }
    if (muxed < 0 && muxed != AVERROR_EOF) return muxed;
    if (!AComplete) return 0;
    ret = mux.placement.Commit();
    if (ret < 0) LogLibrary(&mux.class_, AV_LOG_ERROR, ErrorTextWithPrefix(mux.url.get(), ret));
    return ret;
}

int MuxerCloseAfterFailure(TBaseFFmpeg& AEngine, TOutputFile& AFile) {
    const TMuxer& mux = *MuxerOf(&AFile);
    if (!mux.header_written || !mux.thread_queue) return 0;
    return MuxerWriteTrailer(AEngine, AFile, false);
}

int64_t MuxerFileSize(const TOutputFile& AFile) {
    // The cast is needed because MuxerOf and the atomic reference take non-const objects; nothing
    // is changed.
    TMuxer* mux = MuxerOf(const_cast<TOutputFile*>(&AFile));
    return std::atomic_ref<int64_t>(mux->file_size_written).load();
}

void CloseOutputIo(TMuxer& AMux) {
    AVFormatContext* oc = AMux.fmt_ctx.get();
    if (!oc || (oc->oformat->flags & AVFMT_NOFILE)) return;
    av::format.avio_closep(&oc->pb);
    // A run that did not complete the file: a new file beside an existing one goes, the
    // old one stays; a file the run created goes when it got no complete header (one
    // that failed half-way leaves bytes no parser can read) or no packet (a header alone
    // holds nothing to play).
    AMux.placement.Abandon(AMux.header_written != 0 && MuxedAnyPacket(AMux));
}

TMuxer::~TMuxer() {
    // The thread writes through the I/O context, so it has to be joined before that is closed.
    MuxThreadStop(*this);
    CloseOutputIo(*this);
}

void MuxerClose(TOutputFile*& AFile) {
    if (!AFile) return;
    // Destroying the record runs ~TMuxer, which does the stopping and closing.
    MuxerOf(AFile)->engine->Foutput_files.Reset(AFile->index);
    AFile = nullptr;
}

} // namespace vexmo
