#include "components/HandlerScope.h"

namespace vexmo {

namespace {
// The innermost handler this thread runs; each scope links the one it is nested in.
thread_local const THandlerScope* Innermost = nullptr;
} // namespace

THandlerScope::THandlerScope(const void* AOwner, const TRunCalls* ARun) : FOwner(AOwner), FOuter(Innermost) {
    if (ARun) FLend.emplace(*ARun);
    Innermost = this;
}

THandlerScope::~THandlerScope() { Innermost = FOuter; }

bool THandlerScope::Inside(const void* AOwner) {
    for (const THandlerScope* scope = Innermost; scope; scope = scope->FOuter)
        if (scope->FOwner == AOwner) return true;
    return false;
}

} // namespace vexmo
