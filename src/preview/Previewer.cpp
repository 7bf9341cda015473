/*
 * Hands out previewers from a process-wide factory guarded by a mutex, and formats their captions.
 * Both live in function-local statics, so they exist on first use, even during static
 * initialization.
 */
#include "preview/Previewer.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "runtime/FFHeaders.h"

namespace vexmo {

namespace {

std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

TPreviewerFactory& Factory() {
    static TPreviewerFactory factory;
    return factory;
}

} // namespace

void SetPreviewerFactory(TPreviewerFactory AFactory) {
    std::lock_guard<std::mutex> lock(FactoryLock());
    Factory() = std::move(AFactory);
}

std::shared_ptr<TPreviewer> CreatePreviewer() {
    TPreviewerFactory factory;
    {
        std::lock_guard<std::mutex> lock(FactoryLock());
        // Copied so that the factory runs without the lock; it may then call SetPreviewerFactory
        // itself without deadlock.
        factory = Factory();
    }
    std::shared_ptr<TPreviewer> previewer = factory ? factory() : nullptr;
    // A factory that returns null also yields the headless previewer.
    return previewer ? previewer : std::make_shared<THeadlessPreviewer>();
}

std::string PreviewCaption(int64_t APTS) {
    if (APTS == AV_NOPTS_VALUE) return "N/A";
    // 59995000 becomes 60000000 and prints 00:01:00.000.
    const int64_t t = APTS + 5000;
    const int64_t ms = t / 1000 % 1000;
    const int64_t seconds = t / 1000000;
    char text[64];
    std::snprintf(text, sizeof text, "%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64 ".%.3" PRId64, seconds / 3600,
                  seconds / 60 % 60, seconds % 60, ms);
    return text;
}

} // namespace vexmo
