#pragma once
// The controls of the joiner window: kinds, captions, initial states, designed positions
// in a 660 x 500 client area, anchors and tab order.
#include <QSize>

#include "AnchorLayout.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace vexmo::joiner {

constexpr QSize JoinerClientSize{660, 500};

struct TJoinerControls {
    QLabel* lblStatus = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnReset = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnStop = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnResume = nullptr;
    QPushButton* btnWebSite = nullptr;
    QListWidget* lstInput = nullptr;
    QLabel* txtOutput = nullptr;
    QComboBox* cboPreset = nullptr;  // the output settings of the job (vexmo join's presets)
    QCheckBox* chkChapters = nullptr;  // a chapter per file in the output
    QComboBox* cboLogLevel = nullptr;
    QCheckBox* chkPreview = nullptr;
    QCheckBox* chkSound = nullptr;  // plays the converted sound while the job runs
    // Joins the files' own packets instead of re-encoding them; enabled only for files
    // that can be copied.
    QCheckBox* chkCopy = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
};

// Creates the controls on AForm in creation order, places them in ALayout and sets the
// tab order.  The form's client area is sized to the design.
TJoinerControls BuildJoinerControls(QWidget* AForm, TAnchorLayout& ALayout);

} // namespace vexmo::joiner
