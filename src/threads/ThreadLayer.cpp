/*
 * Runs a routine on a std::thread and turns failures into return codes instead of exceptions.
 * ThreadCreate fills the record, ThreadStart stores the result in it from the new thread, and
 * ThreadJoin reads it after the join, so no lock is needed. The thread holds a pointer to the
 * record, which must stay in place meanwhile.
 */
#include "threads/ThreadLayer.h"

#include <algorithm>
#include <system_error>

#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

void ThreadStart(TWinThread* AThread) {
    int ret;
    try {
        ret = AThread->func(AThread->arg);
    } catch (...) {
        ret = AVERROR_BUG;
    }
    AThread->ret = ret;
}

} // namespace

TWinThread::~TWinThread() {
    if (!handle.joinable()) return;
    if (handle.get_id() == std::this_thread::get_id())
        handle.detach();
    else
        handle.join();
}

int ThreadCreate(TWinThread& AThread, TThreadFunc AFunc, void* AArg) {
    if (AThread.handle.joinable()) return 1;
    AThread.func = std::move(AFunc);
    AThread.arg = AArg;
    // Reset before the thread starts; afterwards this could overwrite the result of a routine that
    // returns quickly.
    AThread.ret = 0;
    try {
        AThread.handle = std::thread(ThreadStart, &AThread);
    } catch (const std::system_error&) {
        return 1;
    }
    return 0;
}

int ThreadJoin(TWinThread& AThread, int* AResult) {
    if (!AThread.handle.joinable()) return AVERROR(EINVAL);
    if (AThread.handle.get_id() == std::this_thread::get_id()) return AVERROR(EDEADLK);
    try {
        AThread.handle.join();
    } catch (const std::system_error& e) {
        return e.code() == std::errc::invalid_argument ? AVERROR(EINVAL) : AVERROR(EDEADLK);
    }
    if (AResult) *AResult = static_cast<int>(AThread.ret);
    return 0;
}

int CoreCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

} // namespace vexmo
