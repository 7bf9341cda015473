#include "threads/ThreadLayer.h"

#include <sched.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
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

namespace {

constexpr int ThreadsPerCoreBound = 4;

std::string FileText(const std::string& APath) {
    std::ifstream file(APath);
    std::ostringstream text;
    text << file.rdbuf();
    return file ? text.str() : std::string();
}

int CoresOfQuota(long long AQuota, long long APeriod) {
    if (AQuota <= 0 || APeriod <= 0) return 0;
    return static_cast<int>(std::min<long long>((AQuota + APeriod - 1) / APeriod, INT_MAX));
}

int AffinityCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

// The tightest CPU limit of the control group of this process and of the groups above it
// (each limit applies to everything below it); 0 when none is set or none can be read.
// A process inside a container usually sees its own group as the root of the mount.
int CgroupCores() {
    std::istringstream groups(FileText("/proc/self/cgroup"));
    std::string line;
    int cores = 0;
    auto take = [&cores](int ALimit) {
        if (ALimit > 0 && (cores == 0 || ALimit < cores)) cores = ALimit;
    };
    while (std::getline(groups, line)) {
        // "ID:CONTROLLERS:PATH"; v2 has the ID 0 and no controllers.
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::filesystem::path group = line.substr(second + 1);
        const bool v2 = controllers.empty();
        std::string v1Root;
        if (!v2) {
            std::istringstream names(controllers);
            std::string name;
            while (std::getline(names, name, ','))
                if (name == "cpu") v1Root = "/sys/fs/cgroup/" + controllers;
            if (v1Root.empty()) continue;
        }
        for (;;) {
            const std::string dir = (v2 ? std::string("/sys/fs/cgroup") : v1Root) + group.string();
            if (v2) {
                take(CoresOfCpuMax(FileText(dir + "/cpu.max")));
            } else {
                long long quota = 0, period = 0;
                std::istringstream(FileText(dir + "/cpu.cfs_quota_us")) >> quota;
                std::istringstream(FileText(dir + "/cpu.cfs_period_us")) >> period;
                take(CoresOfQuota(quota, period));
            }
            if (group == group.root_path() || group.empty()) break;
            group = group.parent_path();
        }
    }
    return cores;
}

} // namespace

int CoresOfCpuMax(const std::string& ACpuMax) {
    std::istringstream text(ACpuMax);
    long long quota = 0, period = 0;
    if (!(text >> quota >> period)) return 0;  // "max ..." or no text
    return CoresOfQuota(quota, period);
}

int MaxThreadCount() { return ThreadsPerCoreBound * CoreCount(); }

int CoreCount() {
    int cores = std::max(1, AffinityCores());
    const int limit = CgroupCores();
    if (limit > 0) cores = std::min(cores, limit);
    return cores;
}

} // namespace vexmo
