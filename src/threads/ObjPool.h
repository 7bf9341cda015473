#pragma once
// A pool that recycles heap objects of one kind (media packets or media frames), so that
// handing media between threads allocates nothing once the pool is warm.  The pool has
// no lock: its user guarantees that one thread at a time uses it.
#include <array>
#include <memory>

namespace vexmo {

// Returns a new object, or nullptr when memory runs out.
using TObjPoolCBAlloc = void* (*)();
// Clears an object's content; the object stays allocated.
using TObjPoolCBReset = void (*)(void* AObj);
// Frees the object that *AObj points to and sets *AObj to nullptr.
using TObjPoolCBFree = void (*)(void** AObj);

struct TObjPool {
    static constexpr int MaxCached = 32;

    TObjPool(TObjPoolCBAlloc AAlloc, TObjPoolCBReset AReset, TObjPoolCBFree AFree)
        : alloc(AAlloc), reset(AReset), free(AFree) {}
    TObjPool(const TObjPool&) = delete;
    TObjPool& operator=(const TObjPool&) = delete;
    // Frees the cached objects; objects handed out belong to whoever took them.
    ~TObjPool();

    std::array<void*, MaxCached> pool{};  // cached objects in slots 0 .. pool_count-1
    int pool_count = 0;
    TObjPoolCBAlloc alloc;
    TObjPoolCBReset reset;
    TObjPoolCBFree free;
};

using TObjPoolPtr = std::unique_ptr<TObjPool>;

// A new empty pool with the three callbacks, or nullptr when memory runs out.
TObjPoolPtr ObjPoolAlloc(TObjPoolCBAlloc AAlloc, TObjPoolCBReset AReset, TObjPoolCBFree AFree);
// Frees the pool and its cached objects; nullptr is accepted.
void ObjPoolFree(TObjPoolPtr& APool);
// A cached object when there is one, else a new one.  0, or AVERROR(ENOMEM) with AObj
// left nullptr.
int ObjPoolGet(TObjPool* APool, void*& AObj);
// Clears the object and keeps it for reuse while fewer than MaxCached are cached, else
// frees it.  AObj is nullptr afterwards; a nullptr object is ignored.
void ObjPoolRelease(TObjPool* APool, void*& AObj);

// Pools of AVPacket and of AVFrame objects.
TObjPoolPtr ObjPoolAllocPackets();
TObjPoolPtr ObjPoolAllocFrames();

} // namespace vexmo
