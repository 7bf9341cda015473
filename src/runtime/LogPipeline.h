#pragma once
// Process-wide state of the logging pipeline, shared by the log worker, the library
// callback and the log thread (internal to those units).
#include <cstddef>
#include <memory>
#include <mutex>

#include "runtime/LogItem.h"
#include "runtime/LogQueue.h"
#include "runtime/LogThread.h"
#include "runtime/LogWorker.h"

namespace vexmo {

class TLogPipeline {
public:
    TLogPipeline();
    // Ends the pipeline: takes the callback out of the media libraries, removes the
    // event handler, lets the log thread write what is still queued and stops it, frees
    // the worker (closing the log file), then the queues.
    ~TLogPipeline();
    TLogPipeline(const TLogPipeline&) = delete;
    TLogPipeline& operator=(const TLogPipeline&) = delete;

    // Serialises library lines, PendingQueue handling and LastLine.
    std::mutex CallbackLock;
    // Serialises component lines, setting changes and ClearLogFile.  Recursive: a
    // synchronous component line that fails to write the file switches LogToFile off.
    std::recursive_mutex SettingsLock;
    // The last finished library line, for repeat folding (under CallbackLock).
    TLogItem LastLine;

    // Unfinished library lines, at most one per thread.
    TLogQueue& PendingQueue();
    // Finished lines waiting for the log thread.
    TLogQueue& OutputQueue();
    void StartLogThread();

    TFFLogWorker& Worker() { return *FWorker; }

private:
    void CreateQueues();

    std::once_flag FQueuesCreated;
    std::unique_ptr<TLogQueue> FPendingQueue;
    std::unique_ptr<TLogQueue> FOutputQueue;
    std::mutex FThreadLock;
    std::unique_ptr<TLogThread> FLogThread;
    std::unique_ptr<TFFLogWorker> FWorker;
};

TLogPipeline& Pipeline();

// Formats into ABuffer with the C library's formatter of the loader when it is loaded,
// else the one linked into the program.  Returns what vsnprintf returns.
int PrintIntoV(char* ABuffer, size_t ASize, const char* AFormat, va_list AArgs);
int PrintInto(char* ABuffer, size_t ASize, const char* AFormat, ...)
    __attribute__((format(printf, 3, 4)));

// Zeroes AItem and fills in its header: sender or context, the calling thread, level
// and the current time.
void InitLogItem(TLogItem& AItem, uint32_t AFromComponent, TObject* ASender, void* AContext,
                 TLogLevel ALevel);

// The id of the thread that is the main thread, once it has written a line; 0 before.
uint32_t MainThreadLogID();

// Takes LibraryLogCallback out of the media libraries (back to their default) and waits
// until no call of it is running any more.
void UninstallLibraryLogCallback();

} // namespace vexmo
