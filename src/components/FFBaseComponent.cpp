#include "components/FFBaseComponent.h"

#include <cfenv>

#include "runtime/LibEntries.h"
#include "runtime/MainThread.h"

namespace vexmo {

namespace {

// Every exception the C library lets us trap.  The x87 denormal-operand exception has no
// <cfenv> name; it is masked by default on this platform and nothing here unmasks it.
constexpr int AllFPUExceptions = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW |
                                 FE_INEXACT;

// The exceptions that were unmasked when the program started, taken while the library
// is initialised (before any code of ours could change them).
const int StartupFPUTraps = fegetexcept();

int FPUDisableCount = 0;

void SetFPUTraps(int ATraps) {
    fedisableexcept(AllFPUExceptions);
    if (ATraps)
        feenableexcept(ATraps);
}

} // namespace

int SeekFlagsToAV(TSeekFlags AFlags) {
    int result = 0;
    if (AFlags.Contains(sfBackward)) result |= AVSEEK_FLAG_BACKWARD;
    if (AFlags.Contains(sfByte)) result |= AVSEEK_FLAG_BYTE;
    if (AFlags.Contains(sfAny)) result |= AVSEEK_FLAG_ANY;
    if (AFlags.Contains(sfFrame)) result |= AVSEEK_FLAG_FRAME;
    return result;
}

TFFBaseComponent::TFFBaseComponent(TComponent* AOwner)
    : TComponent(AOwner), FVersion("10.1"), FReadTimeout(30000), FWriteTimeout(30000) {
    // The thread that creates the first component is the main thread.
    InitMainThread();
}

TFFBaseComponent::~TFFBaseComponent() = default;

void TFFBaseComponent::SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }

void TFFBaseComponent::SetWriteTimeout(int32_t AValue) { FWriteTimeout = AValue; }

void TFFBaseComponent::DisableFPUExceptions() {
    if (++FPUDisableCount == 1)
        SetFPUTraps(0);
}

void TFFBaseComponent::RestoreFPUExceptions() {
    if (FPUDisableCount == 0)
        return;
    if (--FPUDisableCount == 0)
        SetFPUTraps(StartupFPUTraps);
}

bool TFFBaseComponent::FPUExceptionsDisabled() { return FPUDisableCount > 0; }

} // namespace vexmo
