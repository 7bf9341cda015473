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
    /// Only one logger may exist at a time ("Allow creating only one instance of
    /// TDAZevezo." otherwise).
    explicit TDAZevezo(TComponent* AOwner = nullptr);
    /// Removes the OnLog handler this logger installed, if it is still the pipeline's.
    ~TDAZevezo() override;
    std::string ClassName() const override { return "TDAZevezo"; }

    bool Active() const;
    void SetActive(bool AValue);
    std::string LogFile() const;
    void SetLogFile(const std::string& AValue);
    TLogLevel LogLevel() const;
    void SetLogLevel(TLogLevel AValue);
    bool LogToFile() const;
    void SetLogToFile(bool AValue);
    bool LogWithLevel() const;
    void SetLogWithLevel(bool AValue);
    bool LogWithThreadID() const;
    void SetLogWithThreadID(bool AValue);
    bool LogWithTime() const;
    void SetLogWithTime(bool AValue);
    bool Synchronous() const;
    void SetSynchronous(bool AValue);
    bool TriggerEventInMainThread() const;
    void SetTriggerEventInMainThread(bool AValue);
    // The media libraries' log flag word (LogFlagSkipRepeated, LogFlagPrintLevel).
    int LogFlags() const;
    void SetLogFlags(int AValue);

    TLogEvent OnLog() const;
    void SetOnLog(TLogEvent AValue);

    void Log(TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
    void Log(TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 4, 5)));
    void ClearLogFile();

private:
    // The worker's installation number of the handler this logger set; 0 when none.
    uint64_t FOnLogInstallation = 0;
};

} // namespace vexmo
