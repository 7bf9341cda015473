#include "JoinerLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "runtime/LogLevel.h"

namespace vexmo::joiner {

namespace {

// The copy choice shares the status line, at its right end.
constexpr int CopyChoiceLeft = 404;
// The output settings and the chapters choice share the output name's line.
constexpr int PresetLeft = 300;

// Puts a button into the top row. Callers step ALeft by 74 while the width is 75, so neighbours
// share one pixel column: the button at 8 reaches to 82, where the next begins.
QPushButton* Button(QWidget* AForm, TAnchorLayout& ALayout, const char* AName, const char* ACaption, int ALeft,
                    bool AEnabled) {
    auto* button = new QPushButton(ACaption, AForm);
    button->setObjectName(AName);
    button->setEnabled(AEnabled);
    ALayout.Place(button, QRect(ALeft, 8, 75, 25));
    return button;
}

} // namespace

TJoinerControls BuildJoinerControls(QWidget* AForm, TAnchorLayout& ALayout) {
    AForm->setFont(QFont("Tahoma", 8));
    TJoinerControls c;

    c.lblStatus = new QLabel("Status", AForm);
    c.lblStatus->setObjectName("lblStatus");
    ALayout.Place(c.lblStatus, QRect(8, 453, 31, 13), akLeft | akBottom, true, CopyChoiceLeft - 6);

    c.btnOpen = Button(AForm, ALayout, "btnOpen", "Add", 8, true);
    c.btnSave = Button(AForm, ALayout, "btnSave", "Output", 82, false);
    c.btnReset = Button(AForm, ALayout, "btnReset", "Reset", 156, false);
    c.btnStart = Button(AForm, ALayout, "btnStart", "Start", 230, false);
    c.btnStop = Button(AForm, ALayout, "btnStop", "Stop", 304, false);
    c.btnPause = Button(AForm, ALayout, "btnPause", "Pause", 378, false);
    c.btnResume = Button(AForm, ALayout, "btnResume", "Resume", 452, false);
    c.btnWebSite = Button(AForm, ALayout, "btnWebSite", "Web Site", 526, true);

    c.lstInput = new QListWidget(AForm);
    c.lstInput->setObjectName("lstInput");
    c.lstInput->setToolTip("Double-click a file, or press Enter, to join only a part of it");
    ALayout.Place(c.lstInput, QRect(8, 39, 642, 106), akLeft | akTop | akRight);

    // Static text with a soft bevel along its bottom edge; it grows with the output name
    // up to the output settings.
    c.txtOutput = new QLabel("Output", AForm);
    c.txtOutput->setObjectName("txtOutput");
    c.txtOutput->setStyleSheet("QLabel#txtOutput { border-bottom: 1px solid palette(mid); }");
    ALayout.Place(c.txtOutput, QRect(8, 151, 38, 17), akTopLeft, true, PresetLeft - 6);

    c.cboPreset = new QComboBox(AForm);
    c.cboPreset->setObjectName("cboPreset");
    c.cboPreset->setEditable(false);
    c.cboPreset->setToolTip("Output settings");
    ALayout.Place(c.cboPreset, QRect(PresetLeft, 149, 70, 21));

    c.chkChapters = new QCheckBox("Chapters", AForm);
    c.chkChapters->setObjectName("chkChapters");
    c.chkChapters->setChecked(false);
    c.chkChapters->setToolTip("A chapter per file, titled with its name");
    ALayout.Place(c.chkChapters, QRect(PresetLeft + 76, 151, 70, 17));

    c.cboLogLevel = new QComboBox(AForm);
    c.cboLogLevel->setObjectName("cboLogLevel");
    c.cboLogLevel->setEditable(false);
    for (const char* name : LevelNames) c.cboLogLevel->addItem(name);
    c.cboLogLevel->setCurrentIndex(llInfo);
    c.cboLogLevel->setToolTip("LogLevel");
    ALayout.Place(c.cboLogLevel, QRect(452, 149, 57, 21));

    c.chkPreview = new QCheckBox("Preview", AForm);
    c.chkPreview->setObjectName("chkPreview");
    c.chkPreview->setChecked(true);
    ALayout.Place(c.chkPreview, QRect(528, 151, 64, 17));

    c.chkSound = new QCheckBox("Sound", AForm);
    c.chkSound->setObjectName("chkSound");
    c.chkSound->setChecked(false);
    ALayout.Place(c.chkSound, QRect(594, 151, 56, 17));

    c.chkCopy = new QCheckBox("Keep the original streams (no re-encoding)", AForm);
    c.chkCopy->setObjectName("chkCopy");
    c.chkCopy->setChecked(false);
    c.chkCopy->setEnabled(false);
    ALayout.Place(c.chkCopy, QRect(CopyChoiceLeft, 451, 650 - CopyChoiceLeft, 17), akRight | akBottom);

    c.mmoLog = new QPlainTextEdit(AForm);
    c.mmoLog->setObjectName("mmoLog");
    c.mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    c.mmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ALayout.Place(c.mmoLog, QRect(8, 174, 642, 273), akLeft | akTop | akRight | akBottom);

    c.ProgressBar1 = new QProgressBar(AForm);
    c.ProgressBar1->setObjectName("ProgressBar1");
    c.ProgressBar1->setRange(0, 100);
    c.ProgressBar1->setValue(0);
    c.ProgressBar1->setTextVisible(false);
    ALayout.Place(c.ProgressBar1, QRect(8, 476, 642, 17), akLeft | akRight | akBottom);

    // Tab order: creation order, the check box before the memo; labels and the progress
    // bar take no focus.
    QWidget* order[] = {c.btnOpen,   c.btnSave,    c.btnReset, c.btnStart,    c.btnStop,    c.btnPause,
                        c.btnResume, c.btnWebSite, c.lstInput, c.cboPreset,   c.chkChapters, c.cboLogLevel, c.chkPreview, c.chkSound, c.mmoLog,
                        c.chkCopy};
    for (size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);

    AForm->resize(JoinerClientSize);
    ALayout.Apply(JoinerClientSize);
    return c;
}

} // namespace vexmo::joiner
