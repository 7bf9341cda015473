#pragma once
// Growing the arrays that option records and engine records keep as (pointer, count)
// pairs.  The memory comes from the media library's allocator (free with av_free /
// av_freep); growth failures raise FFmpegException.
#include <cstddef>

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

template <typename T>
T* AppendNewElement(T**& AArray, int& ACount) {
    void** p = reinterpret_cast<void**>(AArray);
    T* e = static_cast<T*>(AppendNewElement(&p, sizeof(T), &ACount));
    AArray = reinterpret_cast<T**>(p);
    return e;
}

} // namespace vexmo
