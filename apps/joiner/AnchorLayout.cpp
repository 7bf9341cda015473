/*
 * Records each control's designed rectangle and recomputes its geometry from that record whenever
 * a client size is applied.
 */
#include "AnchorLayout.h"

#include <QWidget>
#include <algorithm>

namespace vexmo::joiner {

// Only the pointer is kept, so the control must live as long as Apply may be called.
void TAnchorLayout::Place(QWidget* AControl, QRect ADesign, unsigned AAnchors, bool AAutoWidth, int AMaxRight) {
    FPlaces.push_back({AControl, ADesign, AAnchors, AAutoWidth, AMaxRight});
}

QRect TAnchorLayout::Design(const QWidget* AControl) const {
    for (const TPlace& p : FPlaces)
        if (p.Control == AControl) return p.Design;
    return {};
}

namespace {

// One axis: the start and length of a control for a client that is ADelta larger than
// the design.
void Stretch(int& AStart, int& ALength, bool ANear, bool AFar, int ADelta) {
    // With ADelta 50, start 10 and length 100: both sides give 10 and 150, far only 60 and 100.
    // Near only, or no anchor, changes nothing.
    if (ANear && AFar)
        ALength = std::max(0, ALength + ADelta);
    else if (AFar)
        AStart += ADelta;
}

} // namespace

void TAnchorLayout::Apply(QSize AClient) const {
    // Measured against the design, not the current geometry, so repeated resizes add up no error.
    const int dx = AClient.width() - FDesignClient.width();
    const int dy = AClient.height() - FDesignClient.height();
    for (const TPlace& p : FPlaces) {
        int x = p.Design.x(), w = p.Design.width(), y = p.Design.y(), h = p.Design.height();
        Stretch(x, w, p.Anchors & akLeft, p.Anchors & akRight, dx);
        Stretch(y, h, p.Anchors & akTop, p.Anchors & akBottom, dy);
        if (p.AutoWidth) {
            w = p.Control->sizeHint().width();
            // With x 100, a hint of 120 and MaxRight 180 the width becomes 80; it is 0 once x
            // passes the limit.
            if (p.MaxRight > 0) w = std::max(0, std::min(w, p.MaxRight - x));
        }
        p.Control->setGeometry(x, y, w, h);
    }
}

} // namespace vexmo::joiner
