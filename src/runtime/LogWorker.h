#pragma once
// The process-wide logging pipeline.
//
// Every log line of the process ends here: the media libraries' messages through
// LibraryLogCallback (installed into their log facility whenever the utility library is
// loaded) and the lines the engine and the components write through the worker's Log
// operations.  The pipeline filters by level, assembles partial library messages into
// whole lines per thread, folds repeated library lines, decorates each line (time,
// thread, source, level) and hands it, on a background thread or synchronously, to an
// optional log file and to one application event.
//
// Locks: the callback lock serialises library lines, the unfinished-line queue and the
// repeat folding; the settings lock serialises component lines and setting changes;
// each queue and the log file have their own lock.  In the default asynchronous mode a
// writer only copies its line into a ring; the log thread writes the file and raises the
// event (through the main thread when TriggerEventInMainThread is on).  In Synchronous
// mode the writer formats the line and writes the file under its lock, then releases
// every logging lock before it raises the event, so that a writer waiting for the main
// thread never holds a lock the main thread may need for its own log lines.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/LogEvent.h"
#include "runtime/LogFile.h"
#include "runtime/LogItem.h"
#include "runtime/LogLevel.h"
#include "runtime/Object.h"

namespace vexmo {

/// A formatted line ready for the application event.
struct TLogLine {
    TObject* Sender = nullptr;  ///< the writing object, or the worker for library lines
    uint32_t ThreadID = 0;      ///< the writing thread (CurrentThreadID())
    TLogLevel Level = llQuiet;  ///< the line's level
    std::string Msg;            ///< the decorated line
};

/// The process-wide log pipeline, FFLogger(); TDAZevezo is its component face.  Every
/// member may be called from any thread.
class TFFLogWorker : public TObject {
public:
    /// Only one instance may exist: the process-wide one (FFLogger()).  Another fails with
    /// "Allow creating only one instance of TFFLogWorker.".
    TFFLogWorker();
    ~TFFLogWorker() override;
    TFFLogWorker(const TFFLogWorker&) = delete;
    TFFLogWorker& operator=(const TFFLogWorker&) = delete;
    std::string ClassName() const override { return "TFFLogWorker"; }

    /// A component line; dropped when nothing can receive it or its level is filtered.
    void Log(TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
    /// printf-style; nothing is formatted when the line would be dropped.
    void Log(TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 4, 5)));
    /// The same with a va_list.
    void LogV(TObject* Sender, TLogLevel ALogLevel, const char* AFormat, va_list AArgs);
    /// A plain line (banners, help texts): no decoration, no level filter.
    void Log(const std::string& ALogMsg);
    /// Emits a held repeated library line now, with its count lowered by one.
    void FlushRepeats();
    /// Installs LibraryLogCallback and applies the current flags and level; the utility
    /// library's log entries must be loaded ("Assertion failure" otherwise).
    void InstallAVLogCallback();
    /// Truncates the open log file, or deletes the named file when none is open.
    void ClearLogFile();

    /// \copydoc TDAZevezo::Active()
    ///@{
    bool Active() const { return FActive.load(); }
    void SetActive(bool AValue);
    ///@}
    /// \copydoc TDAZevezo::LogFile()
    ///@{
    std::string LogFile() { return FFile.FileName(); }
    void SetLogFile(const std::string& AValue);
    ///@}
    /// \copydoc TDAZevezo::LogToFile()
    ///@{
    bool LogToFile() const { return FLogToFile.load(); }
    void SetLogToFile(bool AValue);
    ///@}
    /// \copydoc TDAZevezo::LogWithTime()
    ///@{
    bool LogWithTime() const { return FLogWithTime.load(); }
    void SetLogWithTime(bool AValue) { FLogWithTime.store(AValue); }
    ///@}
    /// \copydoc TDAZevezo::LogWithThreadID()
    ///@{
    bool LogWithThreadID() const { return FLogWithThreadID.load(); }
    void SetLogWithThreadID(bool AValue) { FLogWithThreadID.store(AValue); }
    ///@}
    /// \copydoc TDAZevezo::LogWithLevel()
    ///@{
    bool LogWithLevel() const { return (LogFlags() & LogFlagPrintLevel) != 0; }
    void SetLogWithLevel(bool AValue);
    ///@}
    /// \copydoc TDAZevezo::Synchronous()
    ///@{
    bool Synchronous() const { return FSynchronous.load(); }
    void SetSynchronous(bool AValue) { FSynchronous.store(AValue); }
    ///@}
    /// \copydoc TDAZevezo::TriggerEventInMainThread()
    ///@{
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
    void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread.store(AValue); }
    ///@}
    /// \copydoc TDAZevezo::LogFlags()
    ///@{
    int LogFlags() const { return FLogFlags.load(); }
    void SetLogFlags(int AValue);
    ///@}
    /// \copydoc TDAZevezo::LogLevel()
    ///@{
    TLogLevel LogLevel() const { return LogLevelOf(FLibraryLevel.load()); }
    void SetLogLevel(TLogLevel AValue);
    ///@}
    /// The media libraries' numeric level (LogLevel*8-8).
    int LibraryLevel() const { return FLibraryLevel.load(); }

    /// The handler of each formatted line; empty when none is installed.
    TLogEvent OnLog() const;
    /// Installs the handler (an empty one removes it) and returns a number that names this
    /// installation, for ResetOnLog.
    uint64_t SetOnLog(TLogEvent AValue);
    /// Removes the handler when it is still the one of installation AInstallation.
    void ResetOnLog(uint64_t AInstallation);

    /// True when no line can reach any destination.
    bool Skip() const { return FSkip.load(); }
    /// True when a line of ALogLevel would be dropped.
    bool Dropped(TLogLevel ALogLevel) const {
        return Skip() || LibraryLevelOf(ALogLevel) > LibraryLevel();
    }

    /// Pipeline internals, used by the library callback and the log thread.
    /// Hands a finished line on: queued for the log thread, or, in Synchronous mode,
    /// formatted (and written to the file) at once and returned for DeliverLine, which the
    /// caller runs after releasing its locks.
    std::optional<TLogLine> Emit(TLogItem&& AItem);
    /// Builds the decorated line of AItem and writes it to the log file.
    TLogLine FormatLine(TLogItem& AItem);
    /// Raises the event of a formatted line.
    void DeliverLine(const TLogLine& ALine);
    /// DeliverLine with a failure of the handler shown as information.
    void DeliverSafely(const TLogLine& ALine);

private:
    void InitComponentItem(TLogItem& AItem, TObject* Sender, TLogLevel ALogLevel);
    void WriteComponentLine(TObject* Sender, TLogLevel ALogLevel, const char* AText,
                            size_t ALength, bool APlain);
    void WriteToFile(const std::string& ALine);
    void UpdateSkip();
    std::shared_ptr<const TLogEvent> Handler() const;

    std::atomic<bool> FActive{true};
    std::atomic<bool> FLogToFile{false};
    std::atomic<bool> FHasLogFile{false};
    std::atomic<bool> FLogWithTime{true};
    std::atomic<bool> FLogWithThreadID{true};
    std::atomic<bool> FSynchronous{false};
    std::atomic<bool> FTriggerEventInMainThread{true};
    std::atomic<int> FLogFlags{LogFlagSkipRepeated | LogFlagPrintLevel};
    std::atomic<int> FLibraryLevel{LibraryLevelOf(llInfo)};
    std::atomic<bool> FSkip{true};
    TLogFile FFile;

    mutable std::mutex FHandlerLock;
    std::shared_ptr<const TLogEvent> FOnLog;
    uint64_t FOnLogInstallation = 0;
};

/// The process-wide worker.
TFFLogWorker& FFLogger();

/// While alive, lines written by the calling thread are queued for the log thread even in
/// Synchronous mode when the event is raised in the main thread: a demuxing or muxing
/// thread must never wait for the user interface (the main thread may be waiting for it).
class TWorkerThreadLogScope {
public:
    TWorkerThreadLogScope();
    ~TWorkerThreadLogScope();
    TWorkerThreadLogScope(const TWorkerThreadLogScope&) = delete;
    TWorkerThreadLogScope& operator=(const TWorkerThreadLogScope&) = delete;

private:
    bool FSaved;
};

/// The callback installed into the media libraries' log facility.
void LibraryLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs);

/// The 32-bit id of the calling thread (the kernel's thread id).
uint32_t CurrentThreadID();

} // namespace vexmo
