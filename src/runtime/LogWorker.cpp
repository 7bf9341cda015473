/*
 * Takes log lines written by the program's objects, decorates them and hands them to a log file
 * and one event handler. A line that passes the filter becomes a TLogItem under the settings lock
 * and goes to Emit, which formats it at once or queues it for the log thread. Both routes use
 * FormatLine, which also writes the file, and then DeliverLine, which raises the event. A single
 * static pipeline owns the worker, the queues and the thread, and takes the thread down before the
 * worker and the queues it uses.
 */
#include "runtime/LogWorker.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "runtime/Assert.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "runtime/LogPipeline.h"
#include "runtime/MainThread.h"

namespace vexmo {

namespace {

std::atomic<TFFLogWorker*> WorkerInstance{nullptr};
std::atomic<uint32_t> MainThreadTid{0};

void AvUtilLoaded() { FFLogger().InstallAVLogCallback(); }
void AvUtilUnloading() { UninstallLibraryLogCallback(); }

// The pipeline exists from the start: its callback goes into the media libraries
// whenever the utility library is loaded, even before anything has logged.
const bool PipelineCreated = [] {
    TFFLoader::OnAvUtilLoaded = &AvUtilLoaded;
    TFFLoader::OnAvUtilUnloading = &AvUtilUnloading;
    Pipeline();
    return true;
}();

// "hh:nn:ss.zzz " in local time.
std::string TimeText(std::chrono::system_clock::time_point ATime) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        ATime.time_since_epoch())
                        .count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

// Every line break (LF, CR or CR LF) becomes CR LF.
void AppendWithCRLF(std::string& ADst, const char* AText) {
    for (const char* p = AText; *p; ++p) {
        // A CR takes a directly following LF with it, so CR LF stays one break, while LF CR
        // becomes two.
        if (*p == '\r') {
            ADst += "\r\n";
            if (p[1] == '\n')
                ++p;
        } else if (*p == '\n') {
            ADst += "\r\n";
        } else {
            ADst += *p;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Process-wide state

int PrintIntoV(char* ABuffer, size_t ASize, const char* AFormat, va_list AArgs) {
    const auto loaded = av::libc.vsnprintf;
    return loaded ? loaded(ABuffer, ASize, AFormat, AArgs)
                  : std::vsnprintf(ABuffer, ASize, AFormat, AArgs);
}

int PrintInto(char* ABuffer, size_t ASize, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    const int r = PrintIntoV(ABuffer, ASize, AFormat, args);
    va_end(args);
    return r;
}

uint32_t CurrentThreadID() {
    thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
    return id;
}

uint32_t MainThreadLogID() { return MainThreadTid.load(); }

void InitLogItem(TLogItem& AItem, uint32_t AFromComponent, TObject* ASender, void* AContext,
                 TLogLevel ALevel) {
    AItem.Clear();
    AItem.FromComponent = AFromComponent;
    AItem.SenderObject = ASender;
    AItem.Context = AContext;
    AItem.ThreadID = CurrentThreadID();
    AItem.Level = ALevel;
    AItem.Time = std::chrono::system_clock::now();
    AItem.RepeatCount = 0;
    // The writer's thread can be asked only here; FormatLine may run on the log thread and
    // compares the stored ids to set the star.
    if (IsMainThread())
        MainThreadTid.store(AItem.ThreadID);
}

TLogPipeline::TLogPipeline() {
    // Both are destroyed after this object: the loader unloads the libraries only after
    // the pipeline has ended, and the main-thread dispatcher serves the log thread's
    // hand-over calls while the pipeline waits for it.
    FFLoader();
    IsMainThread();
    FWorker = std::make_unique<TFFLogWorker>();
}

TLogPipeline::~TLogPipeline() {
    UninstallLibraryLogCallback();
    // Without a handler DeliverLine returns at once, so the lines still queued can reach the file
    // but do not wait for the main thread.
    FWorker->SetOnLog(nullptr);
    {
        std::lock_guard<std::mutex> lock(FThreadLock);
        FLogThread.reset();
    }
    // Freed after the log thread, whose formatter keeps a plain pointer to the worker; the queues
    // follow because the thread holds a reference to one of them.
    FWorker.reset();
    FOutputQueue.reset();
    FPendingQueue.reset();
    LastLine.Clear();
    TFFLoader::OnAvUtilLoaded = nullptr;
    TFFLoader::OnAvUtilUnloading = nullptr;
}

void TLogPipeline::CreateQueues() {
    std::call_once(FQueuesCreated, [this] {
        FPendingQueue = std::make_unique<TLogQueue>();
        FOutputQueue = std::make_unique<TLogQueue>();
    });
}

TLogQueue& TLogPipeline::PendingQueue() {
    CreateQueues();
    return *FPendingQueue;
}

TLogQueue& TLogPipeline::OutputQueue() {
    CreateQueues();
    return *FOutputQueue;
}

void TLogPipeline::StartLogThread() {
    std::lock_guard<std::mutex> lock(FThreadLock);
    if (FLogThread)
        return;
    TFFLogWorker* worker = FWorker.get();
    FLogThread = std::make_unique<TLogThread>(OutputQueue(), [worker](TLogItem& AItem) {
        worker->DeliverLine(worker->FormatLine(AItem));
    });
}

TLogPipeline& Pipeline() {
    static TLogPipeline instance;
    return instance;
}

TFFLogWorker& FFLogger() { return Pipeline().Worker(); }

// ---------------------------------------------------------------------------------------
// The worker

TFFLogWorker::TFFLogWorker() {
    TFFLogWorker* expected = nullptr;
    VX_ASSERT_MSG(WorkerInstance.compare_exchange_strong(expected, this),
                  "Allow creating only one instance of TFFLogWorker.");
}

TFFLogWorker::~TFFLogWorker() {
    // The exchange gets a copy of this because a failed one overwrites its argument; the slot is
    // emptied only when it holds this very object.
    TFFLogWorker* self = this;
    WorkerInstance.compare_exchange_strong(self, nullptr);
    FFile.Close();
}

// Folds the settings into one flag that writers test with a single load. With no handler,
// LogToFile on and no file name, for example, it becomes true. Callers hold the settings lock, so
// a result from older settings cannot overwrite a newer one.
void TFFLogWorker::UpdateSkip() {
    FSkip.store(!(FActive.load() &&
                  (Handler() != nullptr || (FLogToFile.load() && FHasLogFile.load()))));
}

void TFFLogWorker::SetActive(bool AValue) {
    std::lock_guard<std::recursive_mutex> lock(Pipeline().SettingsLock);
    FActive.store(AValue);
    UpdateSkip();
}

void TFFLogWorker::SetLogFile(const std::string& AValue) {
    std::lock_guard<std::recursive_mutex> lock(Pipeline().SettingsLock);
    if (FFile.SetFileName(AValue)) {
        FHasLogFile.store(!AValue.empty());
        UpdateSkip();
    }
}

void TFFLogWorker::SetLogToFile(bool AValue) {
    std::lock_guard<std::recursive_mutex> lock(Pipeline().SettingsLock);
    if (FLogToFile.load() == AValue)
        return;
    FLogToFile.store(AValue);
    // Closed in both directions; the name is kept, so a later write opens the file again and
    // appends.
    FFile.Close();
    UpdateSkip();
}

void TFFLogWorker::SetLogWithLevel(bool AValue) {
    const int flags = LogFlags();
    SetLogFlags(AValue ? flags | LogFlagPrintLevel : flags & ~LogFlagPrintLevel);
}

void TFFLogWorker::SetLogFlags(int AValue) {
    std::lock_guard<std::recursive_mutex> lock(Pipeline().SettingsLock);
    // The library is told only about a real change. While its entry is null only the stored value
    // changes, which InstallAVLogCallback applies later.
    if (FLogFlags.exchange(AValue) != AValue && av::util.av_log_set_flags)
        av::util.av_log_set_flags(AValue);
}

void TFFLogWorker::SetLogLevel(TLogLevel AValue) {
    std::lock_guard<std::recursive_mutex> lock(Pipeline().SettingsLock);
    const int level = LibraryLevelOf(AValue);
    if (FLibraryLevel.exchange(level) != level && av::util.av_log_set_level)
        av::util.av_log_set_level(level);
}

std::shared_ptr<const TLogEvent> TFFLogWorker::Handler() const {
    // The caller gets a share of the handler, so one replaced during its own call lives until that
    // call returns.
    std::lock_guard<std::mutex> lock(FHandlerLock);
    return FOnLog;
}

TLogEvent TFFLogWorker::OnLog() const {
    const auto handler = Handler();
    return handler ? *handler : TLogEvent();
}

uint64_t TFFLogWorker::SetOnLog(TLogEvent AValue) {
    std::lock_guard<std::recursive_mutex> lock(Pipeline().SettingsLock);
    uint64_t installation;
    {
        std::lock_guard<std::mutex> handlerLock(FHandlerLock);
        FOnLog = AValue ? std::make_shared<const TLogEvent>(std::move(AValue)) : nullptr;
        installation = ++FOnLogInstallation;
    }
    UpdateSkip();
    return installation;
}

void TFFLogWorker::ResetOnLog(uint64_t AInstallation) {
    std::lock_guard<std::recursive_mutex> lock(Pipeline().SettingsLock);
    {
        std::lock_guard<std::mutex> handlerLock(FHandlerLock);
        // If one owner installs as number 1 and another as 2, a late ResetOnLog(1) leaves the
        // second handler in place.
        if (FOnLogInstallation != AInstallation)
            return;
        FOnLog.reset();
    }
    UpdateSkip();
}

void TFFLogWorker::ClearLogFile() {
    std::lock_guard<std::recursive_mutex> lock(Pipeline().SettingsLock);
    FFile.Clear();
}

void TFFLogWorker::InitComponentItem(TLogItem& AItem, TObject* Sender, TLogLevel ALogLevel) {
    InitLogItem(AItem, 1, Sender, nullptr, ALogLevel);
    if (!Sender)
        return;
    // The names are read now, on the writer's thread, so FormatLine only passes the Sender pointer
    // on and does not look inside. A prefix over 255 bytes is cut.
    char prefix[LogPrefixSize];
    if (const auto* component = dynamic_cast<const TComponent*>(Sender))
        PrintInto(prefix, sizeof prefix, "[%s.%s] ", Sender->ClassName().c_str(),
                  component->Name().c_str());
    else
        PrintInto(prefix, sizeof prefix, "[%s] ", Sender->ClassName().c_str());
    AItem.SetPrefix(prefix);
}

void TFFLogWorker::WriteComponentLine(TObject* Sender, TLogLevel ALogLevel, const char* AText,
                                      size_t ALength, bool APlain) {
    std::optional<TLogLine> line;
    {
        std::lock_guard<std::recursive_mutex> lock(Pipeline().SettingsLock);
        TLogItem item;
        InitComponentItem(item, Sender, ALogLevel);
        item.Plain = APlain ? 1 : 0;
        item.SetText(AText, ALength, ComponentLongTextSize);
        line = Emit(std::move(item));
    }
    // Empty when the line was queued or when formatting failed; otherwise the event is raised
    // here, after the lock above is released.
    if (line)
        DeliverSafely(*line);
}

void TFFLogWorker::Log(TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
    if (!Dropped(ALogLevel))
        WriteComponentLine(Sender, ALogLevel, ALogMsg.data(), ALogMsg.size(), false);
}

void TFFLogWorker::Log(TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    LogV(Sender, ALogLevel, AFormat, args);
    va_end(args);
}

void TFFLogWorker::LogV(TObject* Sender, TLogLevel ALogLevel, const char* AFormat,
                        va_list AArgs) {
    if (Dropped(ALogLevel))
        return;
    char text[LogTextSize];
    va_list args;
    // A va_list is used up by one formatting pass, so each pass works on a copy of the caller's.
    va_copy(args, AArgs);
    const int length = std::vsnprintf(text, sizeof text, AFormat, args);
    va_end(args);
    if (length < 0)
        return;
    // The length leaves out the terminator: 2047 characters fit the stack buffer, 2048 need the
    // second pass into a string of exact size.
    if (static_cast<size_t>(length) < sizeof text) {
        WriteComponentLine(Sender, ALogLevel, text, static_cast<size_t>(length), false);
        return;
    }
    std::string longText(static_cast<size_t>(length), '\0');
    va_copy(args, AArgs);
    std::vsnprintf(longText.data(), longText.size() + 1, AFormat, args);
    va_end(args);
    WriteComponentLine(Sender, ALogLevel, longText.data(), longText.size(), false);
}

void TFFLogWorker::Log(const std::string& ALogMsg) {
    if (!Skip())
        WriteComponentLine(nullptr, llQuiet, ALogMsg.data(), ALogMsg.size(), true);
}

// ---------------------------------------------------------------------------------------
// Formatting and delivery

namespace {
thread_local bool NeverWaitForMainThread = false;
} // namespace

// The old value is kept so that scopes can nest: the end of an inner one leaves the flag on for
// the outer.
TWorkerThreadLogScope::TWorkerThreadLogScope() : FSaved(NeverWaitForMainThread) {
    NeverWaitForMainThread = true;
}

TWorkerThreadLogScope::~TWorkerThreadLogScope() { NeverWaitForMainThread = FSaved; }

std::optional<TLogLine> TFFLogWorker::Emit(TLogItem&& AItem) {
    TLogPipeline& pipeline = Pipeline();
    // Synchronous lines are formatted on the spot, except when this thread may not wait and the
    // event goes through the main thread. With TriggerEventInMainThread off, a marked thread still
    // formats at once, since the handler then runs on the writer itself.
    if (Synchronous() && !(NeverWaitForMainThread && TriggerEventInMainThread())) {
        std::optional<TLogLine> line;
        RunShowingFailure([&] { line = FormatLine(AItem); }, "formatting a log line");
        return line;
    }
    pipeline.StartLogThread();
    pipeline.OutputQueue().Push(std::move(AItem));
    return std::nullopt;
}

void TFFLogWorker::WriteToFile(const std::string& ALine) {
    try {
        FFile.WriteLine(ALine);
    } catch (const std::exception& e) {
        // Switched off before the message is shown, so later lines skip the file instead of each
        // reporting the same failure.
        SetLogToFile(false);
        ShowInformation(e.what());
    }
}

// With all decorations on, a line from the main thread reads 12:03:04.007 [00001a2b]* [TFoo.Bar]
// [Info] text. An item can be formatted only once, because its long text is released on the way.
TLogLine TFFLogWorker::FormatLine(TLogItem& AItem) {
    std::string msg;
    if (!AItem.Plain) {
        if (LogWithTime())
            msg += TimeText(AItem.Time);
        if (LogWithThreadID()) {
            char id[32];
            std::snprintf(id, sizeof id,
                          AItem.ThreadID == MainThreadLogID() ? "[%.8x]* " : "[%.8x] ",
                          AItem.ThreadID);
            msg += id;
        }
        msg += AItem.Prefix;
        if (LogWithLevel()) {
            msg += '[';
            msg += LevelNames[AItem.Level];
            msg += "] ";
        }
    }
    AppendWithCRLF(msg, AItem.Data());
    AItem.LongText.reset();
    AItem.LongTextSize = 0;
    // Counts of 0 and 1 add nothing; 2 adds (repeated 2 times).
    if (AItem.RepeatCount > 1)
        msg += " (repeated " + std::to_string(AItem.RepeatCount) + " times)";
    if (LogToFile())
        WriteToFile(msg);
    return TLogLine{AItem.FromComponent ? AItem.SenderObject : this, AItem.ThreadID,
                    AItem.Level, std::move(msg)};
}

void TFFLogWorker::DeliverLine(const TLogLine& ALine) {
    if (!Handler())
        return;
    auto raise = [this, &ALine] {
        // Taken again at delivery: a handler removed meanwhile is not called any more.
        if (const auto handler = Handler())
            (*handler)(ALine.Sender, static_cast<int>(ALine.ThreadID), ALine.Level, ALine.Msg);
    };
    // The lambda refers to ALine, so it has to run before this method returns.
    if (TriggerEventInMainThread())
        RunInMainThread(raise);
    else
        raise();
}

// An exception from the handler ends here and does not reach the code that wrote the line.
void TFFLogWorker::DeliverSafely(const TLogLine& ALine) {
    RunShowingFailure([&] { DeliverLine(ALine); }, "the log event handler");
}

} // namespace vexmo
