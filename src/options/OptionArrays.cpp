#include "options/OptionArrays.h"

#include <climits>
#include <cstring>

#include "options/RaiseError.h"
#include "runtime/LibEntries.h"

namespace vexmo {

void EnlargeArray(void** AArray, size_t AElemSize, int* ACount, int ANewCount) {
    // The negative test precedes the cast, which would turn -1 into a huge size.
    if (ANewCount < 0 || static_cast<size_t>(ANewCount) >= INT_MAX / AElemSize)
        RaiseError(nullptr, "Array too big.");
    if (ANewCount <= *ACount) return;
    void* grown = av::util.av_realloc_array(*AArray, static_cast<size_t>(ANewCount), AElemSize);
    if (!grown) RaiseErrorCode(nullptr, -12);
    // Reallocation leaves the added tail uninitialised.
    std::memset(static_cast<char*>(grown) + static_cast<size_t>(*ACount) * AElemSize, 0,
                static_cast<size_t>(ANewCount - *ACount) * AElemSize);
    *AArray = grown;
    *ACount = ANewCount;
}

void* AppendNewElement(void*** AArray, size_t AElemSize, int* ACount) {
    void* element = av::util.av_mallocz(AElemSize);
    if (!element) RaiseErrorCode(nullptr, -12);
    try {
        EnlargeArray(reinterpret_cast<void**>(AArray), sizeof(void*), ACount, *ACount + 1);
    } catch (...) {
        // The new element is not in the array yet, so it would leak here.
        av::util.av_free(element);
        throw;
    }
    (*AArray)[*ACount - 1] = element;
    return element;
}

} // namespace vexmo
