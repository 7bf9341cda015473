/*
 * Collects what the media library logs by standing in as its process-wide callback. The callback
 * gets no user pointer, so a file-level pointer leads it to the current instance, where formatted
 * lines are appended under a lock. Readers work on copies of that list.
 */
#include "support/AvLogCapture.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/LibEntries.h"

namespace vexmo::test {

namespace {
TAvLogCapture* ActiveCapture = nullptr;
}

TAvLogCapture::TAvLogCapture() {
    ActiveCapture = this;
    av::util.av_log_set_callback(&TAvLogCapture::Callback);
}

TAvLogCapture::~TAvLogCapture() {
    av::util.av_log_set_callback(av::util.av_log_default_callback);
    ActiveCapture = nullptr;
}

void TAvLogCapture::Callback(void* AAvcl, int ALevel, const char* AFormat, va_list AArgs) {
    TAvLogCapture* self = ActiveCapture;
    if (!self) return;
    char buf[4096];
    // A message longer than 4095 characters is cut to fit, since vsnprintf always ends the buffer
    // with a null.
    std::vsnprintf(buf, sizeof buf, AFormat, AArgs);
    std::string item;
    if (AAvcl) {
        const AVClass* cls = *static_cast<const AVClass**>(AAvcl);
        if (cls && cls->item_name) item = cls->item_name(AAvcl);
    }
    std::lock_guard<std::mutex> guard(self->FLock);
    self->FLines.push_back({ALevel, item, buf});
}

std::vector<TCapturedLogLine> TAvLogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLines;
}

std::string TAvLogCapture::Text() const {
    std::string all;
    // Lines() takes the lock itself and returns a copy. Holding FLock here as well would lock a
    // non-recursive mutex twice.
    for (const auto& l : Lines()) all += l.text;
    return all;
}

bool TAvLogCapture::Contains(int ALevel, const std::string& ASubText) const {
    for (const auto& l : Lines())
        if (l.level == ALevel && l.text.find(ASubText) != std::string::npos) return true;
    return false;
}

void TAvLogCapture::Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FLines.clear();
}

} // namespace vexmo::test
