#pragma once
// The thread layer of the engine: starts a thread on a routine with one pointer argument
// and later joins it and takes the routine's integer result.  The demuxing and muxing
// threads are started and joined through it.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace vexmo {

using TThreadFunc = std::function<int(void* AArg)>;

// A thread record, embedded in the record of its owner.
struct TWinThread {
    TWinThread() = default;
    TWinThread(const TWinThread&) = delete;
    TWinThread& operator=(const TWinThread&) = delete;
    // Joins a thread that its owner never joined: destroying a running std::thread would
    // end the process.
    ~TWinThread();

    std::thread handle;
    TThreadFunc func;
    void* arg = nullptr;
    int64_t ret = 0;  // the routine's result, written when it returns
};

// Starts a thread that runs AFunc(AArg) and keeps its result in AThread.ret.  0, or 1
// when the thread could not be created (or AThread still holds an unjoined thread).
// An exception that escapes the routine ends it with the result AVERROR_BUG.
int ThreadCreate(TWinThread& AThread, TThreadFunc AFunc, void* AArg);
// Waits for the thread's end and hands its result to AResult when given.  0;
// AVERROR(EINVAL) when there is no thread to join; AVERROR(EDEADLK) when the thread tried
// to join itself or the join failed otherwise (the thread record is left as it was).
int ThreadJoin(TWinThread& AThread, int* AResult = nullptr);

// The cores this process may use, at least 1: the processors of its affinity mask,
// fewer when its control group limits its CPU time (a quota of 1.5 processors counts as
// 2).  Read anew on each call, so a mask changed meanwhile counts.
int CoreCount();

// The most threads an option may ask a codec or filter chain for: four for each usable
// core.  More only add hand-overs, and each thread costs a stack and buffers.
int MaxThreadCount();

// The processors a control group's CPU limit allows: ACpuMax is the text of a cgroup v2
// "cpu.max" file ("QUOTA PERIOD" in microseconds, "max PERIOD" without a limit), rounded
// up; 0 when the text sets no limit or does not parse.
int CoresOfCpuMax(const std::string& ACpuMax);

} // namespace vexmo
