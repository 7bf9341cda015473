#pragma once
// The logger component: the application's view of the process-wide logging pipeline.
// Every property reads or writes the pipeline's settings; the component keeps only the
// event handler it installed, which it removes again when it goes.
#include <cstdarg>
#include <string>

#include "components/FFBaseComponent.h"
#include "runtime/LogWorker.h"

namespace vexmo {

class TDAZevezo : public TFFBaseComponent {
public:
    // Only one logger may exist at a time ("Allow creating only one instance of
    // TDAZevezo." otherwise).
    explicit TDAZevezo(TComponent* AOwner = nullptr);
    ~TDAZevezo() override;
    std::string ClassName() const override { return "TDAZevezo"; }

    bool Active() const { return FFLogger().Active(); }
    void SetActive(bool AValue) { FFLogger().SetActive(AValue); }
    std::string LogFile() const { return FFLogger().LogFile(); }
    void SetLogFile(const std::string& AValue) { FFLogger().SetLogFile(AValue); }
    TLogLevel LogLevel() const { return FFLogger().LogLevel(); }
    void SetLogLevel(TLogLevel AValue) { FFLogger().SetLogLevel(AValue); }
    bool LogToFile() const { return FFLogger().LogToFile(); }
    void SetLogToFile(bool AValue) { FFLogger().SetLogToFile(AValue); }
    bool LogWithLevel() const { return FFLogger().LogWithLevel(); }
    void SetLogWithLevel(bool AValue) { FFLogger().SetLogWithLevel(AValue); }
    bool LogWithThreadID() const { return FFLogger().LogWithThreadID(); }
    void SetLogWithThreadID(bool AValue) { FFLogger().SetLogWithThreadID(AValue); }
    bool LogWithTime() const { return FFLogger().LogWithTime(); }
    void SetLogWithTime(bool AValue) { FFLogger().SetLogWithTime(AValue); }
    bool Synchronous() const { return FFLogger().Synchronous(); }
    void SetSynchronous(bool AValue) { FFLogger().SetSynchronous(AValue); }
    bool TriggerEventInMainThread() const { return FFLogger().TriggerEventInMainThread(); }
    void SetTriggerEventInMainThread(bool AValue) {
        FFLogger().SetTriggerEventInMainThread(AValue);
    }
    // The media libraries' log flag word.
    int LogFlags() const { return FFLogger().LogFlags(); }
    void SetLogFlags(int AValue) { FFLogger().SetLogFlags(AValue); }

    TLogEvent OnLog() const { return FFLogger().OnLog(); }
    void SetOnLog(TLogEvent AValue);

    void Log(TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
        FFLogger().Log(Sender, ALogLevel, ALogMsg);
    }
    void Log(TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 4, 5)));
    void ClearLogFile() { FFLogger().ClearLogFile(); }

private:
    // The worker's installation number of the handler this logger set; 0 when none.
    uint64_t FOnLogInstallation = 0;
};

} // namespace vexmo
