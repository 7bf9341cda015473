#pragma once
// The state of one engine instance.
//
// Everything a single-process command-line converter keeps in globals lives here, so
// that any number of engines can be configured and run side by side: the global option
// values, the lists of input files, output files and filter graphs, run statistics, the
// interrupt callbacks of blocking I/O and the last error text.  The option table is part
// of the instance too, because its global entries point at this object's fields.
//
// The engine's units (option handlers, openers, the conversion thread) work on these
// fields directly; they are public for that reason.  Words that other threads read or
// write while a task runs are atomics.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine/EngineRecords.h"
#include "engine/LocalInput.h"
#include "options/LibraryLog.h"
#include "options/OptionDef.h"
#include "runtime/FFLoader.h"
#include "runtime/AVPtr.h"
#include "runtime/LogLevel.h"
#include "runtime/Object.h"

namespace vexmo {

// Entries of the engine's option table, without the terminator.
constexpr int EngineOptionCount = 185;

class TBaseFFmpeg : public TObject {
    // The libraries of the engine's library objects, held from construction until they
    // are all freed (declared first, so released after every other member).
    TLibraryHold FLibraryUse;

public:
    TBaseFFmpeg();
    ~TBaseFFmpeg() override;
    TBaseFFmpeg(const TBaseFFmpeg&) = delete;
    TBaseFFmpeg& operator=(const TBaseFFmpeg&) = delete;

    std::string ClassName() const override { return "TBaseFFmpeg"; }

    const std::string& LastErrMsg() const { return FLastErrMsg; }
    int64_t OutputDuration() const { return FOutputDuration; }
    // Bits per pixel of the hook bitmaps (8, 15, 16, 24 or 32).
    virtual int GetVideoHookBitsPixel() const = 0;
    virtual void SetVideoHookBitsPixel(int AValue) = 0;

    // Logs AErrMsg with this engine as sender and keeps it as LastErrMsg.
    void DoErrLog(const std::string& AErrMsg, TLogLevel ALogLevel = llError);
    // Keeps AMsg as LastErrMsg, logs it and raises FFmpegException with it.
    [[noreturn]] void RaiseException(const std::string& AMsg, TLogLevel ALogLevel = llFatal);
    [[noreturn]] void RaiseExceptionFmt(TLogLevel ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 3, 4)));
    // The same with a library log level (multiples of 8): with ALogCtx the message goes
    // to the library's log with that context, else to the log worker at the matching
    // TLogLevel.
    [[noreturn]] void RaiseAtLibraryLevel(const std::string& AMsg, void* ALogCtx,
                                          int ALibraryLevel);
    template <PolymorphicLogContext T>
    void RaiseAtLibraryLevel(const std::string&, T*, int) = delete;

    // Interrupt callbacks of blocking reads and writes; AOpaque is the engine.
    static int ReadInterruptCallback(void* AOpaque);
    static int WriteInterruptCallback(void* AOpaque);

    // The option table (FOptionDef points at its first entry).
    const TOptionDef* OptionTable() const { return FOptionDef; }

    // ---- run statistics and report state ----
    TFilePtr Fvstats_file;
    int64_t Fnb_frames_dup = 0;
    uint64_t Fdup_warning = 1000;
    int64_t Fnb_frames_drop = 0;
    int64_t Fdecode_error_stat[2] = {0, 0};
    int Fnb_output_dumped = 0;
    TIOContextPtr Fprogress_avio;
    std::string Fprogress_url;
    int64_t Fcopy_ts_first_pts = AV_NOPTS_VALUE;
    int64_t Flast_time = -1;
    int Ffirst_report = 1;
    int Fqp_histogram[52] = {};

    // ---- files, graphs and devices ----
    // Each list keeps its count field equal to its length.
    TRecordList<TInputFile> Finput_files{Fnb_input_files};  // each a TDemuxer
    int Fnb_input_files = 0;
    TRecordList<TOutputFile> Foutput_files{Fnb_output_files};  // each a TMuxer
    int Fnb_output_files = 0;
    TRecordList<TFilterGraph> Ffiltergraphs{Fnb_filtergraphs};
    int Fnb_filtergraphs = 0;
    TValueList<TEncStatsFile> Fenc_stats_files{Fnb_enc_stats_files};
    int Fnb_enc_stats_files = 0;
    TRecordList<THWDevice> Fhw_devices{Fnb_hw_devices};  // this engine's hardware devices
    int Fnb_hw_devices = 0;
    THWDevice* Ffilter_hw_device = nullptr;  // belongs to Fhw_devices

    // ---- global option values ----
    int Fwant_sdp = 1;
    char* Fvstats_filename = nullptr;
    char* Fsdp_filename = nullptr;
    float Faudio_drift_threshold = 0.1f;
    float Fdts_delta_threshold = 10;
    float Fdts_error_threshold = 3600 * 30;
    TVideoSyncMethod Fvideo_sync_method = VSYNC_AUTO;
    float Fframe_drop_threshold = 0;
    int Fdo_hex_dump = 0;
    int Fdo_pkt_dump = 0;
    int Fcopy_ts = 0;
    int Fstart_at_zero = 0;
    int Fcopy_tb = -1;
    int Fdebug_ts = 0;
    int Fexit_on_error = 0;
    int Fabort_on_flags = 0;
    int Fprint_stats = -1;
    int Fqp_hist = 0;
    char* Ffilter_nbthreads = nullptr;
    int Ffilter_complex_nbthreads = 0;
    // Threads of the codecs and filter chains whose number the task leaves open; 0: the
    // cores this process may use.  A component that runs several tasks at once sets it
    // before their start, so that they share the cores instead of each taking all of them.
    std::atomic<int> FAutoThreads{0};
    // The threads a codec or filter chain is given when the task leaves the number open
    // (at least 1).  The libraries' own "auto" would count the machine's processors,
    // blind to a control group's CPU limit.
    // What ends a wait of the engine's reads from local descriptors: a stop, the read
    // time-out and the read callback.
    TReadLimits ReadLimits();
    int AutoThreads() const;
    int Fvstats_version = 2;
    int Fauto_conversion_filters = 1;
    int64_t Fstats_period = 500000;
    int Ffile_overwrite = 0;
    int Fno_file_overwrite = 0;
    int Fdo_psnr = 0;
    int Fignore_unknown_streams = 0;
    int Fcopy_unknown_streams = 0;
    int Frecast_media = 0;

    // ---- option string and option table ----
    std::string FCmdOptions;
    std::unique_ptr<char[]> FCmdLineBuf;
    std::array<TOptionDef, EngineOptionCount + 1> FOptionDefs{};
    TOptionDef* FOptionDef = FOptionDefs.data();

    // ---- engine control ----
    int64_t FPreviewInterval = 100000;
    std::atomic<int> Frate_emu_on_the_fly{0};
    std::atomic<bool> FBroken{false};
    // A read that failed because the task was stopped (not an error of its input).
    bool StoppedRead(int AError) const;
    std::atomic<bool> FLooping{false};
    std::string FLastErrMsg;
    std::atomic<int> FReadTimeout{30000};
    std::atomic<int> FWriteTimeout{30000};
    std::atomic<int64_t> FLastRead{INT64_MAX};
    // A read was ended by the read timeout (an input that stopped giving data).
    std::atomic<bool> FReadTimedOut{false};
    std::atomic<int64_t> FLastWrite{INT64_MAX};
    AVIOInterruptCB FReadCallback{};
    // Signalled by a stop: ends the waits of the reads from local descriptors at once.
    TReadWake FReadWake;
    // The input being opened (format probe and stream analysis), null otherwise: the read
    // callback holds its reads to OpeningByteLimit and notes the limit it hit.
    std::atomic<AVFormatContext*> FOpeningInput{nullptr};
    std::atomic<int64_t> FOpeningLimitHit{0};
    AVIOInterruptCB FWriteCallback{};
    int64_t FInputDuration = -1;
    int64_t FOutputDuration = -1;

    // A demuxing thread queued a packet for the conversion thread or ended: wakes the
    // conversion thread when it waits for its inputs.  Any thread.
    virtual void InputQueued() = 0;

    // Called with this engine and an opened input's format context just before its
    // streams are probed (the encoder component raises its event from here).
    std::function<void(TObject* ASender, AVFormatContext* AContext)> OnBeforeFindStreamInfo;

protected:
    // Frees what the option handlers stored in the engine: the option strings, the
    // progress output and the filter graph records.  Safe to repeat.
    void ReleaseOptionState();
    // The engine holds every library it needs (they were loaded when it was made); an
    // unload since then leaves them to it.
    bool HoldsLibraries() const { return FLibraryUse.Held() == EngineLibraries; }
};

} // namespace vexmo
