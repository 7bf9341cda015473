#pragma once
// Growing the arrays that option records and engine records keep as (pointer, count)
// pairs.  The memory comes from the media library's allocator (free with av_free /
// av_freep); growth failures raise FFmpegException.
#include <cstddef>
#include <type_traits>

#include "runtime/AVPtr.h"

namespace vexmo {

// Grows *AArray to ANewCount elements of AElemSize bytes, zero-filling the new ones and
// updating *ACount.  Does nothing when ANewCount is not larger.  Raises "Array too big."
// when ANewCount is not below INT_MAX / AElemSize, and the out-of-memory text when the
// allocation fails.
void EnlargeArray(void** AArray, size_t AElemSize, int* ACount, int ANewCount);
// Allocates one zeroed element, appends its address to the pointer array, returns it.
void* AppendNewElement(void*** AArray, size_t AElemSize, int* ACount);

template <typename T>
void EnlargeArray(T*& AArray, int& ACount, int ANewCount) {
    void* p = AArray;
    EnlargeArray(&p, sizeof(T), &ACount, ANewCount);
    AArray = static_cast<T*>(p);
}

// The same for an array held by an owner.  When growing fails the owner keeps the old
// array.
template <typename T>
void EnlargeArray(TAvArrayPtr<T>& AArray, int& ACount, int ANewCount) {
    static_assert(std::is_trivially_copyable_v<T>, "the elements are moved by reallocation");
    T* grown = AArray.get();
    EnlargeArray(grown, ACount, ANewCount);
    if (grown != AArray.get()) {
        (void)AArray.release();  // reallocated: the old block is gone
        AArray.reset(grown);
    }
}

template <typename T>
T* AppendNewElement(T**& AArray, int& ACount) {
    void** p = reinterpret_cast<void**>(AArray);
    T* e = static_cast<T*>(AppendNewElement(&p, sizeof(T), &ACount));
    AArray = reinterpret_cast<T**>(p);
    return e;
}

} // namespace vexmo
