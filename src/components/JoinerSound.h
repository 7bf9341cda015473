#pragma once
// The joined sound decoded but not handed out yet: blocks of samples with runs of
// silence between them.  Silence is only counted, and made when it is taken, so a long
// gap in a file's sound costs no memory however long it is.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vexmo {

class TJoinerSound {
public:
    // ABytesPerSample of all channels together; ASilence is the byte of a silent sample.
    void Reset(int ABytesPerSample, uint8_t ASilence);
    void Clear();
    void Append(const uint8_t* AData, int64_t ASamples);
    void AppendSilence(int64_t ASamples);
    int64_t Samples() const { return FSamples; }
    // Samples of the oldest run: of silence, or of decoded sound.
    int64_t FrontRun() const;
    // Moves up to AMaxSamples of the oldest run into ADst (room for that many); the
    // number moved.
    int64_t Take(uint8_t* ADst, int64_t AMaxSamples);
    // The same into APlanes, one per channel of AChannels (room for that many samples
    // each), each channel's samples on their own: the one copy a sample takes on its way
    // to an encoder of planar sound.
    int64_t TakePlanar(uint8_t* const* APlanes, int AChannels, int64_t AMaxSamples);

private:
    struct TPiece {
        int64_t Silence = 0;        // samples of silence before the data
        std::vector<uint8_t> Data;  // samples after the silence
        size_t Taken = 0;           // bytes of Data already moved out
    };
    // Hands the oldest run's next samples (up to AMaxSamples) to ASilence (their count)
    // or to AData (the bytes and their count), then drops them; the number handed.
    template <typename TSilenceFn, typename TDataFn>
    int64_t TakeRun(int64_t AMaxSamples, TSilenceFn ASilence, TDataFn AData);

    std::deque<TPiece> FPieces;
    int64_t FSamples = 0;
    int FBytesPerSample = 0;
    uint8_t FSilence = 0;
};

} // namespace vexmo
