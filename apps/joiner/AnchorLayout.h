#pragma once
// Places the controls of a form designed for one client size at the positions they were
// designed for, and keeps them there as the form is resized: a control anchored to both
// opposite sides stretches, one anchored to the far side only moves with it, one anchored
// to the near side only stays.
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace vexmo::joiner {

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
constexpr unsigned akTopLeft = akLeft | akTop;

class TAnchorLayout {
public:
    explicit TAnchorLayout(QSize ADesignClient) : FDesignClient(ADesignClient) {}

    // AControl at ADesign (in the designed client area) with its anchors.  An auto-width
    // control takes the width its content needs, at most up to AMaxRight (designed
    // client coordinates; 0 for no limit).
    void Place(QWidget* AControl, QRect ADesign, unsigned AAnchors = akTopLeft, bool AAutoWidth = false,
               int AMaxRight = 0);
    // Positions every control for a client area of AClient.
    void Apply(QSize AClient) const;
    // The designed rectangle of AControl (empty when it is not placed).
    QRect Design(const QWidget* AControl) const;
    QSize DesignClient() const { return FDesignClient; }

private:
    struct TPlace {
        QWidget* Control;
        QRect Design;
        unsigned Anchors;
        bool AutoWidth;
        int MaxRight;
    };
    QSize FDesignClient;
    std::vector<TPlace> FPlaces;
};

} // namespace vexmo::joiner
