#pragma once
// Log levels of the component set and their mapping to the media libraries' numeric
// levels: ordinal n stands for the library level n*8-8 (llQuiet -8, llPanic 0,
// llError 16, llInfo 32, llTrace 56).
#include <algorithm>

namespace vexmo {

/// A log level, from nothing to everything; a filter at a level lets that level and the
/// ones before it through.
enum TLogLevel : int {
    llQuiet,    ///< nothing
    llPanic,    ///< the process cannot go on
    llFatal,    ///< a task cannot go on
    llError,    ///< an error, recoverable
    llWarning,  ///< something that may be wrong
    llInfo,     ///< a normal message
    llVerbose,  ///< detail
    llDebug,    ///< debugging detail
    llTrace,    ///< everything
};

/// The levels' names, by ordinal.
inline constexpr const char* LevelNames[] = {"Quiet", "Panic",   "Fatal", "Error", "Warning",
                                             "Info",  "Verbose", "Debug", "Trace"};

/// The media libraries' numeric level of ALevel: ordinal*8-8.
constexpr int LibraryLevelOf(TLogLevel ALevel) { return static_cast<int>(ALevel) * 8 - 8; }

/// Library level v maps back to v div 8 + 1 (truncating division), clamped to the levels.
constexpr TLogLevel LogLevelOf(int ALibraryLevel) {
    return static_cast<TLogLevel>(std::clamp(ALibraryLevel / 8 + 1, 0, 8));
}

} // namespace vexmo
