#pragma once
// The common base of the components: version text, I/O time-outs handed to the engines
// and readers a component creates, the buffer of the last option string a component
// split, and a process-wide switch that masks floating-point exceptions while media code
// runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/Object.h"

struct AVFormatContext;

namespace vexmo {

// Raised just before the streams of a freshly opened input are probed, so that the
// application can adjust the format context.
using TBeforeFindStreamInfoEvent = std::function<void(TObject* Sender, AVFormatContext*)>;

enum TSeekFlag : uint8_t { sfBackward, sfByte, sfAny, sfFrame };

// A set of seek flags; bit n stands for the flag of ordinal n.
class TSeekFlags {
public:
    constexpr TSeekFlags() = default;
    constexpr TSeekFlags(std::initializer_list<TSeekFlag> AFlags) {
        for (TSeekFlag f : AFlags) Include(f);
    }
    constexpr bool Contains(TSeekFlag AFlag) const { return (FBits & Bit(AFlag)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr void Include(TSeekFlag AFlag) { FBits |= Bit(AFlag); }
    constexpr void Exclude(TSeekFlag AFlag) { FBits &= static_cast<uint8_t>(~Bit(AFlag)); }
    constexpr bool operator==(const TSeekFlags&) const = default;

private:
    static constexpr uint8_t Bit(TSeekFlag f) { return static_cast<uint8_t>(1u << f); }
    uint8_t FBits = 0;
};

// The media library's AVSEEK_FLAG_* word of a set of seek flags.
int SeekFlagsToAV(TSeekFlags AFlags);

class TFFBaseComponent : public TComponent {
public:
    explicit TFFBaseComponent(TComponent* AOwner = nullptr);
    ~TFFBaseComponent() override;

    const std::string& About() const { return FAbout; }
    void SetAbout(const std::string& AValue) { FAbout = AValue; }
    const std::string& Version() const { return FVersion; }

    // I/O time-outs in milliseconds.
    int32_t ReadTimeout() const { return FReadTimeout; }
    int32_t WriteTimeout() const { return FWriteTimeout; }
    virtual void SetReadTimeout(int32_t AValue);
    virtual void SetWriteTimeout(int32_t AValue);

    // Process-wide floating-point exception masking, meant for the main thread; the mask
    // applies to the calling thread.  Calls nest: the first Disable masks every
    // exception, the matching last Restore brings back the mask the program started with.
    static void DisableFPUExceptions();
    static void RestoreFPUExceptions();
    static bool FPUExceptionsDisabled();

protected:
    std::string FAbout;
    std::string FVersion;
    int32_t FReadTimeout;
    int32_t FWriteTimeout;
    // The last option string parsed by a component that parses one.
    std::string FCmdOptions;
    // The argument block of the option-string splitter: pointers, then the strings.
    std::unique_ptr<char[]> FCmdLineBuf;
};

} // namespace vexmo
