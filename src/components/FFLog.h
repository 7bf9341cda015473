#pragma once
// The logger component: the application's view of the process-wide logging pipeline.
// Every property reads or writes the pipeline's settings; the component keeps only the
// event handler it installed, which it removes again when it goes.
#include <cstdarg>
#include <string>

#include "components/FFBaseComponent.h"
#include "runtime/LogEvent.h"
#include "runtime/LogLevel.h"

namespace vexmo {

/// The logger component: its properties are the settings of the process-wide log
/// pipeline (FFLogger()), and the handler it installs goes with it.
class TDAZevezo : public TFFBaseComponent {
public:
    /// The logger.  Only one may exist at a time: another raises the assertion failure
    /// "Allow creating only one instance of TDAZevezo.".
    explicit TDAZevezo(TComponent* AOwner = nullptr);
    /// Removes the OnLog handler this logger installed, if it is still the pipeline's.
    ~TDAZevezo() override;
    std::string ClassName() const override { return "TDAZevezo"; }

    /// Lines reach the file and the event only while it is on (at first).
    ///@{
    bool Active() const;
    void SetActive(bool AValue);
    ///@}
    /// The log file's name; lines are written to it while LogToFile is on.
    ///@{
    std::string LogFile() const;
    void SetLogFile(const std::string& AValue);
    ///@}
    /// The filter: lines of a later level are dropped.  llInfo at first.
    ///@{
    TLogLevel LogLevel() const;
    void SetLogLevel(TLogLevel AValue);
    ///@}
    /// Writes the lines to LogFile.  Off at first.
    ///@{
    bool LogToFile() const;
    void SetLogToFile(bool AValue);
    ///@}
    /// Puts the level's name in each line.  On at first.
    ///@{
    bool LogWithLevel() const;
    void SetLogWithLevel(bool AValue);
    ///@}
    /// Puts the writing thread's id in each line.  On at first.
    ///@{
    bool LogWithThreadID() const;
    void SetLogWithThreadID(bool AValue);
    ///@}
    /// Puts the time in each line.  On at first.
    ///@{
    bool LogWithTime() const;
    void SetLogWithTime(bool AValue);
    ///@}
    /// On: the writing thread formats its line, writes the file and raises OnLog itself.
    /// Off (at first): it queues the line for the pipeline's thread, which does that.
    ///@{
    bool Synchronous() const;
    void SetSynchronous(bool AValue);
    ///@}
    /// On (at first): OnLog runs on the main thread.  Off: on the thread that delivers the
    /// line (the writer in Synchronous mode, else the pipeline's thread).
    ///@{
    bool TriggerEventInMainThread() const;
    void SetTriggerEventInMainThread(bool AValue);
    ///@}
    /// The media libraries' log flag word (LogFlagSkipRepeated, LogFlagPrintLevel; both
    /// at first).
    ///@{
    int LogFlags() const;
    void SetLogFlags(int AValue);
    ///@}

    /// The pipeline's handler of each formatted line; empty when none is installed.
    TLogEvent OnLog() const;
    /// Installs the pipeline's handler (an empty function removes it); the logger's
    /// destructor removes the one it installed.
    void SetOnLog(TLogEvent AValue);

    /// Writes a line from Sender at ALogLevel; dropped when the level is filtered or
    /// nothing can receive it.
    void Log(TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
    /// The same, printf-style; nothing is formatted when the line would be dropped.
    void Log(TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 4, 5)));
    /// Truncates the open log file, or deletes the named file when none is open.
    void ClearLogFile();

private:
    // The worker's installation number of the handler this logger set; 0 when none.
    uint64_t FOnLogInstallation = 0;
};

} // namespace vexmo
