#pragma once
// The decoder of a file in a joiner's list.  A copying joiner reads the files' packets
// itself and never decodes them: a file that the copy check has just opened and probed is
// taken as that check described it, without being opened again, and stays released (it is
// opened, like a released file, if it is ever read).
#include <memory>
#include <string>

#include "components/DescribedFile.h"
#include "components/FFDecode.h"

namespace vexmo {

class TJoinerFile : public TDERevedor {
public:
    using TDERevedor::TDERevedor;

    // Takes AFileName as released, with ADescribed (a description of that file opened and
    // probed as LoadFile would); false, nothing taken, when the description holds no
    // stream that could be decoded (LoadFile then gives the reason).
    bool LoadDescribed(const TPathFileName& AFileName, std::unique_ptr<TDescribedFile> ADescribed);
};

} // namespace vexmo
