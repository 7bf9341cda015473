#include "components/FFLog.h"

#include <atomic>

#include "runtime/Assert.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {
std::atomic<TDAZevezo*> LoggerInstance{nullptr};
} // namespace

TDAZevezo::TDAZevezo(TComponent* AOwner) : TFFBaseComponent(AOwner) {
    TDAZevezo* expected = nullptr;
    VX_ASSERT_MSG(LoggerInstance.compare_exchange_strong(expected, this),
                  "Allow creating only one instance of TDAZevezo.");
}

TDAZevezo::~TDAZevezo() {
    if (FOnLogInstallation)
        FFLogger().ResetOnLog(FOnLogInstallation);
    TDAZevezo* self = this;
    // Clears the slot only if it holds this object, leaving another instance's claim alone.
    LoggerInstance.compare_exchange_strong(self, nullptr);
}

// Every setting is the pipeline's.
bool TDAZevezo::Active() const { return FFLogger().Active(); }
void TDAZevezo::SetActive(bool AValue) { FFLogger().SetActive(AValue); }
std::string TDAZevezo::LogFile() const { return FFLogger().LogFile(); }
void TDAZevezo::SetLogFile(const std::string& AValue) { FFLogger().SetLogFile(AValue); }
TLogLevel TDAZevezo::LogLevel() const { return FFLogger().LogLevel(); }
void TDAZevezo::SetLogLevel(TLogLevel AValue) { FFLogger().SetLogLevel(AValue); }
bool TDAZevezo::LogToFile() const { return FFLogger().LogToFile(); }
void TDAZevezo::SetLogToFile(bool AValue) { FFLogger().SetLogToFile(AValue); }
bool TDAZevezo::LogWithLevel() const { return FFLogger().LogWithLevel(); }
void TDAZevezo::SetLogWithLevel(bool AValue) { FFLogger().SetLogWithLevel(AValue); }
bool TDAZevezo::LogWithThreadID() const { return FFLogger().LogWithThreadID(); }
void TDAZevezo::SetLogWithThreadID(bool AValue) { FFLogger().SetLogWithThreadID(AValue); }
bool TDAZevezo::LogWithTime() const { return FFLogger().LogWithTime(); }
void TDAZevezo::SetLogWithTime(bool AValue) { FFLogger().SetLogWithTime(AValue); }
bool TDAZevezo::Synchronous() const { return FFLogger().Synchronous(); }
void TDAZevezo::SetSynchronous(bool AValue) { FFLogger().SetSynchronous(AValue); }
bool TDAZevezo::TriggerEventInMainThread() const { return FFLogger().TriggerEventInMainThread(); }
void TDAZevezo::SetTriggerEventInMainThread(bool AValue) { FFLogger().SetTriggerEventInMainThread(AValue); }
int TDAZevezo::LogFlags() const { return FFLogger().LogFlags(); }
void TDAZevezo::SetLogFlags(int AValue) { FFLogger().SetLogFlags(AValue); }
TLogEvent TDAZevezo::OnLog() const { return FFLogger().OnLog(); }

void TDAZevezo::Log(TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
    FFLogger().Log(Sender, ALogLevel, ALogMsg);
}

void TDAZevezo::ClearLogFile() { FFLogger().ClearLogFile(); }

void TDAZevezo::SetOnLog(TLogEvent AValue) {
    const bool assigned = static_cast<bool>(AValue);
    const uint64_t installation = FFLogger().SetOnLog(std::move(AValue));
    // Zero after clearing the handler, so the destructor has nothing to remove.
    FOnLogInstallation = assigned ? installation : 0;
}

void TDAZevezo::Log(TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    FFLogger().LogV(Sender, ALogLevel, AFormat, args);
    va_end(args);
}

} // namespace vexmo
