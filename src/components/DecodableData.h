#pragma once
// Tells a stream of meaningless data from media: random data named like a media file
// can open (a format finds something that looks like a header) and then be read for
// ever, nearly every packet refused by the decoder.  The packets of one stream are
// counted until their bytes reach a limit (the opening's limit, 32 MiB by default); the
// stream is undecodable when the decoder refused most of those bytes.  Checked once, so
// damage later in a long file is left to the usual warnings.
#include <cstdint>

namespace vexmo {

class TDecodableData {
public:
    explicit TDecodableData(int64_t ALimit = 32 << 20) : FLimit(ALimit) {}
    // A packet of ABytes, refused by the decoder or not.  True once the limit is reached
    // with most of the bytes refused (and from then on).
    bool Undecodable(int64_t ABytes, bool ARefused) {
        if (FJudged) return FUndecodable;
        FBytes += ABytes;
        if (ARefused) FRefused += ABytes;
        if (FBytes < FLimit) return false;
        FJudged = true;
        FUndecodable = FRefused * 2 > FBytes;
        return FUndecodable;
    }
    int64_t Limit() const { return FLimit; }

private:
    int64_t FLimit;
    int64_t FBytes = 0;
    int64_t FRefused = 0;
    bool FJudged = false;
    bool FUndecodable = false;
};

} // namespace vexmo
