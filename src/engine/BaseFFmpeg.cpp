#include "engine/BaseFFmpeg.h"

#include <algorithm>
#include <cstdarg>

#include "engine/FFmpegHWDevice.h"
#include "options/CodecOptions.h"
#include "options/FFmpegException.h"
#include "options/LibraryLog.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "threads/ThreadLayer.h"

namespace vexmo {

namespace {

// Whether a blocking operation that began at ASince (monotonic microseconds) has run
// longer than ATimeoutMs.  The product is formed in 64 bits so that every positive
// time-out is honoured.
bool TimedOut(int64_t ASince, int ATimeoutMs) {
    return av::util.av_gettime_relative() - ASince > static_cast<int64_t>(ATimeoutMs) * 1000;
}

// A stop wins over the time-out check. A start time of INT64_MAX or a time-out of 0 or less means
// no limit, while a start time of 0 looks long expired and so serves as a cancel request with its
// own text. With 30000 ms, the abort comes once more than 30,000,000 microseconds have passed.
int CheckInterrupt(TBaseFFmpeg* AEngine, bool ABroken, const char* ABrokenText,
                   int64_t ASince, int ATimeoutMs, const char* ATimeoutText,
                   const char* ACanceledText) {
    if (ABroken) {
        FFLogger().Log(AEngine, llInfo, ABrokenText);
        return 1;
    }
    if (ASince == INT64_MAX || ATimeoutMs <= 0) return 0;
    if (TimedOut(ASince, ATimeoutMs)) {
        FFLogger().Log(AEngine, llInfo, ASince != 0 ? ATimeoutText : ACanceledText);
        return 1;
    }
    return 0;
}

} // namespace

TBaseFFmpeg::TBaseFFmpeg() {
    FLibraryUse.Keep(EngineLibraries);
    FReadCallback.callback = ReadInterruptCallback;
    // Stored as a TBaseFFmpeg pointer, the very type the callbacks cast back to. The engine must
    // therefore stay at its address.
    FReadCallback.opaque = this;
    FWriteCallback.callback = WriteInterruptCallback;
    FWriteCallback.opaque = this;
}

TBaseFFmpeg::~TBaseFFmpeg() { ReleaseOptionState(); }

TReadLimits TBaseFFmpeg::ReadLimits() {
    return {&FReadWake, FReadCallback, [this] { return ReadTimeLeftMs(FLastRead.load(), FReadTimeout.load()); }};
}

int TBaseFFmpeg::AutoThreads() const {
    const int threads = FAutoThreads.load();
    return threads > 0 ? threads : CoreCount();
}

// av_freep also nulls each field, so the release at the end of a run and the one in the destructor
// can both come through here.
void TBaseFFmpeg::ReleaseOptionState() {
    if (!av::util.av_freep) return;  // nothing can have been stored without the library
    av::util.av_freep(&Fvstats_filename);
    av::util.av_freep(&Fsdp_filename);
    av::util.av_freep(&Ffilter_nbthreads);
    Fprogress_avio.reset();
    Ffiltergraphs.Clear();
    FreeAllHWDevices(*this);
}

void TBaseFFmpeg::DoErrLog(const std::string& AErrMsg, TLogLevel ALogLevel) {
    FFLogger().Log(this, ALogLevel, AErrMsg);
    FLastErrMsg = AErrMsg;
}

void TBaseFFmpeg::RaiseException(const std::string& AMsg, TLogLevel ALogLevel) {
    FLastErrMsg = AMsg;
    FFLogger().Log(this, ALogLevel, AMsg);
    throw FFmpegException(TMessageLogged{}, LibraryLevelOf(ALogLevel), AMsg);
}

void TBaseFFmpeg::RaiseExceptionFmt(TLogLevel ALogLevel, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    std::string msg = FormatTextV(AFormat, args);
    // Must come before RaiseException, which throws and never returns here.
    va_end(args);
    RaiseException(msg, ALogLevel);
}

void TBaseFFmpeg::RaiseAtLibraryLevel(const std::string& AMsg, void* ALogCtx,
                                      int ALibraryLevel) {
    FLastErrMsg = AMsg;
    // The library's log gets a line break added to the text; the log worker and the exception get
    // the text without it.
    if (ALogCtx)
        LogText(ALogCtx, ALibraryLevel, AMsg + "\n");
    else
        FFLogger().Log(this, LogLevelOf(ALibraryLevel), AMsg);
    throw FFmpegException(TMessageLogged{}, ALibraryLevel, AMsg);
}

bool TBaseFFmpeg::StoppedRead(int AError) const { return AError == AVERROR_EXIT && FBroken.load(); }

int TBaseFFmpeg::ReadInterruptCallback(void* AOpaque) {
    auto* engine = static_cast<TBaseFFmpeg*>(AOpaque);
    int64_t limit = 0;
    if (OpeningReadTooMuch(engine->FOpeningInput.load(), limit)) {
        engine->FOpeningLimitHit = limit;
        return 1;
    }
    const bool broken = engine->FBroken.load();
    const int64_t since = engine->FLastRead.load();
    const int interrupt = CheckInterrupt(engine, broken, "reading broken", since, engine->FReadTimeout.load(),
                                         "connecting/reading timeout", "connecting/reading canceled");
    if (interrupt && !broken && since != 0) engine->FReadTimedOut = true;
    return interrupt;
}

// The time-out holds even outside the main loop, so a trailer write that blocks too long is still
// aborted.
int TBaseFFmpeg::WriteInterruptCallback(void* AOpaque) {
    auto* engine = static_cast<TBaseFFmpeg*>(AOpaque);
    // A stop aborts writes only while the main loop runs, so trailers are still written.
    return CheckInterrupt(engine, engine->FBroken.load() && engine->FLooping.load(),
                          "writing broken", engine->FLastWrite.load(),
                          engine->FWriteTimeout.load(), "connecting/writing timeout",
                          "connecting/writing canceled");
}

} // namespace vexmo
