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

int64_t TJoinerSound::Take(uint8_t* ADst, int64_t AMaxSamples) {
    if (FPieces.empty() || AMaxSamples <= 0) return 0;
    TPiece& piece = FPieces.front();
    int64_t taken = 0;
    if (piece.Silence > 0) {
        taken = std::min(piece.Silence, AMaxSamples);
        std::memset(ADst, FSilence, static_cast<size_t>(taken * FBytesPerSample));
        piece.Silence -= taken;
    } else {
        const auto left = static_cast<int64_t>(piece.Data.size() - piece.Taken) / FBytesPerSample;
        taken = std::min(left, AMaxSamples);
        const auto bytes = static_cast<size_t>(taken * FBytesPerSample);
        std::memcpy(ADst, piece.Data.data() + piece.Taken, bytes);
        piece.Taken += bytes;
    }
    if (piece.Silence == 0 && piece.Taken == piece.Data.size()) FPieces.pop_front();
    FSamples -= taken;
    return taken;
}

} // namespace vexmo
