#pragma once
// Where a local output file's bytes go while a run writes it.  A new file is created
// exclusively, so that of two runs creating the same name at the same time one is
// refused.  An existing regular file that may be replaced gets a new file beside it,
// renamed over it only once the run completed its file; a run that fails leaves the old
// file as it was.  Pipes, devices and other files that are not regular are written in
// place.
#include <string>

namespace vexmo {

class TOutputPlacement {
public:
    TOutputPlacement() = default;
    TOutputPlacement(const TOutputPlacement&) = delete;
    TOutputPlacement& operator=(const TOutputPlacement&) = delete;
    // A file made and not committed is removed (see Abandon).
    ~TOutputPlacement() { Abandon(false); }

    // Prepares writing ATarget; AReplace: an existing file may be replaced.  0, or
    // AVERROR(EEXIST) for a file that exists and may not be replaced, or the error of
    // creating the file.
    int Prepare(const std::string& ATarget, bool AReplace);
    // The path the run writes: the target itself or the new file beside it.
    const std::string& WritePath() const { return FWritePath; }
    // Writing goes to a new file beside the target.
    bool Replacing() const { return FKind == TKind::Beside; }
    // The written file is complete: the new file beside the target takes its place.  0 or
    // the error of the rename.
    int Commit();
    // The run ended without a complete file: a new file beside the target is removed; a
    // file the run created as the target is removed when AHadHeader is false or it is
    // empty (no parser could read it).  Nothing else is touched.
    void Abandon(bool AHadHeader);

private:
    enum class TKind { None, Created, Beside, InPlace };
    TKind FKind = TKind::None;
    std::string FTarget;
    std::string FWritePath;
};

} // namespace vexmo
