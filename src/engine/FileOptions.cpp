/*
 * Sets up and tears down the record that one group of options is parsed into. Initialising clears
 * it and then fills in the defaults that are not zero. Freeing first lets the option table release
 * the values it stored by offset, then drops what the handlers added. Code that holds only the
 * record gets back to its engine through the owner in the header, and fails through raise_proc by
 * the same way.
 */
#include "engine/FileOptions.h"

#include <cstring>

#include "engine/BaseFFmpeg.h"
#include "options/HelpOutput.h"
#include "runtime/Assert.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

void EngineRaise(TBaseFFmpeg* AEngine, const std::string& AMsg, void* ALogCtx,
                 int ALibraryLevel) {
    AEngine->RaiseAtLibraryLevel(AMsg, ALogCtx, ALibraryLevel);
}

// The help routine of the records: the help text of the owning engine's table.
void ShowEngineHelp(TObject* AOwner, const char* ATopic, const char* /*AParam*/) {
    const auto* engine = dynamic_cast<const TBaseFFmpeg*>(AOwner);
    EngineHelp(engine ? engine->OptionTable() : nullptr, ATopic);
}

} // namespace

void InitFileOptions(TBaseFFmpeg& AEngine, TFileOptions& ARec) {
    ARec = TFileOptions{};
    InitDefaultOptions(ARec.header, &AEngine, ShowEngineHelp);
    ARec.raise_proc = EngineRaise;

    // A start of 0 is a real position, so "not given" needs AV_NOPTS_VALUE instead.
    ARec.start_time = AV_NOPTS_VALUE;
    ARec.start_time_eof = AV_NOPTS_VALUE;
    ARec.accurate_seek = 1;
    ARec.thread_queue_size = -1;
    // -1 means no reference input; SyncInputOffsets skips such a file.
    ARec.input_sync_ref = -1;
    ARec.find_stream_info = 1;
    ARec.map_chapters = INT32_MAX;
    ARec.recording_time = INT64_MAX;
    ARec.time_stop = INT64_MAX;
    ARec.limit_size = INT64_MAX;
    ARec.muxdelay = 0.7f;
    ARec.shortest_buf_duration = 10.0f;
}

void FreeFileOptions(TBaseFFmpeg& AEngine, TFileOptions& ARec) {
    FreeOptionValues(&ARec, AEngine.OptionTable());
    ARec.map_entries.clear();
    ARec.nb_map_entries = 0;
    ARec.channel_map_entries.reset();
    ARec.nb_channel_map_entries = 0;
    ARec.stream_ids.reset();
    ARec.nb_stream_ids = 0;
    ARec.attach_files.reset();
    ARec.nb_attach_files = 0;
    FreeCmdUtilsOpts(ARec.header.def_opts);
}

TBaseFFmpeg& EngineOf(void* ARec) {
    // The cast from the bare record pointer holds only while header is the first member of
    // TFileOptions.
    auto* header = static_cast<TDefaultOptions*>(ARec);
    auto* engine = dynamic_cast<TBaseFFmpeg*>(header->Owner);
    VX_ASSERT(engine);
    return *engine;
}

void RaiseFromRecord(TFileOptions& ARec, const std::string& AMsg) {
    ARec.raise_proc(&EngineOf(&ARec), AMsg, nullptr, AV_LOG_FATAL);
    // raise_proc never returns; this keeps the promise of [[noreturn]] if it did.
    throw FFmpegException(TMessageLogged{}, AV_LOG_FATAL, AMsg);
}

TFileOptionsScope::TFileOptionsScope(TBaseFFmpeg& AEngine) : FEngine(AEngine) {
    InitFileOptions(FEngine, FRec);
}

TFileOptionsScope::~TFileOptionsScope() { FreeFileOptions(FEngine, FRec); }

} // namespace vexmo
