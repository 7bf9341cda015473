/*
 * Turns a sync method text into a VSYNC_ value. Names are tried first for both options; after that
 * a per-stream text must be "auto" or it raises, while a global one may still be a number.
 */
#include "engine/VideoSync.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

#include "engine/BaseFFmpeg.h"
#include "options/CmdUtils.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

struct TSyncName {
    const char* name;
    int method;
};

constexpr TSyncName SyncNames[] = {
    {"cfr", VSYNC_CFR},
    {"vfr", VSYNC_VFR},
    {"passthrough", VSYNC_PASSTHROUGH},
    {"drop", VSYNC_DROP},
};

// The whole text as a decimal number; unreadable text counts as INT_MIN.
int WholeNumber(const char* AText) {
    char* tail = nullptr;
    // strtol reports overflow only through errno and never clears it, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long value = std::strtol(AText, &tail, 10);
    // Rejects empty text, trailing characters as in "2x", and overflow. INT_MIN can stand for
    // failure because it lies outside the accepted methods.
    if (tail == AText || *tail || errno || value < INT_MIN || value > INT_MAX) return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

int ParseVideoSyncMethod(TBaseFFmpeg& AEngine, const char* AText, int& AMethod, int AFileIndex,
                         int AStreamIndex, bool AGlobal) {
    for (const TSyncName& s : SyncNames)
        if (strcasecmp(AText, s.name) == 0) {
            AMethod = s.method;
            return 0;
        }
    if (!AGlobal) {
        if (strcasecmp(AText, "auto") == 0) {
            AMethod = VSYNC_AUTO;
            return 0;
        }
        AEngine.RaiseExceptionFmt(llFatal, "Invalid value %s specified for fps_mode of #%d:%d.",
                                  AText, AFileIndex, AStreamIndex);
    }
    // A method chosen earlier stays, and the text is not examined further.
    if (AMethod != VSYNC_AUTO) return 0;
    int number = WholeNumber(AText);
    FFLogger().Log(&AEngine, llWarning,
                   "Passing a number to -vsync is deprecated, use a string argument as described "
                   "in the manual.");
    // The accepted numbers have a gap: 2 and 4 pass, 3 is refused.
    if ((number >= VSYNC_AUTO && number <= VSYNC_VFR) || number == VSYNC_DROP) {
        AMethod = number;
        return 0;
    }
    ReportErrorFmt(nullptr, false, "The value for '%s' was '%s' which is invalid", "vsync", AText);
    return AVERROR(EINVAL);
}

} // namespace vexmo
