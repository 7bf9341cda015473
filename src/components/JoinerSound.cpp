// TJoinerSound: the joiner's queue of sound not handed out yet.
#include "components/JoinerSound.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vexmo {

void TJoinerSound::Reset(int ABytesPerSample, uint8_t ASilence) {
    Clear();
    FBytesPerSample = ABytesPerSample;
    FSilence = ASilence;
}

void TJoinerSound::Clear() {
    FPieces.clear();
    FSamples = 0;
}

void TJoinerSound::Append(const uint8_t* AData, int64_t ASamples) {
    if (ASamples <= 0 || FBytesPerSample <= 0) return;
    if (FPieces.empty()) FPieces.emplace_back();
    TPiece& piece = FPieces.back();
    std::vector<uint8_t>& data = piece.Data;
    // Sound that keeps coming while it is taken stays in one piece: drop what was taken.
    if (piece.Taken > 0 && piece.Taken * 2 >= data.size()) {
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(piece.Taken));
        piece.Taken = 0;
    }
    data.insert(data.end(), AData, AData + ASamples * FBytesPerSample);
    FSamples += ASamples;
}

void TJoinerSound::AppendSilence(int64_t ASamples) {
    if (ASamples <= 0 || FBytesPerSample <= 0) return;
    if (FPieces.empty() || !FPieces.back().Data.empty()) FPieces.emplace_back();
    FPieces.back().Silence += ASamples;
    FSamples += ASamples;
}

int64_t TJoinerSound::FrontRun() const {
    if (FPieces.empty()) return 0;
    const TPiece& piece = FPieces.front();
    if (piece.Silence > 0) return piece.Silence;
    return static_cast<int64_t>(piece.Data.size() - piece.Taken) / FBytesPerSample;
}

template <typename TSilenceFn, typename TDataFn>
int64_t TJoinerSound::TakeRun(int64_t AMaxSamples, TSilenceFn ASilence, TDataFn AData) {
    if (FPieces.empty() || AMaxSamples <= 0) return 0;
    TPiece& piece = FPieces.front();
    int64_t taken = 0;
    if (piece.Silence > 0) {
        taken = std::min(piece.Silence, AMaxSamples);
        ASilence(taken);
        piece.Silence -= taken;
    } else {
        const auto left = static_cast<int64_t>(piece.Data.size() - piece.Taken) / FBytesPerSample;
        taken = std::min(left, AMaxSamples);
        AData(piece.Data.data() + piece.Taken, taken);
        piece.Taken += static_cast<size_t>(taken * FBytesPerSample);
    }
    if (piece.Silence == 0 && piece.Taken == piece.Data.size()) FPieces.pop_front();
    FSamples -= taken;
    return taken;
}

int64_t TJoinerSound::Take(uint8_t* ADst, int64_t AMaxSamples) {
    return TakeRun(
        AMaxSamples,
        [&](int64_t ASamples) { std::memset(ADst, FSilence, static_cast<size_t>(ASamples * FBytesPerSample)); },
        [&](const uint8_t* ASrc, int64_t ASamples) {
            std::memcpy(ADst, ASrc, static_cast<size_t>(ASamples * FBytesPerSample));
        });
}

namespace {

// Samples of ASize bytes each, interleaved over AChannels, split into one plane each.
template <size_t ASize>
void Deinterleave(const uint8_t* ASrc, uint8_t* const* APlanes, int AChannels, int64_t ASamples) {
    const size_t stride = ASize * static_cast<size_t>(AChannels);
    for (int c = 0; c < AChannels; ++c) {
        const uint8_t* src = ASrc + static_cast<size_t>(c) * ASize;
        uint8_t* dst = APlanes[c];
        for (int64_t i = 0; i < ASamples; ++i, src += stride, dst += ASize) std::memcpy(dst, src, ASize);
    }
}

} // namespace

int64_t TJoinerSound::TakePlanar(uint8_t* const* APlanes, int AChannels, int64_t AMaxSamples) {
    if (AChannels <= 0 || FBytesPerSample % AChannels != 0) return 0;
    const int size = FBytesPerSample / AChannels;
    return TakeRun(
        AMaxSamples,
        [&](int64_t ASamples) {
            for (int c = 0; c < AChannels; ++c) std::memset(APlanes[c], FSilence, static_cast<size_t>(ASamples * size));
        },
        [&](const uint8_t* ASrc, int64_t ASamples) {
            switch (size) {
            case 1: Deinterleave<1>(ASrc, APlanes, AChannels, ASamples); break;
            case 2: Deinterleave<2>(ASrc, APlanes, AChannels, ASamples); break;
            case 4: Deinterleave<4>(ASrc, APlanes, AChannels, ASamples); break;
            default: Deinterleave<8>(ASrc, APlanes, AChannels, ASamples); break;
            }
        });
}

} // namespace vexmo
