/*
 * Recycles heap objects through a small last-in, first-out cache driven by three callbacks.
 * Getting takes the top cached object or allocates one; releasing clears it and puts it back, or
 * frees it when the cache is full. The packet and frame pools differ only in the callbacks that
 * wrap the library functions.
 */
#include "threads/ObjPool.h"

#include <new>

#include "runtime/LibEntries.h"

namespace vexmo {

TObjPool::~TObjPool() {
    for (int i = 0; i < pool_count; ++i) free(&pool[i]);
    pool_count = 0;
}

TObjPoolPtr ObjPoolAlloc(TObjPoolCBAlloc AAlloc, TObjPoolCBReset AReset, TObjPoolCBFree AFree) {
    try {
        return std::make_unique<TObjPool>(AAlloc, AReset, AFree);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void ObjPoolFree(TObjPoolPtr& APool) { APool.reset(); }

int ObjPoolGet(TObjPool* APool, void*& AObj) {
    if (APool->pool_count > 0) {
        --APool->pool_count;
        AObj = APool->pool[APool->pool_count];
        // The slot is emptied so that the pool keeps no pointer to an object the caller now owns.
        APool->pool[APool->pool_count] = nullptr;
    } else {
        AObj = APool->alloc();
    }
    return AObj ? 0 : AVERROR(ENOMEM);
}

void ObjPoolRelease(TObjPool* APool, void*& AObj) {
    if (!AObj) return;
    // Clearing before caching drops the media buffers at once and means that a reused object comes
    // out blank.
    APool->reset(AObj);
    if (APool->pool_count < TObjPool::MaxCached)
        APool->pool[APool->pool_count++] = AObj;
    else
        APool->free(&AObj);
    AObj = nullptr;
}

namespace {

void* PacketAlloc() { return av::codec.av_packet_alloc(); }
void PacketReset(void* AObj) { av::codec.av_packet_unref(static_cast<AVPacket*>(AObj)); }
void PacketFree(void** AObj) {
    // The library function takes the address of a typed pointer, hence the local copy.
    auto* pkt = static_cast<AVPacket*>(*AObj);
    av::codec.av_packet_free(&pkt);
    *AObj = nullptr;
}

void* FrameAlloc() { return av::util.av_frame_alloc(); }
void FrameReset(void* AObj) { av::util.av_frame_unref(static_cast<AVFrame*>(AObj)); }
void FrameFree(void** AObj) {
    auto* frame = static_cast<AVFrame*>(*AObj);
    av::util.av_frame_free(&frame);
    *AObj = nullptr;
}

} // namespace

TObjPoolPtr ObjPoolAllocPackets() { return ObjPoolAlloc(PacketAlloc, PacketReset, PacketFree); }
TObjPoolPtr ObjPoolAllocFrames() { return ObjPoolAlloc(FrameAlloc, FrameReset, FrameFree); }

} // namespace vexmo
