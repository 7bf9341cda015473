#pragma once
// The process-wide set of live joiners, by identity number, and the lock that also
// guards the link between a joiner and the reader of its open "ffjoin" input.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vexmo {

class TCustomJoiner;

std::mutex& JoinerLinkLock();
// Signalled, with JoinerLinkLock, when a reading thread leaves a joiner it was busy with.
std::condition_variable& JoinerIdle();
// Callers hold JoinerLinkLock.
void AddLiveJoiner(uint64_t AIdentity, TCustomJoiner* AJoiner);
void RemoveLiveJoiner(uint64_t AIdentity);
TCustomJoiner* FindLiveJoiner(uint64_t AIdentity);
// A number no joiner had before (never 0).
uint64_t NewJoinerIdentity();

} // namespace vexmo
