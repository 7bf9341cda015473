#pragma once
// Marks the stretch of a thread in which a component runs one of its user's event
// handlers.  The component asks about it where waiting would never end: a task whose
// event is being handled (or that waits for a lock held around the handler) cannot end
// before the handler returns.
#include <optional>

#include "engine/RunCalls.h"

namespace vexmo {

class THandlerScope {
public:
    // AOwner: the component whose handler runs.  ARun: the calls of the run that raised
    // the event and waits for it to be handled on this thread (nullptr: none), which
    // this thread may then make for it.
    THandlerScope(const void* AOwner, const TRunCalls* ARun);
    ~THandlerScope();
    THandlerScope(const THandlerScope&) = delete;
    THandlerScope& operator=(const THandlerScope&) = delete;

    // True while this thread is inside a handler of AOwner (at any depth).
    static bool Inside(const void* AOwner);

private:
    const void* FOwner;
    const THandlerScope* FOuter;
    std::optional<TRunCalls::TLend> FLend;
};

} // namespace vexmo
