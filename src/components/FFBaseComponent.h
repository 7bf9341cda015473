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

/// Raised just before the streams of a freshly opened input are probed, so that the
/// application can adjust the format context.
using TBeforeFindStreamInfoEvent = std::function<void(TObject* Sender, AVFormatContext*)>;

/// A seek flag, as the media library's AVSEEK_FLAG_* of the same name.
enum TSeekFlag : uint8_t {
    sfBackward,  ///< to the key frame at or before the time
    sfByte,      ///< the position is a byte offset
    sfAny,       ///< to any frame, not only key frames
    sfFrame      ///< the position is a frame number
};

/// A set of seek flags; bit n stands for the flag of ordinal n.
class TSeekFlags {
public:
    /// The empty set.
    constexpr TSeekFlags() = default;
    /// The set of the listed flags.
    constexpr TSeekFlags(std::initializer_list<TSeekFlag> AFlags) {
        for (TSeekFlag f : AFlags) Include(f);
    }
    /// True when AFlag is in the set.
    constexpr bool Contains(TSeekFlag AFlag) const { return (FBits & Bit(AFlag)) != 0; }
    /// True when no flag is in the set.
    constexpr bool Empty() const { return FBits == 0; }
    /// Adds AFlag.
    constexpr void Include(TSeekFlag AFlag) { FBits |= Bit(AFlag); }
    /// Takes AFlag out.
    constexpr void Exclude(TSeekFlag AFlag) { FBits &= static_cast<uint8_t>(~Bit(AFlag)); }
    /// Two sets are equal when they hold the same flags.
    constexpr bool operator==(const TSeekFlags&) const = default;

private:
    static constexpr uint8_t Bit(TSeekFlag f) { return static_cast<uint8_t>(1u << f); }
    uint8_t FBits = 0;
};

/// The media library's AVSEEK_FLAG_* word of a set of seek flags.
int SeekFlagsToAV(TSeekFlags AFlags);

/// The base of the components: version text, the I/O time-outs and the floating-point
/// exception switch.
class TFFBaseComponent : public TComponent {
public:
    /// AOwner is recorded as the owner (TComponent::Owner); it does not destroy the component.
    explicit TFFBaseComponent(TComponent* AOwner = nullptr);
    ~TFFBaseComponent() override;

    /// A free text of the application's, empty at first.
    ///@{
    const std::string& About() const { return FAbout; }
    void SetAbout(const std::string& AValue) { FAbout = AValue; }
    ///@}
    /// The component set's version text.
    const std::string& Version() const { return FVersion; }

    /// I/O time-outs in milliseconds (30000 at first), handed to the tasks and readers the
    /// component makes; a read or write that waits longer fails.
    ///@{
    int32_t ReadTimeout() const { return FReadTimeout; }
    int32_t WriteTimeout() const { return FWriteTimeout; }
    virtual void SetReadTimeout(int32_t AValue);
    virtual void SetWriteTimeout(int32_t AValue);
    ///@}

    /// Process-wide floating-point exception masking, meant for the main thread; the mask
    /// applies to the calling thread.  Calls nest: the first Disable masks every
    /// exception, the matching last Restore brings back the mask the program started with;
    /// FPUExceptionsDisabled tells whether a Disable is in force.
    ///@{
    static void DisableFPUExceptions();
    static void RestoreFPUExceptions();
    static bool FPUExceptionsDisabled();
    ///@}

protected:
    std::string FAbout;        ///< About()
    std::string FVersion;      ///< Version()
    int32_t FReadTimeout;      ///< ReadTimeout()
    int32_t FWriteTimeout;     ///< WriteTimeout()
    /// The last option string parsed by a component that parses one.
    std::string FCmdOptions;
    /// The argument block of the option-string splitter: pointers, then the strings.
    std::unique_ptr<char[]> FCmdLineBuf;
};

} // namespace vexmo
