/*
 * Handles the options for log level, report file, allocation limit and CPU use, and decides which
 * callback receives the media library's log lines. A report file, opened on request and configured
 * by FFREPORT, gets a copy of each line up to its level, while the line also continues to the
 * application's logger. A capture diverts the calling thread's lines into a string; other threads'
 * lines are dispatched as usual. The open report and the number of live captures are process-wide
 * and decide the callback. Locks nest in one order: report opening, captures, report lock.
 */
#include "options/LogOptions.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "options/CmdUtils.h"
#include "options/OptCommon.h"
#include "runtime/AVPtr.h"
#include "runtime/Assert.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "runtime/PathUtils.h"

namespace vexmo {

namespace {

struct TLogLevelName {
    const char* name;
    int level;
};

constexpr TLogLevelName LogLevelNames[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
    {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
    {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}, {"trace", AV_LOG_TRACE},
};

// ---- report state (process-wide) -----------------------------------------------------

struct TReportState {
    std::mutex opening;  // one opener at a time (parses on several threads may ask)
    std::mutex lock;     // one line at a time into the file; guards file and name
    FILE* file = nullptr;
    std::string name;
    std::atomic<int> level{AV_LOG_DEBUG};
};

// A function-local static is built on first use, so the state is ready even for a call made during
// static initialization.
TReportState& Report() {
    static TReportState state;
    return state;
}

void ReportLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs) {
    TReportState& report = Report();
    // The level is atomic so that lines above it are turned away without taking the lock.
    if (ALevel <= report.level.load()) {
        // The line formatter keeps, per thread, whether the next message starts a line.
        thread_local int printPrefix = 1;
        char line[1024];
        va_list args;
        // AArgs is used again by LibraryLogCallback below, and a va_list cannot be walked twice,
        // hence the copy for the formatter.
        va_copy(args, AArgs);
        av::util.av_log_format_line(AContext, ALevel, AFormat, args, line, sizeof line,
                                    &printPrefix);
        va_end(args);
        std::lock_guard<std::mutex> guard(report.lock);
        // Checked under the lock because CloseReportFile may have detached the file after this
        // callback was chosen.
        if (report.file) {
            std::fputs(line, report.file);
            std::fflush(report.file);
        }
    }
    // The log pipeline keeps receiving the line: a report must not silence the
    // application's logger.
    LibraryLogCallback(AContext, ALevel, AFormat, AArgs);
}

// Names must match exactly, including case; otherwise the whole text must be a decimal number
// within int range. "-8" parses as a number, while "12x" and an empty text fail and leave ALevel
// as it was.
bool ParseLevelText(const char* AText, int& ALevel) {
    for (const TLogLevelName& entry : LogLevelNames)
        if (std::strcmp(entry.name, AText) == 0) {
            ALevel = entry.level;
            return true;
        }
    char* tail = nullptr;
    long value = std::strtol(AText, &tail, 10);
    if (tail == AText || *tail != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
    ALevel = static_cast<int>(value);
    return true;
}

// Reads one flag word ("repeat" or "level", with an optional sign) at AText; returns the
// number of characters it took, 0 when there is none.
size_t ReadLogFlagWord(const char* AText, int& AFlags, bool AFirst) {
    // The sign is counted in the returned length: "+level" takes 6 characters and "repeat" also 6.
    char sign = (*AText == '+' || *AText == '-') ? *AText : 0;
    const char* word = sign ? AText + 1 : AText;
    const bool repeat = std::strncmp(word, "repeat", 6) == 0;
    const bool level = std::strncmp(word, "level", 5) == 0;
    if (!repeat && !level) return 0;
    // Without a sign on the first word the flags are given absolutely.
    if (AFirst && !sign) AFlags = 0;
    if (repeat) {
        // This bit means skipping repeats, so its sense is reversed: "-repeat" sets it and
        // "repeat" or "+repeat" clears it.
        if (sign == '-')
            AFlags |= AV_LOG_SKIP_REPEATED;
        else
            AFlags &= ~AV_LOG_SKIP_REPEATED;
    } else {
        if (sign == '-')
            AFlags &= ~AV_LOG_PRINT_LEVEL;
        else
            AFlags |= AV_LOG_PRINT_LEVEL;
    }
    return static_cast<size_t>(word - AText) + (repeat ? 6 : 5);
}

void SetWorkerLogging(int AFlags, int ALevel) {
    FFLogger().SetLogFlags(AFlags);
    FFLogger().SetLogLevel(LogLevelOf(ALevel));
}

// The part of the executable path after the last slash, or "vexmo" when nothing is left.
std::string ProgramName() {
    std::string name = ExeName();
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return name.empty() ? "vexmo" : name;
}

struct TReportSettings {
    std::string templ = "%p-%t.log";
    int level = AV_LOG_DEBUG;
    bool levelSet = false;
};

// Reads FFREPORT ("key=value" pairs separated by ':').
TReportSettings ReadReportEnvironment() {
    TReportSettings settings;
    const char* env = std::getenv("FFREPORT");
    if (!env) return settings;
    int count = 0;
    // "file=run.log:level=32" goes round twice, giving the template "run.log" and level 32. An
    // unset or empty variable keeps the defaults.
    while (*env) {
        char* key = nullptr;
        char* value = nullptr;
        int ret = av::util.av_opt_get_key_value(&env, "=", ":", 0, &key, &value);
        if (ret < 0) {
            // A failure on the very first pair is silent, so a bare "1" simply means a report with
            // default settings.
            if (count)
                LogFmt(nullptr, AV_LOG_ERROR, "Failed to parse FFREPORT environment variable: %s\n",
                       ErrorText(ret).c_str());
            break;
        }
        // The library allocated both strings; the owners free them at the end of each round,
        // including when the level error throws.
        TAvMemPtr<char> keyOwner(key), valueOwner(value);
        // The parser stops at the ':' that ended the value; stepping over it puts the next key at
        // the front.
        if (*env) ++env;
        ++count;
        if (std::strcmp(key, "file") == 0) {
            settings.templ = value;
        } else if (std::strcmp(key, "level") == 0) {
            char* tail = nullptr;
            long level = std::strtol(value, &tail, 10);
            if (tail == value || *tail) {
                LogText(nullptr, AV_LOG_FATAL, "Invalid report file level\n");
                throw FFmpegException(TMessageLogged{}, AV_LOG_FATAL, "Invalid report file level");
            }
            settings.level = static_cast<int>(level);
            settings.levelSet = true;
        } else {
            LogFmt(nullptr, AV_LOG_ERROR, "Unknown key '%s' in FFREPORT\n", key);
        }
    }
    return settings;
}

void WriteReportHeader(FILE* AFile, const std::string& AName, int ALevel) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::fprintf(AFile,
                 "%s started on %04d-%02d-%02d at %02d:%02d:%02d\n"
                 "Report written to \"%s\"\n"
                 "Log level: %d\n",
                 ProgramName().c_str(), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                 tm.tm_min, tm.tm_sec, AName.c_str(), ALevel);
    std::fflush(AFile);
}

// ---- cpucount --------------------------------------------------------------------------

struct TCpuCountContext {
    // The library finds the class through the first field of the object, so av_class has to stay
    // first.
    const AVClass* av_class;
    int count;
};

const AVOption CpuCountOptions[] = {
    {"count", "", offsetof(TCpuCountContext, count), AV_OPT_TYPE_INT, {.i64 = -1}, -1, INT_MAX,
     0, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

AVClass MakeCpuCountClass() {
    AVClass c{};
    c.class_name = "cpucount";
    c.item_name = av::util.av_default_item_name;
    c.option = CpuCountOptions;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}

// The report and the debug switch of library options are hooks of the option framework.
[[maybe_unused]] const bool HooksInstalled = [] {
    OnOpenReport = [](void*) { return OpenReportFile(); };
    OnDebugOption = [] { FFLogger().SetLogLevel(llDebug); };
    return true;
}();

} // namespace

// ---- log level -------------------------------------------------------------------------

int ApplyLogLevelText(void* ALogCtx, const char* AText) {
    VX_ASSERT(AText);
    int flags = av::util.av_log_get_flags();
    int level = av::util.av_log_get_level();
    const char* token = AText;
    int words = 0;
    while (size_t taken = ReadLogFlagWord(token, flags, words == 0)) {
        token += taken;
        ++words;
    }
    if (*token) {
        if (*token == '+') ++token;
        if (!words) flags = av::util.av_log_get_flags();
        if (!ParseLevelText(token, level)) {
            std::string msg = FormatText("Invalid loglevel \"%s\". Possible levels are numbers or:\r\n",
                                         token);
            for (const TLogLevelName& entry : LogLevelNames)
                msg += FormatText("\"%s\"\r\n", entry.name);
            ReportError(ALogCtx, msg);
            return AVERROR(EINVAL);
        }
    }
    SetWorkerLogging(flags, level);
    return 0;
}

int OptLogLevel(void* ARec, const char*, const char* AArg) { return ApplyLogLevelText(ARec, AArg); }

// ---- report ----------------------------------------------------------------------------

std::string ExpandReportTemplate(const std::string& ATemplate) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::string name;
    for (size_t i = 0; i < ATemplate.size(); ++i) {
        char c = ATemplate[i];
        if (c != '%') {
            name += c;
            continue;
        }
        if (++i >= ATemplate.size()) break;
        switch (ATemplate[i]) {
        case '%': name += '%'; break;
        case 'p': name += ProgramName(); break;
        case 't':
            name += FormatText("%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                               tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            break;
        default: break;  // unknown pairs are dropped
        }
    }
    return name;
}

// Returns the file already open, if there is one, without reading FFREPORT again. Otherwise it
// builds the name, opens the file and publishes it; nullptr means that the name was empty or
// opening failed.
FILE* OpenReportFile() {
    TReportState& report = Report();
    std::lock_guard<std::mutex> opening(report.opening);
    {
        // Held just for the check: the log calls further down may reach ReportLogCallback, which
        // takes this same non-recursive mutex.
        std::lock_guard<std::mutex> guard(report.lock);
        if (report.file) return report.file;
    }
    TReportSettings settings = ReadReportEnvironment();
    const int libraryLevel = av::util.av_log_get_level();
    // Without an explicit level the report is at least as detailed as the library: a default of 48
    // rises to 56 when the library is at trace. A level from FFREPORT is kept even if lower.
    if (!settings.levelSet && settings.level < libraryLevel) settings.level = libraryLevel;
    std::string name = ExpandReportTemplate(settings.templ);
    if (name.empty()) {
        LogText(nullptr, AV_LOG_ERROR, "Out of memory building report file name\n");
        return nullptr;
    }
    FILE* file = FOpenUtf8(name, "w");
    if (!file) {
        LogFmt(nullptr, AV_LOG_ERROR, "Failed to open report \"%s\"\n", name.c_str());
        return nullptr;
    }
    // Written before the file is published, so no log line from another thread can come ahead of
    // the header.
    WriteReportHeader(file, name, settings.level);
    {
        std::lock_guard<std::mutex> guard(report.lock);
        report.file = file;
        report.name = name;
        report.level = settings.level;
    }
    // Called after report.lock is released, because choosing the callback locks it again.
    RestoreLibraryLogCallback();
    return file;
}

std::string ReportFileName() {
    std::lock_guard<std::mutex> guard(Report().lock);
    return Report().name;
}

int ReportLevel() {
    std::lock_guard<std::mutex> guard(Report().lock);
    return Report().file ? Report().level.load() : 0;
}

// Detaches the file under the lock, then switches the callback, then closes. Writers hold the same
// lock while using the file, so none can still be writing when fclose runs. Without an open report
// it just resets the state.
void CloseReportFile() {
    TReportState& report = Report();
    std::lock_guard<std::mutex> opening(report.opening);
    FILE* file = nullptr;
    {
        std::lock_guard<std::mutex> guard(report.lock);
        file = report.file;
        report.file = nullptr;
        report.name.clear();
        report.level = AV_LOG_DEBUG;
    }
    if (av::util.av_log_set_callback) RestoreLibraryLogCallback();
    if (file) std::fclose(file);
}

int OptReport(void*, const char*, const char*) { return OpenReportFile() ? 0 : -1; }

// ---- capture ---------------------------------------------------------------------------

namespace {

// The library has one log callback for the process: while any thread captures, the
// capturing callback is installed and sorts the lines by thread.
struct TCaptureState {
    std::mutex lock;
    int active = 0;  // live captures of all threads
};

TCaptureState& Captures() {
    static TCaptureState state;
    return state;
}

// Where the calling thread's lines go while it captures, else nullptr.
thread_local std::string* CaptureText = nullptr;

// Captured text is the bare message, without the library's prefix. Lines more detailed than
// AV_LOG_INFO, and those of threads that are not capturing, take the normal route.
void CapturingLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs) {
    if (CaptureText && ALevel <= AV_LOG_INFO) {
        *CaptureText += FormatTextV(AFormat, AArgs);
        return;
    }
    DispatchLibraryLog(AContext, ALevel, AFormat, AArgs);
}

// The callback in charge when nothing is captured.
void InstallSharedCallback() {
    bool reporting;
    {
        std::lock_guard<std::mutex> guard(Report().lock);
        reporting = Report().file != nullptr;
    }
    if (reporting)
        av::util.av_log_set_callback(ReportLogCallback);
    else if (FFLoader().InstallLogger())
        FFLogger().InstallAVLogCallback();
    else
        av::util.av_log_set_callback(av::util.av_log_default_callback);
}

} // namespace

// Captures nest: FOuter keeps the enclosing target, and the inner capture takes the lines until it
// ends. The pointer is per thread, so a capture must be destroyed on the thread that created it,
// innermost first, and AText must outlive it.
TLibraryLogCapture::TLibraryLogCapture(std::string& AText) : FOuter(CaptureText) {
    CaptureText = &AText;
    std::lock_guard<std::mutex> guard(Captures().lock);
    // The first live capture in the process installs the callback; later ones merely raise the
    // count.
    if (Captures().active++ == 0) av::util.av_log_set_callback(CapturingLogCallback);
}

TLibraryLogCapture::~TLibraryLogCapture() {
    {
        std::lock_guard<std::mutex> guard(Captures().lock);
        if (--Captures().active == 0) InstallSharedCallback();
    }
    CaptureText = FOuter;
}

void RestoreLibraryLogCallback() {
    std::lock_guard<std::mutex> guard(Captures().lock);
    // A report opened or closed during a capture must not displace the capturing callback;
    // uncaptured lines still reach the report through DispatchLibraryLog.
    if (Captures().active > 0)
        av::util.av_log_set_callback(CapturingLogCallback);
    else
        InstallSharedCallback();
}

// Makes the same choice as InstallSharedCallback, but for each line, so a report opened while a
// capture is live takes effect at once.
void DispatchLibraryLog(void* AContext, int ALevel, const char* AFormat, va_list AArgs) {
    bool reporting;
    {
        std::lock_guard<std::mutex> guard(Report().lock);
        reporting = Report().file != nullptr;
    }
    if (reporting)
        ReportLogCallback(AContext, ALevel, AFormat, AArgs);
    else if (FFLoader().InstallLogger())
        LibraryLogCallback(AContext, ALevel, AFormat, AArgs);
    else
        av::util.av_log_default_callback(AContext, ALevel, AFormat, AArgs);
}

// ---- allocation and CPU ------------------------------------------------------------------

int OptMaxAlloc(void* ARec, const char*, const char* AArg) {
    char* tail = nullptr;
    unsigned long long max = std::strtoull(AArg, &tail, 10);
    // The whole argument must be a number: "64k" stops at the "k" and is refused, as is an empty
    // text.
    if (tail == AArg || *tail) {
        ReportErrorFmt(ARec, false, "Invalid max_alloc \"%s\".", AArg);
        return AVERROR(EINVAL);
    }
    av::util.av_max_alloc(static_cast<size_t>(max));
    return 0;
}

int OptCpuFlags(void* ARec, const char*, const char* AArg) {
    // Parsing works on a local copy, so a failed parse leaves the CPU flags in force unchanged.
    unsigned flags = static_cast<unsigned>(av::util.av_get_cpu_flags());
    int ret = av::util.av_parse_cpu_caps(&flags, AArg);
    if (ret < 0) {
        ReportErrorFmt(ARec, false, "Failed to parse cpu caps with argument %s.", AArg);
        return ret;
    }
    av::util.av_force_cpu_flags(static_cast<int>(flags));
    return 0;
}

int OptCpuCount(void*, const char*, const char* AArg) {
    // Built per call: the item-name routine lives in the loaded library.
    const AVClass cpuCountClass = MakeCpuCountClass();
    TCpuCountContext ctx{&cpuCountClass, -1};
    // Going through the option system lets the library parse the text and enforce the range -1 to
    // INT_MAX from CpuCountOptions.
    int ret = av::util.av_opt_set(&ctx, "count", AArg, 0);
    if (ret < 0) return ret;
    av::util.av_cpu_force_count(ctx.count);
    return 0;
}

} // namespace vexmo
