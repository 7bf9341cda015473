#include "JoinerFrm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <filesystem>

#include "JoinerSettings.h"
#include "JoinerTimes.h"
#include "PreviewWindow.h"
#include "components/JoinNames.h"
#include "components/JoinPresets.h"
#include "components/JoinTask.h"
#include "options/LibraryLog.h"
#include "runtime/PathUtils.h"
#include "runtime/TextUtils.h"

namespace vexmo::joiner {

TfrmJoiner::TfrmJoiner(std::shared_ptr<TJoinerDialogs> ADialogs, QWidget* AParent)
    : QWidget(AParent), FDialogs(ADialogs ? std::move(ADialogs) : QtJoinerDialogs()) {
    VEDazode.SetName("VEDazode");
    VEDazode.SetPadColor("violet");
    RURorerev.SetName("RURorerev");
    DAZevezo.SetName("DAZevezo");
    c = BuildJoinerControls(this, FLayout);
    c.lstInput->setItemDelegate(new TDurationDelegate(c.lstInput));
    setAcceptDrops(true);

    connect(c.btnOpen, &QPushButton::clicked, this, [this] { btnOpenClick(); });
    connect(c.btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(c.btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
    connect(c.btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
    connect(c.btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
    connect(c.btnPause, &QPushButton::clicked, this, [this] { btnPauseClick(); });
    connect(c.btnResume, &QPushButton::clicked, this, [this] { btnResumeClick(); });
    connect(c.btnWebSite, &QPushButton::clicked, this, [this] { btnWebSiteClick(); });
    connect(c.cboLogLevel, &QComboBox::currentIndexChanged, this, [this] { cboLogLevelChange(); });
    connect(c.chkPreview, &QCheckBox::clicked, this, [this] { chkPreviewClick(); });
    connect(c.chkSound, &QCheckBox::clicked, this, [this] { ApplyPreview(); });
    // The tasks' preview pictures show in a window of their own.
    InstallPreviewWindow();

    c.lstInput->installEventFilter(this);
    connect(c.lstInput, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* AItem) { EditTrim(c.lstInput->row(AItem)); });
    connect(c.lstInput->model(), &QAbstractItemModel::rowsMoved, this,
            [this] { QTimer::singleShot(0, this, [this] { FollowListOrder(); }); });
    SetFilesEditable(true);

    ConnectEncoder();
    QPointer<TfrmJoiner> self(this);
    DAZevezo.SetOnLog([self](TObject*, int, TLogLevel, const std::string& ALogMsg) {
        if (self && !self->FShutDown) self->DAZevezoLog(ALogMsg);
    });
    FormCreate();
    RestoreWindowPlacement(this);
}

TfrmJoiner::~TfrmJoiner() {
    // Covers a window that is destroyed without having been closed; after a normal close this call
    // returns at once.
    FormCloseQuery();
    // Pairs with DisableFPUExceptions in FormCreate.
    TFFBaseComponent::RestoreFPUExceptions();
}

// ---- creation and closing ----

std::string TfrmJoiner::WebSiteAddress() {
    // Takes the program's file name without extension, drops square brackets, turns spaces into
    // underscores and lowers the case of the whole address: "My Joiner[1].exe" ends it with
    // "from=exe_my_joiner1".
    std::string name = std::filesystem::path(ExeName()).stem().string();
    std::string address = std::string(ProductWebSite) + "/?from=exe_";
    for (char ch : name) {
        if (ch == '[' || ch == ']') continue;
        address += ch == ' ' ? '_' : ch;
    }
    return QString::fromStdString(address).toLower().toStdString();
}

void TfrmJoiner::FormCreate() {
    const std::string title = FormatText("Demo of RURorerev %s", RURorerev.Version().c_str());
    QCoreApplication::setApplicationName(QString::fromStdString(title));
    setWindowTitle(QString::fromStdString(FormatText("Demo of RURorerev %s (Joiner) - Vexmo", RURorerev.Version().c_str())));
    // The address, then two line ends: the first log line follows an empty one.
    c.mmoLog->setPlainText(QString(ProductWebSite) + "\n");
    c.btnWebSite->setToolTip(ProductWebSite);
    OpenDialog1 = OpenDialogSetup();
    SaveDialog1 = SaveDialogSetup();
    FillPresets();
    TFFBaseComponent::DisableFPUExceptions();
}

// Runs on close and again from the destructor; the flag makes the second call do nothing. It is
// set first, and the encoder's events are disconnected before Stop, so that nothing the stop
// reports reaches the controls.
void TfrmJoiner::FormCloseQuery() {
    if (FShutDown) return;
    FShutDown = true;
    DisconnectEncoder();
    RURorerev.Stop(true);
    DAZevezo.SetOnLog(nullptr);
}

void TfrmJoiner::closeEvent(QCloseEvent* AEvent) {
    SaveWindowPlacement(this);
    FormCloseQuery();
    AEvent->accept();
}

void TfrmJoiner::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    FLayout.Apply(size());
}

// ---- the encoder ----

void TfrmJoiner::ConnectEncoder() {
    QPointer<TfrmJoiner> self(this);
    RURorerev.SetOnProgress([self](TObject*, PProgressInfo AInfo) {
        if (self && !self->FShutDown) self->RURorerevProgress(*AInfo);
    });
    RURorerev.SetOnTerminate([self](TObject*, const TTerminateInfo& AInfo) {
        if (self && !self->FShutDown) self->RURorerevTerminate(AInfo);
    });
}

void TfrmJoiner::DisconnectEncoder() {
    RURorerev.SetOnProgress(nullptr);
    RURorerev.SetOnTerminate(nullptr);
}

bool TfrmJoiner::LoadLibraries() {
    // The folder name is appended directly, so ExePath() has to end with a separator.
    if (!RURorerev.AVLibLoaded() && !RURorerev.LoadAVLib(ExePath() + "LibAV")) {
        Log(RURorerev.LastErrMsg());
        return false;
    }
    // Also when another part of the process loaded the libraries first; registering
    // again changes nothing.
    RegisterJoinerFormat();
    return true;
}

// ---- handlers ----

void TfrmJoiner::btnOpenClick() {
    // Loading comes before the dialog, so that a failure is logged without first asking the user
    // for files.
    if (!LoadLibraries()) return;
    const std::vector<std::string> files = FDialogs->ChooseFiles(this, OpenDialog1);
    if (!files.empty()) AddChosenFiles(files);
}

std::vector<std::string> TfrmJoiner::AddFiles(const std::vector<std::string>& AFiles) {
    if (!c.btnOpen->isEnabled() || !LoadLibraries()) return {};
    return AddChosenFiles(AFiles);
}

std::vector<std::string> TfrmJoiner::AddChosenFiles(const std::vector<std::string>& AFiles) {
    std::vector<std::string> refused;
    for (const std::string& file : AFiles) {
        const int index = VEDazode.Add(file, "");
        if (index < 0) {
            Log("");
            Log("***File open error: " + VEDazode.LastErrMsg());
            Log("");
            refused.push_back(VEDazode.LastErrMsg());
            continue;
        }
        Log("");
        Log(VEDazode.Files(index)->FileInfoText());
        auto* item = new QListWidgetItem(QString::fromStdString(file), c.lstInput);
        item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(VEDazode.Files(index))));
    }
    UpdateListTimes();
    if (c.lstInput->count() > 1) c.btnSave->setEnabled(true);
    if (c.lstInput->count() > 0) c.btnReset->setEnabled(true);
    UpdateCopyChoice();
    return refused;
}

void TfrmJoiner::btnSaveClick() {
    SaveDialog1.FileName = ProposedOutput();
    const std::string output = FDialogs->ChooseSaveFile(this, SaveDialog1);
    if (!output.empty()) UseOutput(output);
}

bool TfrmJoiner::ChooseOutput(const std::string& AFileName) {
    // True means only that the name was passed on. When adding the task fails, UseOutput logs the
    // reason and leaves Start disabled, which is what RunCommandLine tests afterwards.
    if (!c.btnSave->isEnabled()) return false;
    UseOutput(AFileName);
    return true;
}

void TfrmJoiner::UseOutput(const std::string& AFileName) {
    // The name is quoted for the option splitter, so that no character of it can end
    // the argument or add options; an absolute name cannot begin with "-".
    const std::string output = QFileInfo(QString::fromStdString(AFileName)).absoluteFilePath().toStdString();
    const bool copy = c.chkCopy->isChecked();
    VEDazode.SetStreamCopy(copy);
    // The task vexmo join builds for these files and settings; the save dialog has
    // asked before an existing file is replaced.
    std::string refusal;
    const std::string options = copy ? CopyTask(output, refusal) : EncodeTask(output, refusal);
    if (!refusal.empty()) {
        Log("");
        Log("***Add task error: " + refusal);
        Log("");
        return;
    }
    int task = -1;
    try {
        task = RURorerev.AddTask(options, nullptr);
    } catch (const std::exception& e) {
        Log("");
        Log(std::string("***Add task error: ") + e.what());
        Log("");
        return;
    }
    if (task < 0) {
        Log("");
        Log("***Add task error: " + RURorerev.LastErrMsg());
        Log("");
        return;
    }
    Log("");
    Log("***Ready to go!");
    Log("");
    SetOutputText(QString::fromStdString(output));
    c.btnOpen->setEnabled(false);
    c.btnSave->setEnabled(false);
    c.btnStart->setEnabled(true);
    c.btnStart->setFocus();
    c.chkCopy->setEnabled(false);
    c.cboPreset->setEnabled(false);
    c.chkChapters->setEnabled(false);
    SetFilesEditable(false);
}

void TfrmJoiner::btnResetClick() {
    c.btnOpen->setEnabled(true);
    c.btnSave->setEnabled(false);
    c.btnReset->setEnabled(false);
    c.btnStart->setEnabled(false);
    VEDazode.Reset();
    RURorerev.ClearTasks();
    c.lstInput->clear();
    SetOutputText("Output");
    c.ProgressBar1->setValue(0);
    c.ProgressBar1->setTextVisible(false);
    SetFilesEditable(true);
    UpdateListTimes();
    c.cboPreset->setEnabled(true);
    c.chkChapters->setEnabled(true);
    UpdateCopyChoice();
}

void TfrmJoiner::btnStartClick() {
    c.btnOpen->setEnabled(false);
    c.btnSave->setEnabled(false);
    c.btnReset->setEnabled(false);
    c.btnStart->setEnabled(false);
    c.btnStop->setEnabled(true);
    c.btnPause->setEnabled(true);
    c.btnResume->setEnabled(false);
    c.btnStop->setFocus();
    FEndedTasks = 0;
    FAllFinished = true;
    FRunEnded = false;
    FJobStart = std::chrono::steady_clock::now();
    ApplyPreview();
    RURorerev.Start(1);
}

void TfrmJoiner::btnStopClick() {
    // The other buttons stay as they are until the event for the end of the run arrives in
    // RURorerevTerminate.
    c.btnStop->setEnabled(false);
    RURorerev.Stop(true);
}

void TfrmJoiner::btnPauseClick() {
    c.btnPause->setEnabled(false);
    c.btnResume->setEnabled(true);
    RURorerev.Pause();
}

void TfrmJoiner::btnResumeClick() {
    c.btnPause->setEnabled(true);
    c.btnResume->setEnabled(false);
    RURorerev.Resume();
}

void TfrmJoiner::btnWebSiteClick() { QDesktopServices::openUrl(QUrl(QString::fromStdString(WebSiteAddress()))); }

// The row number is used as the level itself, so the order of LevelNames must follow the values of
// TLogLevel.
void TfrmJoiner::cboLogLevelChange() { DAZevezo.SetLogLevel(static_cast<TLogLevel>(c.cboLogLevel->currentIndex())); }

void TfrmJoiner::chkPreviewClick() { ApplyPreview(); }

void TfrmJoiner::ApplyPreview() {
    RURorerev.SetPreviewVideo(c.chkPreview->isChecked());
    RURorerev.SetPreviewAudio(c.chkSound->isChecked());
}

void TfrmJoiner::RURorerevProgress(const TProgressInfo& AProgressInfo) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - FJobStart;
    SetStatus(QString::fromStdString(FormatText("Frame number: %d; FPS: %d; Size: %lld; Time: %lld",
                                                AProgressInfo.FrameNumber, AProgressInfo.FPS,
                                                static_cast<long long>(AProgressInfo.CurrentSize),
                                                static_cast<long long>(AProgressInfo.CurrentDuration))));
    // The bar's own percent ("%p") and the job's times.
    const std::string times = ProgressTimes(AProgressInfo.CurrentDuration, AProgressInfo.TotalDuration, elapsed.count());
    c.ProgressBar1->setFormat(QString::fromStdString((AProgressInfo.TotalDuration > 0 ? "%p%; " : "") + times));
    c.ProgressBar1->setTextVisible(true);
    if (AProgressInfo.TotalDuration > 0)
        c.ProgressBar1->setValue(static_cast<int>(AProgressInfo.CurrentDuration * 100 / AProgressInfo.TotalDuration));
    // The engine reports no input index for the joined input: the joiner tells which of
    // its files is being read.
    const int file = AProgressInfo.FileIndex >= 0 ? AProgressInfo.FileIndex : VEDazode.CurrentIndex();
    if (file >= 0 && file < c.lstInput->count()) c.lstInput->setCurrentRow(file);
}

void TfrmJoiner::RURorerevTerminate(const TTerminateInfo& ATerminateInfo) {
    if (ATerminateInfo.TaskIndex < 0) {
        c.btnReset->setEnabled(true);
        c.btnStart->setEnabled(false);
        c.btnStop->setEnabled(false);
        c.btnPause->setEnabled(false);
        c.btnResume->setEnabled(false);
        FRunEnded = true;
    } else {
        ++FEndedTasks;
        // A file that failed while it was read ended the joined input early: the task
        // finished, but its output is short.
        const std::string cutShort = VEDazode.ReadingError();
        const bool finished = ATerminateInfo.Finished && !ATerminateInfo.Exception && cutShort.empty();
        FAllFinished = FAllFinished && finished;
        if (finished) c.ProgressBar1->setValue(100);
        if (!cutShort.empty()) ReportFailure("The output ends early: " + cutShort);
    }
    if (ATerminateInfo.Exception) ReportFailure(ATerminateInfo.ExceptionMsg);
    if (ATerminateInfo.TaskIndex < 0 && FQuitWhenDone) QTimer::singleShot(0, this, [this] { close(); });
}

void TfrmJoiner::ReportFailure(const std::string& AReason) {
    if (FQuitWhenDone) {
        // A script gets the reason on stderr instead of a box that waits for a user.
        Log(AReason);
        std::fprintf(stderr, "vexmo-joiner: %s\n", AReason.c_str());
    } else {
        FDialogs->ShowWarning(this, QCoreApplication::applicationName().toStdString(), AReason);
    }
}

void TfrmJoiner::DAZevezoLog(const std::string& ALogMsg) {
    // The memo starts a new line for each append, so line ends at the end would show as empty
    // lines: "abc\r\n" becomes "abc". Breaks inside the message stay.
    std::string line = ALogMsg;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    Log(line);
}

// ---- output ----

void TfrmJoiner::Log(const std::string& ALine) {
    QString text = QString::fromStdString(ALine);
    text.replace("\r\n", "\n");
    c.mmoLog->appendPlainText(text);
}

void TfrmJoiner::SetStatus(const QString& AText) {
    c.lblStatus->setText(AText);
    FLayout.Apply(size());
}

void TfrmJoiner::SetOutputText(const QString& AText) {
    c.txtOutput->setText(AText);
    // "Output" is the caption without a file. It cannot be mistaken for a chosen name, because
    // UseOutput passes absolute names.
    c.txtOutput->setToolTip(AText == "Output" ? QString() : AText);
    FLayout.Apply(size());
}

// ---- command line ----

void TfrmJoiner::RunCommandLine(const TJoinerCommandLine& ALine) {
    FQuitWhenDone = ALine.QuitWhenDone;
    if (ALine.Sound) c.chkSound->setChecked(true);
    std::vector<std::string> files;
    for (const std::string& file : ALine.Files)
        files.push_back(QFileInfo(QString::fromStdString(file)).absoluteFilePath().toStdString());
    // A file that cannot be added is named, and nothing starts: the job would leave it
    // out of the joined file.
    const std::vector<std::string> notAdded = files.empty() ? std::vector<std::string>() : AddFiles(files);
    for (const std::string& reason : notAdded) std::fprintf(stderr, "vexmo-joiner: %s\n", reason.c_str());
    bool refused = !notAdded.empty();  // the reason why nothing can start was given
    if (!ALine.Output.empty() && !refused) {
        refused = true;
        if (!ALine.Overwrite && QFileInfo::exists(QString::fromStdString(ALine.Output)))
            std::fprintf(stderr, "vexmo-joiner: the output %s exists; --overwrite replaces it\n", ALine.Output.c_str());
        else if (!ChooseOutput(ALine.Output))
            std::fprintf(stderr, "vexmo-joiner: no output can be chosen: it needs at least two files\n");
        else if (!c.btnStart->isEnabled())
            std::fprintf(stderr, "vexmo-joiner: %s\n", RURorerev.LastErrMsg().c_str());
        else
            refused = false;
    }
    if (ALine.Start) {
        if (c.btnStart->isEnabled() && !refused) {
            btnStartClick();
            return;
        }
        if (!refused) std::fprintf(stderr, "vexmo-joiner: nothing to start: no task has been added\n");
        if (FQuitWhenDone) QTimer::singleShot(0, this, [this] { close(); });
    }
}

// FAllFinished is true before any task has ended, so the other two conditions keep a job that
// never ran, or ran no task, from counting as success.
int TfrmJoiner::ExitStatus() const { return FRunEnded && FEndedTasks > 0 && FAllFinished ? 0 : 1; }

} // namespace vexmo::joiner
