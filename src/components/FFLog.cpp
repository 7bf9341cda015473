/*
 * Passes log calls to the process-wide logger and admits one component at a time: the constructor
 * claims an atomic slot, and the destructor removes its handler before freeing that slot.
 */
#include "components/FFLog.h"

#include <atomic>

#include "runtime/Assert.h"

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
