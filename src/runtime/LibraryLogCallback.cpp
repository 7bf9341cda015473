// The media libraries' side of the logging pipeline: the callback installed into their
// log facility, which assembles partial messages into whole lines per thread and folds
// repeated lines.
#include <atomic>
#include <cstring>
#include <thread>

#include "runtime/Assert.h"
#include "runtime/LibEntries.h"
#include "runtime/LogPipeline.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// Process lifetime, never destroyed: a library thread may call in while the pipeline ends.
std::atomic<bool> CallbackInstalled{false};
std::atomic<int> CallbacksRunning{0};

// Counts a running callback so that the libraries are not taken away beneath it.
class TRunningCallback {
public:
    TRunningCallback() { CallbacksRunning.fetch_add(1); }
    ~TRunningCallback() { CallbacksRunning.fetch_sub(1); }
    TRunningCallback(const TRunningCallback&) = delete;
    TRunningCallback& operator=(const TRunningCallback&) = delete;
};

// Largest text of a library line; longer messages are cut.
constexpr size_t MaxLongTextSize = 10240;

const char* ItemName(void* AContext, const AVClass* AClass) {
    const char* name = AClass->item_name ? AClass->item_name(AContext) : AClass->class_name;
    return name ? name : "";
}

// "[parent @ address] " when the context names a parent context, then "[name] " for the
// system's own option records ("HostObject") or "[name @ address] " for the rest.
void BuildLibraryPrefix(TLogItem& AItem, void* AContext) {
    const AVClass* cls = AContext ? *static_cast<AVClass**>(AContext) : nullptr;
    if (!cls)
        return;
    char prefix[LogPrefixSize] = {};
    int used = 0;
    if (cls->parent_log_context_offset) {
        void* parent = *reinterpret_cast<void**>(static_cast<uint8_t*>(AContext) +
                                                 cls->parent_log_context_offset);
        const AVClass* parentClass = parent ? *static_cast<AVClass**>(parent) : nullptr;
        if (parentClass)
            used = PrintInto(prefix, sizeof prefix, "[%s @ %p] ", ItemName(parent, parentClass),
                             parent);
    }
    if (used < 0)
        used = 0;
    if (static_cast<size_t>(used) < sizeof prefix - 1) {
        char* rest = prefix + used;
        const size_t room = sizeof prefix - used;
        if (cls->class_name && std::strcmp(cls->class_name, "HostObject") == 0)
            PrintInto(rest, room, "[%s] ", ItemName(AContext, cls));
        else
            PrintInto(rest, room, "[%s @ %p] ", ItemName(AContext, cls), AContext);
    }
    AItem.SetPrefix(prefix);
}

// Appends the formatted message to the item's text, moving it to a LongText of 4096
// bytes and growing that by 2048 bytes while the text does not fit, up to 10240 bytes.
// Returns false when the text had to be cut.
bool AppendFormatted(TLogItem& AItem, const char* AFormat, va_list AArgs) {
    for (;;) {
        char* text = AItem.Data();
        const size_t length = std::strlen(text);
        const size_t capacity = AItem.Capacity();
        va_list args;
        va_copy(args, AArgs);
        const int n = PrintIntoV(text + length, capacity - length, AFormat, args);
        va_end(args);
        if (n < 0) {
            text[length] = '\0'; // a broken format adds nothing
            return true;
        }
        if (length + static_cast<size_t>(n) < capacity)
            return true;
        if (capacity >= MaxLongTextSize)
            return false; // keeps what fitted
        text[length] = '\0';
        AItem.GrowLongText(AItem.LongText ? capacity + 2048 : 4096);
    }
}

// Control characters other than backspace, tab, line feed, vertical tab, form feed and
// carriage return become '?'.
void ReplaceControlCharacters(char* AText) {
    for (auto* p = reinterpret_cast<unsigned char*>(AText); *p; ++p)
        if ((*p >= 1 && *p <= 7) || (*p >= 14 && *p <= 31))
            *p = '?';
}

// The rest after the last line feed starts the thread's next line.
void KeepRemainder(TLogQueue& APending, const TLogItem& ALine, const char* ARest) {
    TLogItem rest;
    InitLogItem(rest, 0, nullptr, ALine.Context, ALine.Level);
    std::memcpy(rest.Prefix, ALine.Prefix, sizeof rest.Prefix);
    rest.SetText(ARest, std::strlen(ARest), RemainderLongTextSize);
    APending.Push(std::move(rest));
}

bool SameLine(const TLogItem& A, const TLogItem& B) {
    return A.Context == B.Context && A.ThreadID == B.ThreadID &&
           std::strcmp(A.Data(), B.Data()) == 0;
}

} // namespace

void LibraryLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs) {
    std::optional<TLogLine> held, line;
    {
        TRunningCallback running;
        if (!CallbackInstalled.load())
            return;
        TLogPipeline& pipeline = Pipeline();
        TFFLogWorker& worker = pipeline.Worker();
        if (ALevel > worker.LibraryLevel() || worker.Skip())
            return;

        std::lock_guard<std::mutex> lock(pipeline.CallbackLock);
        TLogQueue& pending = pipeline.PendingQueue();
        TLogItem item;
        if (!pending.TakeByThread(item, CurrentThreadID())) {
            InitLogItem(item, 0, nullptr, AContext, LogLevelOf(ALevel));
            BuildLibraryPrefix(item, AContext);
        }
        const bool whole = AppendFormatted(item, AFormat, AArgs);
        ReplaceControlCharacters(item.Data());

        char* lineFeed = std::strrchr(item.Data(), '\n');
        if (lineFeed) {
            *lineFeed = '\0';
            if (lineFeed[1])
                KeepRemainder(pending, item, lineFeed + 1);
        } else if (whole) {
            // Completed by this thread's next message.
            pending.Push(std::move(item));
            return;
        }
        // (A line cut at the size limit without a line feed is finished as it is: it
        // could never be completed.)

        TLogItem& last = pipeline.LastLine;
        const bool folding = (worker.LogFlags() & LogFlagSkipRepeated) != 0;
        if (folding && SameLine(item, last)) {
            ++last.RepeatCount;
            last.Time = std::chrono::system_clock::now();
            return;
        }
        if (last.RepeatCount > 0) {
            held = worker.Emit(std::move(last));
            last.Clear();
        }
        if (folding)
            last = item.Clone();
        line = worker.Emit(std::move(item));
    }
    if (held)
        FFLogger().DeliverSafely(*held);
    if (line)
        FFLogger().DeliverSafely(*line);
}

void TFFLogWorker::FlushRepeats() {
    std::optional<TLogLine> held;
    {
        TLogPipeline& pipeline = Pipeline();
        std::lock_guard<std::mutex> lock(pipeline.CallbackLock);
        TLogItem& last = pipeline.LastLine;
        if (last.RepeatCount == 0)
            return;
        if (!Skip()) {
            --last.RepeatCount;
            held = Emit(std::move(last));
        }
        last.Clear();
    }
    if (held)
        DeliverSafely(*held);
}

void TFFLogWorker::InstallAVLogCallback() {
    VX_ASSERT(av::util.av_log_set_callback && av::util.av_log_set_flags &&
              av::util.av_log_set_level);
    CallbackInstalled.store(true);
    av::util.av_log_set_callback(LibraryLogCallback);
    av::util.av_log_set_flags(LogFlags());
    av::util.av_log_set_level(LibraryLevel());
}

void UninstallLibraryLogCallback() {
    CallbackInstalled.store(false);
    if (av::util.av_log_set_callback && av::util.av_log_default_callback)
        av::util.av_log_set_callback(av::util.av_log_default_callback);
    while (CallbacksRunning.load() > 0)
        std::this_thread::yield();
}

} // namespace vexmo
