#pragma once
// Where the engine shows its output pictures while it converts.  The engine calls
// PaintFrame on its conversion thread for every picture it shows; a false result means
// the user closed the preview, and the engine then stops showing pictures for the rest
// of the run.  Abort (any thread) ends a PaintFrame that waits for the screen, so that
// a stop never waits for it.
//
// The component library shows nothing itself: its default previewer accepts every
// picture and paints nowhere.  An application with a window toolkit installs a factory
// that makes its own previewers (a small always-on-top window).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "preview/Bitmap.h"

namespace vexmo {

class TPreviewer {
public:
    virtual ~TPreviewer() = default;
    // Shows ABitmap (valid only during the call); false once the user closed the preview.
    virtual bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) = 0;
    // Ends a waiting PaintFrame now and lets later ones return without waiting.
    virtual void Abort() {}
};

// Shows nothing.
class THeadlessPreviewer : public TPreviewer {
public:
    bool PaintFrame(const TBitmap&, int, int64_t) override { return true; }
};

using TPreviewerFactory = std::function<std::shared_ptr<TPreviewer>()>;

// Installs the factory of the previewers engines create from now on; an empty one
// restores the headless default.
void SetPreviewerFactory(TPreviewerFactory AFactory);
std::shared_ptr<TPreviewer> CreatePreviewer();

// The caption of a preview: "hh:mm:ss.mmm" of APTS (microseconds, rounded at 5 ms), or
// "N/A" for the library's no-timestamp value.
std::string PreviewCaption(int64_t APTS);

} // namespace vexmo
