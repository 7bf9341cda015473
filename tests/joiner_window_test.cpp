// The joiner window, driven like a user would: the real window on a (virtual) display,
// the file dialogs and message boxes answered by the test, real media made at test time,
// real jobs on the encoder's threads.
#include <signal.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDesktopServices>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JoinerCommandLine.h"
#include "JoinerDialogs.h"
#include "JoinerFrm.h"
#include "JoinerTimes.h"
#include "QtMainThread.h"
#include "TrimDialog.h"
#include "components/FFDecode.h"
#include "runtime/AVPtr.h"
#include "runtime/MainThread.h"
#include "support/MediaGenerator.h"
#include "support/MediaReadBack.h"
#include "support/MediaSet.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::joiner;
using namespace vexmo::test;

namespace {

// ---- standing in for the user ----------------------------------------------------------

// Answers the window's dialogs with what the test queued, and records what it was shown.
class TScriptedDialogs : public TJoinerDialogs {
public:
    // An inner vector is the whole selection of one dialog, so a test that adds two files at once
    // queues one entry holding two names.
    std::vector<std::vector<std::string>> OpenAnswers;  // one per open dialog, in order
    std::vector<std::string> SaveAnswers;               // one per save dialog ("" cancels)
    // The setups are stored before an answer is looked up, so a cancelled dialog is recorded as
    // well and its proposed file name can be checked.
    std::vector<TFileDialogSetup> OpenShown, SaveShown;
    std::vector<std::pair<std::string, std::string>> Warnings;  // caption, text

    // Answers are taken from the front, one per call. With nothing queued the result is an empty
    // list, so a dialog the test did not expect returns at once instead of blocking the run.
    std::vector<std::string> ChooseFiles(QWidget*, const TFileDialogSetup& ASetup) override {
        OpenShown.push_back(ASetup);
        if (OpenAnswers.empty()) return {};
        auto answer = OpenAnswers.front();
        OpenAnswers.erase(OpenAnswers.begin());
        return answer;
    }
    // An exhausted queue and a queued "" give the same empty result, so both look like a cancel to
    // the window.
    std::string ChooseSaveFile(QWidget*, const TFileDialogSetup& ASetup) override {
        SaveShown.push_back(ASetup);
        if (SaveAnswers.empty()) return {};
        auto answer = SaveAnswers.front();
        SaveAnswers.erase(SaveAnswers.begin());
        return answer;
    }
    // Returns at once, where a real box would hold the thread until someone closed it. Tests look
    // at Warnings afterwards, both for an expected text and for the absence of any.
    void ShowWarning(QWidget*, const std::string& ACaption, const std::string& AText) override {
        Warnings.emplace_back(ACaption, AText);
    }
};

// What a media file holds when read back by the decoder component.
struct TOutputFile {
    // The defaults stay in place for whatever could not be read: after a failed open only Error is
    // filled, and a file without video keeps a width and height of 0.
    bool Opened = false;
    std::string Error;
    double Seconds = 0;
    int Width = 0, Height = 0;
    bool HasAudio = false;
};

// Opens the file with a decoder of its own, apart from the one that wrote it, so a successful read
// shows the file is complete enough to be opened. Callers assert Opened first, because the other
// fields mean nothing without it.
TOutputFile ReadOutput(const std::string& APath) {
    TOutputFile out;
    TDERevedor decoder;
    out.Opened = decoder.LoadFile(APath);
    if (!out.Opened) {
        out.Error = decoder.LastErrMsg();
        return out;
    }
    // Duration is in microseconds: 2000000 becomes 2.0 seconds.
    out.Seconds = static_cast<double>(decoder.FileStreamInfo().Duration) / 1e6;
    // The first video stream is asked for only when there is one, so a file with sound alone does
    // not lead to a lookup with no valid index.
    if (decoder.VideoStreamCount() > 0) {
        const TVideoStreamInfo video = decoder.VideoStreamInfos(decoder.FirstVideoStreamIndex());
        out.Width = video.Width;
        out.Height = video.Height;
    }
    out.HasAudio = decoder.AudioStreamCount() > 0;
    return out;
}

// Which of Add, Output, Reset, Start, Stop, Pause, Resume are enabled.
struct TButtons {
    // The tests fill this by position, as in {true, false, true, ...}, and Buttons() does the
    // same. A field inserted or moved here silently changes the meaning of all those rows.
    bool Add, Output, Reset, Start, Stop, Pause, Resume;
    // The defaulted comparison covers each field, so a single EXPECT_EQ checks the state of the
    // whole button row.
    bool operator==(const TButtons&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print both rows when
// a comparison fails. The flags appear as 0 or 1.
std::ostream& operator<<(std::ostream& AOut, const TButtons& AButtons) {
    return AOut << "Add " << AButtons.Add << " Output " << AButtons.Output << " Reset " << AButtons.Reset
                << " Start " << AButtons.Start << " Stop " << AButtons.Stop << " Pause " << AButtons.Pause
                << " Resume " << AButtons.Resume;
}

// ---- the window under test ---------------------------------------------------------------

class JoinerWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Media = std::make_unique<TMediaSet>();
        TMediaSpec second;  // 1 s, 25 fps, sound
        Media->Add("a.avi", second);
        Media->Add("b.mkv", second);
        TMediaSpec wide = second;  // a second of another size and rate
        wide.Width = 96;
        wide.Height = 54;
        wide.FrameRate = {30, 1};
        wide.FrameCount = 30;
        Media->Add("c.mp4", wide);
        // Longer clips for jobs that are paused, stopped or closed on the way; they are
        // read at their own rate (rate emulation), so a job takes as long as they play.
        TMediaSpec longer = second;
        longer.FrameCount = 100;
        Media->Add("long1.mkv", longer);
        Media->Add("long2.mkv", longer);
        // A minute, for jobs of the program that are interrupted on the way.
        TMediaSpec minute = second;
        minute.FrameCount = 1500;
        Media->Add("minute.mkv", minute);
        TMediaSpec raw;  // an elementary stream: its duration is unknown
        raw.Container = "m4v";
        raw.FrameCount = 5;
        raw.Audio.clear();
        Media->Add("raw.m4v", raw);
        TMediaSpec h264 = raw;  // a bare H.264 stream: no index to find its key frames by
        h264.Container = "h264";
        h264.VideoCodec = "libx264";
        h264.FrameCount = 25;
        Media->Add("raw.h264", h264);
    }
    static void TearDownTestSuite() { Media.reset(); }

    // The fixture and the window use the same dialogs object, which lets a test queue answers
    // after the window exists. Waiting for exposure matters because geometry and focus are checked
    // later; if the wait fails, the test body is not run.
    void SetUp() override {
        Dialogs = std::make_shared<TScriptedDialogs>();
        Window = std::make_unique<TfrmJoiner>(Dialogs);
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    }
    // Destroys the window before the members go. Left to themselves, members are destroyed in
    // reverse order, and Out would go while the window still existed. A test that has already
    // reset the window loses nothing, as a second reset does nothing.
    void TearDown() override { Window.reset(); }

    // Goes through Window, so neither this nor the helpers built on it may be used between a
    // Window.reset() and the creation of the next window.
    const TJoinerControls& C() const { return Window->Controls(); }
    std::string MemoText() const { return C().mmoLog->toPlainText().toStdString(); }
    // Searches the whole log, so a line left by an earlier step also matches. A test that needs a
    // fresh answer has to clear the memo first.
    bool MemoHas(const std::string& AText) const { return MemoText().find(AText) != std::string::npos; }

    void Add(const std::vector<std::string>& AFiles) {
        Dialogs->OpenAnswers.push_back(AFiles);
        QTest::mouseClick(C().btnOpen, Qt::LeftButton);
    }
    void Output(const std::string& AFile) {
        Dialogs->SaveAnswers.push_back(AFile);
        QTest::mouseClick(C().btnSave, Qt::LeftButton);
    }
    // Waits for the final terminate event of the run (it enables Reset).
    bool WaitForRunEnd(int AMilliseconds = 120000) {
        return QTest::qWaitFor([&] { return C().btnReset->isEnabled(); }, AMilliseconds);
    }
    // Starts the added task and waits for the run to end without a warning.
    void RunJob() {
        QTest::mouseClick(C().btnStart, Qt::LeftButton);
        ASSERT_TRUE(WaitForRunEnd()) << MemoText();
        EXPECT_TRUE(Dialogs->Warnings.empty());
    }
    // Waits until the job has reported progress.
    bool WaitForProgress(int AMilliseconds = 60000) {
        return QTest::qWaitFor([&] { return C().lblStatus->text().startsWith("Frame number: "); }, AMilliseconds);
    }
    // A task of the long clips added and ready, reading its input at its own rate.
    void PrepareLongJob(const std::string& AOutput) {
        Add({Media->File("long1.mkv"), Media->File("long2.mkv")});
        Output(AOutput);
        ASSERT_TRUE(C().btnStart->isEnabled()) << MemoText();
        Window->Encoder().SetFrameRateEmulation(true);
    }
    // vexmo-joiner started with AArgs and its settings in the test's folder; AEnvironment's
    // entries are set, an empty value removes the variable.
    void StartProgram(QProcess& AProgram, const QStringList& AArgs,
                      const std::vector<std::pair<QString, QString>>& AEnvironment = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(Out.File("config")));
        for (const auto& [name, value] : AEnvironment) {
            if (value.isEmpty())
                env.remove(name);
            else
                env.insert(name, value);
        }
        AProgram.setProcessEnvironment(env);
        AProgram.start(VEXMO_BIN_DIR "/vexmo-joiner", AArgs);
    }
    // The program joining the minute clip twice into AOutput, stopped (SIGSTOP) once its job
    // has written the output's header, so that what comes next reaches it on the way.
    void StartMinuteJobAndHoldIt(QProcess& AProgram, const std::string& AOutput,
                                 const std::vector<std::pair<QString, QString>>& AEnvironment = {}) {
        const QString minute = QString::fromStdString(Media->File("minute.mkv"));
        StartProgram(AProgram, {"--output", QString::fromStdString(AOutput), "--start", "--quit-when-done", minute, minute},
                     AEnvironment);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                std::error_code ec;
                return std::filesystem::file_size(AOutput, ec) > 0 && !ec;
            },
            60000));
        ASSERT_EQ(::kill(static_cast<pid_t>(AProgram.processId()), SIGSTOP), 0);
    }
    TButtons Buttons() const {
        return {C().btnOpen->isEnabled(),  C().btnSave->isEnabled(),  C().btnReset->isEnabled(),
                C().btnStart->isEnabled(), C().btnStop->isEnabled(),  C().btnPause->isEnabled(),
                C().btnResume->isEnabled()};
    }

    // Static because the suite's set-up and tear-down are static functions, and because GoogleTest
    // builds a new fixture object for each test.
    static std::unique_ptr<TMediaSet> Media;
    std::shared_ptr<TScriptedDialogs> Dialogs;
    std::unique_ptr<TfrmJoiner> Window;
    // A new folder for each test, so files written by one test cannot be taken for the output of
    // another.
    TempDir Out;
};

std::unique_ptr<TMediaSet> JoinerWindowTest::Media;


// ---- the window as it opens --------------------------------------------------------------

TEST_F(JoinerWindowTest, OpensWithTheDesignedControls) {
    EXPECT_EQ(Window->windowTitle().toStdString(), "Demo of RURorerev 10.1 (Joiner) - Vexmo");
    EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "Demo of RURorerev 10.1");
    EXPECT_EQ(Window->size(), QSize(660, 500));

    const struct {
        QWidget* control;
        const char* caption;
        QRect place;
        bool enabled;
    } controls[] = {
        {C().lblStatus, "Status", {8, 453, C().lblStatus->width(), 13}, true},
        {C().btnOpen, "Add", {8, 8, 75, 25}, true},
        {C().btnSave, "Output", {82, 8, 75, 25}, false},
        {C().btnReset, "Reset", {156, 8, 75, 25}, false},
        {C().btnStart, "Start", {230, 8, 75, 25}, false},
        {C().btnStop, "Stop", {304, 8, 75, 25}, false},
        {C().btnPause, "Pause", {378, 8, 75, 25}, false},
        {C().btnResume, "Resume", {452, 8, 75, 25}, false},
        {C().btnWebSite, "Web Site", {526, 8, 75, 25}, true},
        {C().lstInput, "", {8, 39, 642, 106}, true},
        {C().txtOutput, "Output", {8, 151, C().txtOutput->width(), 17}, true},
        {C().cboPreset, "classic", {300, 149, 70, 21}, true},
        {C().chkChapters, "Chapters", {376, 151, 70, 17}, true},
        {C().cboLogLevel, "Info", {452, 149, 57, 21}, true},
        {C().chkPreview, "Preview", {528, 151, 64, 17}, true},
        {C().chkSound, "Sound", {594, 151, 56, 17}, true},
        {C().chkCopy, "Keep the original streams (no re-encoding)", {404, 451, 246, 17}, false},
        {C().mmoLog, "", {8, 174, 642, 273}, true},
        {C().ProgressBar1, "", {8, 476, 642, 17}, true},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        QString caption;
        if (auto* b = qobject_cast<QAbstractButton*>(c.control)) caption = b->text();
        if (auto* l = qobject_cast<QLabel*>(c.control)) caption = l->text();
        if (auto* cb = qobject_cast<QComboBox*>(c.control)) caption = cb->currentText();
        EXPECT_EQ(caption.toStdString(), c.caption);
        EXPECT_EQ(c.control->geometry(), c.place);
        EXPECT_EQ(c.control->isEnabled(), c.enabled);
    }
    EXPECT_GE(C().lblStatus->width(), 20);
    EXPECT_EQ(C().lstInput->count(), 0);
    EXPECT_TRUE(C().chkPreview->isChecked());
    EXPECT_FALSE(C().chkSound->isChecked());
    EXPECT_EQ(C().ProgressBar1->value(), 0);
    EXPECT_EQ(C().cboLogLevel->count(), 9);
    EXPECT_EQ(C().cboLogLevel->itemText(0).toStdString(), "Quiet");
    EXPECT_EQ(C().cboLogLevel->itemText(8).toStdString(), "Trace");
    EXPECT_EQ(C().cboLogLevel->currentIndex(), 5);
    EXPECT_FALSE(C().cboLogLevel->isEditable());
    EXPECT_EQ(C().cboLogLevel->toolTip().toStdString(), "LogLevel");
    EXPECT_EQ(C().btnWebSite->toolTip().toStdString(), ProductWebSite);
    // The address, an empty line, then the log.
    EXPECT_EQ(MemoText(), std::string(ProductWebSite) + "\n");

    // Tab order: the buttons, the list, the log level, the check boxes, the memo.
    const std::vector<QWidget*> order = {C().btnOpen,    C().btnSave,  C().btnReset,    C().btnStart,
                                         C().btnStop,    C().btnPause, C().btnResume,   C().btnWebSite,
                                         C().lstInput,   C().cboLogLevel, C().chkPreview, C().chkSound,
                                         C().mmoLog};
    std::vector<QWidget*> chain;
    QWidget* w = order.front();
    do {
        if (std::find(order.begin(), order.end(), w) != order.end()) chain.push_back(w);
        w = w->nextInFocusChain();
    } while (w != order.front());
    EXPECT_EQ(chain, order);

    // The dialogs as the window sets them up.
    const TFileDialogSetup open = OpenDialogSetup(), save = SaveDialogSetup();
    EXPECT_EQ(open.Options, unsigned{ofHideReadOnly | ofAllowMultiSelect | ofFileMustExist | ofEnableSizing});
    EXPECT_TRUE(open.Filter.starts_with("Video/Audio/Picture Files|*.3GP;*.ASF;*.AVI;")) << open.Filter;
    EXPECT_NE(open.Filter.find("|Audio Files|*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;"
                               "*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*.WMA;|Picture Files|*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;"
                               "|All Files|*.*;"),
              std::string::npos);
    EXPECT_EQ(save.Filter, "MP4 format(*.mp4)|*.mp4");
    EXPECT_EQ(save.DefaultExt, "mp4");
    EXPECT_EQ(save.Options, unsigned{ofOverwritePrompt | ofHideReadOnly | ofPathMustExist | ofEnableSizing});
}

TEST_F(JoinerWindowTest, ResizingFollowsTheAnchors) {
    // The window grows from 660x500 by 140 in width and 100 in height, and each expected value is
    // the opening one plus its share: the list goes from 642 to 782 wide, the memo from 273 to 373
    // high, the progress bar from 476 down to 576.
    Window->resize(800, 600);
    QTest::qWait(50);
    EXPECT_EQ(C().btnWebSite->geometry(), QRect(526, 8, 75, 25));           // top left: stays
    EXPECT_EQ(C().lstInput->geometry(), QRect(8, 39, 782, 106));           // left, top, right: wider
    EXPECT_EQ(C().mmoLog->geometry(), QRect(8, 174, 782, 373));            // all sides: grows both ways
    EXPECT_EQ(C().ProgressBar1->geometry(), QRect(8, 576, 782, 17));       // left, right, bottom
    EXPECT_EQ(C().lblStatus->geometry().topLeft(), QPoint(8, 553));        // left, bottom: moves down
    EXPECT_EQ(C().cboLogLevel->geometry(), QRect(452, 149, 57, 21));
    // Going back to the first size checks that the memo returns exactly to its opening place, with
    // no offset left over from the first resize.
    Window->resize(660, 500);
    QTest::qWait(50);
    EXPECT_EQ(C().mmoLog->geometry(), QRect(8, 174, 642, 273));
}

TEST(JoinerDialogFilters, BecomeQtNameFiltersThatMatchLinuxNames) {
    // The input holds caption and pattern pairs split by '|'. Each upper-case pattern is followed
    // by its lower-case form, because Linux names are case-sensitive, the trailing ';' adds no
    // empty pattern, and "*.*" becomes "*" so that names without a dot match too.
    const QStringList filters = QtNameFilters("Video Files|*.MKV;*.MP4;|All Files|*.*;");
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0].toStdString(), "Video Files (*.MKV *.mkv *.MP4 *.mp4)");
    EXPECT_EQ(filters[1].toStdString(), "All Files (*)");
    // A pattern already in lower case is not listed twice, and the pattern written inside the
    // caption is replaced rather than repeated.
    EXPECT_EQ(QtNameFilters("MP4 format(*.mp4)|*.mp4").join('|').toStdString(), "MP4 format (*.mp4)");
    // The open dialog's filter: five entries, every extension also in lower case.
    const QStringList open = QtNameFilters(OpenDialogSetup().Filter);
    ASSERT_EQ(open.size(), 5);
    EXPECT_TRUE(open[0].contains("*.wmv") && open[0].contains("*.WMA") && open[0].contains("*.png"));
}

TEST(JoinerCommandLine, ParsesTheArguments) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        std::vector<std::string> files;
        std::string output;
        bool start, quit;
        bool overwrite = false;
    } cases[] = {
        {{}, true, {}, "", false, false},
        {{"-y", "--output", "o.mp4", "a", "b"}, true, {"a", "b"}, "o.mp4", false, false, true},
        {{"a", "--overwrite", "b"}, true, {"a", "b"}, "", false, false, true},
        {{"a.mp4", "b.mkv"}, true, {"a.mp4", "b.mkv"}, "", false, false},
        {{"--output", "o.mp4", "--start", "--quit-when-done", "a", "b"}, true, {"a", "b"}, "o.mp4", true, true},
        {{"a", "--start", "b"}, true, {"a", "b"}, "", true, false},
        {{"--", "--start", "-"}, true, {"--start", "-"}, "", false, false},
        {{"--output"}, false, {}, "", false, false},
        {{"--output", ""}, false, {}, "", false, false},
        {{"--bogus"}, false, {}, "", false, false},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto line = ParseJoinerCommandLine(c.args, error);
        ASSERT_EQ(line.has_value(), c.ok) << (c.args.empty() ? "" : c.args[0]) << ": " << error;
        if (!line) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(line->Files, c.files);
        EXPECT_EQ(line->Output, c.output);
        EXPECT_EQ(line->Start, c.start);
        EXPECT_EQ(line->QuitWhenDone, c.quit);
        EXPECT_EQ(line->Overwrite, c.overwrite);
    }
}

// ---- adding files and choosing the output ----------------------------------------------

TEST_F(JoinerWindowTest, OneFileEnablesResetTwoEnableOutputWhichProposesTheJoinedName) {
    Add({Media->File("a.avi")});
    ASSERT_EQ(Dialogs->OpenShown.size(), 1u);
    EXPECT_EQ(Dialogs->OpenShown[0].Filter, OpenDialogSetup().Filter);
    EXPECT_EQ(C().lstInput->count(), 1);
    EXPECT_EQ(Buttons(), (TButtons{true, false, true, false, false, false, false}));
    // The file's description is logged after an empty line.
    EXPECT_TRUE(MemoHas("\n\n")) << MemoText();
    // Only the first 20 characters of the description are searched for, so the check does not
    // depend on how the rest appears in the memo.
    EXPECT_TRUE(MemoHas(Window->Joiner().Files(0)->FileInfoText().substr(0, 20))) << MemoText();

    Add({Media->File("b.mkv")});
    EXPECT_EQ(C().lstInput->count(), 2);
    EXPECT_EQ(C().lstInput->item(1)->text().toStdString(), Media->File("b.mkv"));
    // Output needs at least two files, and Start stays off until a task has been added.
    EXPECT_EQ(Buttons(), (TButtons{true, true, true, false, false, false, false}));

    // Cancelled: the name was proposed, nothing else happens.
    Output("");
    ASSERT_EQ(Dialogs->SaveShown.size(), 1u);
    // The proposal is built from the names without folder or extension: a.avi and b.mkv give
    // "a+b.mp4".
    EXPECT_EQ(Dialogs->SaveShown[0].FileName, "a+b.mp4");
    EXPECT_EQ(Dialogs->SaveShown[0].DefaultExt, "mp4");
    EXPECT_EQ(Buttons(), (TButtons{true, true, true, false, false, false, false}));
    EXPECT_EQ(Window->Encoder().TasksCount(), 0);

    // A file that cannot be opened is logged and not listed.
    const std::string text = Out.WriteFile("notes.txt", "not a media file\n");
    // The file exists, so what is tested is content that cannot be decoded, not a missing path.
    Add({text});
    EXPECT_EQ(C().lstInput->count(), 2);
    EXPECT_TRUE(MemoHas("\n***File open error: ")) << MemoText();

    // Reset: back to the start, the libraries stay.
    QTest::mouseClick(C().btnReset, Qt::LeftButton);
    EXPECT_EQ(C().lstInput->count(), 0);
    EXPECT_EQ(Window->Joiner().FileCount(), 0);
    EXPECT_EQ(Buttons(), (TButtons{true, false, false, false, false, false, false}));
    EXPECT_TRUE(Window->Encoder().AVLibLoaded());
}

TEST_F(JoinerWindowTest, TheCopyChoiceIsOfferedOnlyWhileTheFilesCanBeCopied) {
    const auto tip = [&] { return C().chkCopy->toolTip().toStdString(); };
    Add({Media->File("long1.mkv")});
    EXPECT_FALSE(C().chkCopy->isEnabled());
    EXPECT_EQ(tip(), "Add two or more files to join them without re-encoding");

    Add({Media->File("c.mp4")});
    EXPECT_FALSE(C().chkCopy->isEnabled());
    EXPECT_EQ(tip(), "Cannot keep the original streams: " + Media->File("c.mp4") + ": video 96x54, the first file 64x48");

    // Without the file of another size the rest can be copied.
    C().lstInput->setCurrentRow(1);
    QTest::keyClick(C().lstInput, Qt::Key_Delete);
    Add({Media->File("long2.mkv")});
    ASSERT_TRUE(C().chkCopy->isEnabled()) << tip();
    EXPECT_EQ(tip(), "The files can be joined as they are, without re-encoding");
    C().chkCopy->setChecked(true);

    // The proposed name keeps the files' container.
    Output("");
    ASSERT_EQ(Dialogs->SaveShown.size(), 1u);
    EXPECT_EQ(Dialogs->SaveShown[0].FileName, "long1+long2.mkv");

    const std::string output = Out.File("copied.mkv");
    Output(output);
    ASSERT_TRUE(MemoHas("***Ready to go!")) << MemoText();
    EXPECT_FALSE(C().chkCopy->isEnabled());
    QTest::mouseClick(C().btnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd()) << MemoText();
    EXPECT_TRUE(Dialogs->Warnings.empty());
    EXPECT_EQ(C().ProgressBar1->value(), 100);
    // The pictures kept their own size: nothing was scaled or encoded.
    const TOutputFile file = ReadOutput(output);
    ASSERT_TRUE(file.Opened) << file.Error;
    EXPECT_NEAR(file.Seconds, 8.0, 0.1);
    EXPECT_EQ(file.Width, 64);
    EXPECT_EQ(file.Height, 48);
    EXPECT_TRUE(file.HasAudio);

    QTest::mouseClick(C().btnReset, Qt::LeftButton);
    EXPECT_FALSE(C().chkCopy->isEnabled());
    EXPECT_FALSE(C().chkCopy->isChecked());
}

TEST_F(JoinerWindowTest, ATrimFollowsTheCopyChoice) {
    // A bare stream has no index to find the key frame before a start: trimmed, it can
    // only be re-encoded; untrimmed again, it can be copied again.
    const auto tip = [&] { return C().chkCopy->toolTip().toStdString(); };
    const auto trim = [&](const char* AFrom) {
        C().lstInput->setCurrentRow(0);
        QTest::keyClick(C().lstInput, Qt::Key_Return);
        auto* dialog = Window->findChild<TTrimDialog*>("dlgTrim");
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>("edtFrom")->setText(AFrom);
        dialog->accept();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Window->findChild<TTrimDialog*>("dlgTrim") == nullptr; }));
    };
    Add({Media->File("raw.h264"), Media->File("raw.h264")});
    ASSERT_TRUE(C().chkCopy->isEnabled()) << tip();
    C().chkCopy->setChecked(true);
    trim("0.08");
    EXPECT_FALSE(C().chkCopy->isEnabled());
    EXPECT_FALSE(C().chkCopy->isChecked());
    EXPECT_NE(tip().find(Media->File("raw.h264") + ": no key frame at or before its start 00:00:00.080"), std::string::npos)
        << tip();
    trim("0");
    EXPECT_TRUE(C().chkCopy->isEnabled()) << tip();
}

TEST_F(JoinerWindowTest, ATrimmedCopyLogsWhereItsFileIsCopiedFromAndTakesThatPart) {
    // Key frames every 12 pictures at 25 fps: a start at 1 s is copied from the key frame
    // just before it, which the log tells.
    Add({Media->File("long1.mkv"), Media->File("long2.mkv")});
    C().lstInput->setCurrentRow(1);
    QTest::keyClick(C().lstInput, Qt::Key_Return);
    auto* dialog = Window->findChild<TTrimDialog*>("dlgTrim");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>("edtFrom")->setText("1");
    dialog->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->findChild<TTrimDialog*>("dlgTrim") == nullptr; }));
    ASSERT_TRUE(C().chkCopy->isEnabled()) << C().chkCopy->toolTip().toStdString();
    C().chkCopy->setChecked(true);
    const std::string output = Out.File("trimmed copy.mkv");
    Output(output);
    ASSERT_TRUE(MemoHas("***Ready to go!")) << MemoText();
    const std::regex note(R"(\n\*\*\*[^\n]*long2\.mkv: copied from the key frame at 00:00:00\.9\d\d, 0\.0\d\d s before its start 00:00:01\.000\n)");
    EXPECT_TRUE(std::regex_search(MemoText(), note)) << MemoText();
    RunJob();
    const TOutputFile file = ReadOutput(output);
    ASSERT_TRUE(file.Opened) << file.Error;
    EXPECT_NEAR(file.Seconds, 4.0 + 3.04, 0.1);
}

TEST_F(JoinerWindowTest, ACopyTheOutputCannotTakeIsRefusedWithTheReason) {
    // Refused before the task is added, as an encoding task's output is: not a job that
    // fails at its start, nor one that leaves out what was asked for.
    const struct {
        const char* Output;
        bool Chapters;
        const char* Reason;
    } cases[] = {
        {"copy.wav", false, "the wav container cannot hold mpeg4 video"},
        {"copy.mkv", true, "Chapters mark the files of an encoding join"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Output);
        C().mmoLog->clear();
        Add({Media->File("long1.mkv"), Media->File("long2.mkv")});
        ASSERT_TRUE(C().chkCopy->isEnabled()) << C().chkCopy->toolTip().toStdString();
        C().chkCopy->setChecked(true);
        C().chkChapters->setChecked(t.Chapters);
        const std::string output = Out.File(t.Output);
        Output(output);
        EXPECT_TRUE(MemoHas("***Add task error: ")) << MemoText();
        EXPECT_TRUE(MemoHas(t.Reason)) << MemoText();
        EXPECT_FALSE(MemoHas("***Ready to go!")) << MemoText();
        EXPECT_FALSE(C().btnStart->isEnabled());
        EXPECT_EQ(Window->Encoder().TasksCount(), 0);
        // The files stay as they were, for another output or the other choices.
        EXPECT_TRUE(C().btnSave->isEnabled());
        EXPECT_TRUE(C().chkCopy->isEnabled());
        EXPECT_FALSE(std::filesystem::exists(output));
        QTest::mouseClick(C().btnReset, Qt::LeftButton);
    }
    C().chkChapters->setChecked(false);
}

// ---- output settings ----------------------------------------------------------------------

TEST_F(JoinerWindowTest, TheOutputSettingsAreThePresetsTheChoiceIsRememberedAndLeadsTheSaveDialog) {
    std::vector<std::string> listed;
    for (int i = 0; i < C().cboPreset->count(); ++i) listed.push_back(C().cboPreset->itemText(i).toStdString());
    EXPECT_EQ(listed, (std::vector<std::string>{"classic", "same", "720p", "1080p", "hevc", "webm", "av1"}));
    EXPECT_EQ(C().cboPreset->currentText().toStdString(), "classic");

    const struct {
        const char* preset;
        const char* extension;
        const char* filter;
    } cases[] = {
        {"webm", "webm", "WEBM format(*.webm)|*.webm"},
        {"av1", "mkv", "MKV format(*.mkv)|*.mkv"},
        {"classic", "mp4", "MP4 format(*.mp4)|*.mp4"},
        {"hevc", "mp4", "MP4 format(*.mp4)|*.mp4"},
    };
    Add({Media->File("a.avi"), Media->File("b.mkv")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        C().cboPreset->setCurrentText(c.preset);
        Output("");
        ASSERT_FALSE(Dialogs->SaveShown.empty());
        EXPECT_EQ(Dialogs->SaveShown.back().DefaultExt, c.extension);
        EXPECT_EQ(Dialogs->SaveShown.back().Filter, c.filter);
        EXPECT_EQ(Dialogs->SaveShown.back().FileName, std::string("a+b.") + c.extension);
    }

    // The last choice is there in the next window.
    Window->close();
    Window.reset();  // one logger at a time
    Window = std::make_unique<TfrmJoiner>(Dialogs);
    EXPECT_EQ(C().cboPreset->currentText().toStdString(), "hevc");
}

TEST_F(JoinerWindowTest, AJobWritesThePresetsCodecAndSizeWithAChapterPerFile) {
    C().cboPreset->setCurrentText("same");
    C().chkChapters->setChecked(true);
    Add({Media->File("a.avi"), Media->File("c.mp4")});
    const std::string output = Out.File("same.mkv");
    Output(output);
    ASSERT_TRUE(MemoHas("***Ready to go!")) << MemoText();
    EXPECT_FALSE(C().cboPreset->isEnabled());
    EXPECT_FALSE(C().chkChapters->isEnabled());
    QTest::mouseClick(C().btnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd()) << MemoText();
    EXPECT_TRUE(Dialogs->Warnings.empty());

    TDERevedor decoder;
    decoder.SetGetLongCodecName(false);
    ASSERT_TRUE(decoder.LoadFile(output)) << decoder.LastErrMsg();
    const TVideoStreamInfo video = decoder.FirstVideoStreamInfo();
    EXPECT_EQ(video.CodecName, "h264");
    // The first file's size, the second bordered into it.
    EXPECT_EQ(video.Width, 64);
    EXPECT_EQ(video.Height, 48);
    const std::string description = decoder.FileInfoText();
    EXPECT_NE(description.find("Chapter #0: start 0.000000, end 1.000000\n    Metadata:\n      title           : a"),
              std::string::npos)
        << description;
    EXPECT_NE(description.find("Chapter #1: start 1.000000, end 2.000000\n    Metadata:\n      title           : c"),
              std::string::npos)
        << description;

    QTest::mouseClick(C().btnReset, Qt::LeftButton);
    EXPECT_TRUE(C().cboPreset->isEnabled());
    EXPECT_TRUE(C().chkChapters->isEnabled());
}

TEST_F(JoinerWindowTest, AnOutputTheSettingsCannotWriteIsRefusedWithTheReason) {
    const struct {
        const char* preset;
        bool chapters;
        const char* output;
        const char* reason;
    } cases[] = {
        {"same", false, "same.webm", "the webm container cannot hold h264 video; the preset \"webm\" fits it"},
        {"classic", true, "chapters.avi", "the avi container holds no chapters"},
    };
    Add({Media->File("a.avi"), Media->File("b.mkv")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        C().cboPreset->setCurrentText(c.preset);
        C().chkChapters->setChecked(c.chapters);
        Output(Out.File(c.output));
        EXPECT_TRUE(MemoHas("***Add task error: " + Out.File(c.output) + ": " + c.reason)) << MemoText();
        EXPECT_EQ(Buttons(), (TButtons{true, true, true, false, false, false, false}));
        EXPECT_EQ(Window->Encoder().TasksCount(), 0);
        EXPECT_FALSE(std::filesystem::exists(Out.File(c.output)));
    }
}

TEST_F(JoinerWindowTest, TheCodecsAreFittedToTheOutputsContainerAsVexmoJoinFitsThem) {
    // The classic preset's MPEG-4 and AAC fit neither container.
    const struct {
        const char* output;
        const char* video;  // "": no pictures
        const char* audio;  // "": no sound
        const char* note;   // in the log; "": none
    } cases[] = {
        {"sound.wav", "", "pcm_s16le", ""},
        {"pictures.gif", "gif", "", "***the gif container holds no sound: the files' sound is left out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        Add({Media->File("a.avi"), Media->File("b.mkv")});
        const std::string output = Out.File(c.output);
        Output(output);
        ASSERT_TRUE(MemoHas("***Ready to go!")) << MemoText();
        if (*c.note) {
            EXPECT_TRUE(MemoHas(c.note)) << MemoText();
        }
        RunJob();
        TDERevedor decoder;
        decoder.SetGetLongCodecName(false);
        ASSERT_TRUE(decoder.LoadFile(output)) << decoder.LastErrMsg();
        EXPECT_EQ(decoder.VideoStreamCount() > 0 ? decoder.FirstVideoStreamInfo().CodecName : "", c.video);
        EXPECT_EQ(decoder.AudioStreamCount() > 0 ? decoder.FirstAudioStreamInfo().CodecName : "", c.audio);
        EXPECT_NEAR(static_cast<double>(decoder.FileStreamInfo().Duration) / 1e6, 2.0, 0.1);
        QTest::mouseClick(C().btnReset, Qt::LeftButton);
    }
}

TEST_F(JoinerWindowTest, TheListShowsEachFilesDurationAndTheTotalAndTheProgressBarTheJobsTimes) {
    const auto duration = [&](int ARow) { return C().lstInput->item(ARow)->data(DurationRole).toString().toStdString(); };
    const auto status = [&] { return C().lblStatus->text().toStdString(); };
    Add({Media->File("long1.mkv"), Media->File("a.avi")});
    // The Matroska clips' sound runs a little past their last picture.
    EXPECT_EQ(duration(0), "0:00:04.02");
    EXPECT_EQ(duration(1), "0:00:01.00");
    EXPECT_EQ(status(), "2 files, 0:00:05.02 in all");
    Add({Media->File("raw.m4v")});
    EXPECT_EQ(duration(2), "unknown");
    EXPECT_EQ(status(), "3 files, unknown in all");
    C().lstInput->setCurrentRow(2);
    QTest::keyClick(C().lstInput, Qt::Key_Delete);
    C().lstInput->setCurrentRow(0);
    QTest::keyClick(C().lstInput, Qt::Key_Delete);
    EXPECT_EQ(status(), "1 file, 0:00:01.00 in all");
    Add({Media->File("b.mkv")});
    EXPECT_EQ(status(), "2 files, 0:00:02.02 in all");

    Output(Out.File("times.mp4"));
    ASSERT_TRUE(C().btnStart->isEnabled()) << MemoText();
    QTest::mouseClick(C().btnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitForProgress()) << MemoText();
    ASSERT_TRUE(WaitForRunEnd()) << MemoText();
    // The status line keeps its text; the bar shows the percent of the joined time done,
    // the elapsed and the remaining time.
    std::smatch time, times;
    const std::string text = status(), bar = C().ProgressBar1->text().toStdString();
    ASSERT_TRUE(std::regex_match(text, time, std::regex(R"(Frame number: \d+; FPS: \d+; Size: \d+; Time: (\d+))")))
        << text;
    ASSERT_TRUE(C().ProgressBar1->isTextVisible());
    ASSERT_TRUE(std::regex_match(bar, times, std::regex(R"((\d+)%; elapsed \d+:\d\d:\d\d; remaining \d+:\d\d:\d\d)")))
        << bar;
    EXPECT_NEAR(std::stod(times[1].str()), std::min(std::stod(time[1].str()) * 100 / 2020000, 100.0), 1.0) << bar;

    QTest::mouseClick(C().btnReset, Qt::LeftButton);
    EXPECT_EQ(status(), "Status");
    EXPECT_FALSE(C().ProgressBar1->isTextVisible());
}

// The frame index an image shows; -1 for none.
int ShownIndex(const QImage& AImage) {
    if (AImage.isNull()) return -1;
    const QImage grey = AImage.convertToFormat(QImage::Format_Grayscale8);
    return ReadFrameIndex(grey.constBits(), static_cast<int>(grey.bytesPerLine()), grey.width(), grey.height());
}

TEST_F(JoinerWindowTest, TheTrimDialogShowsThePictureAtEachTimeAndTheJobTakesThePartItSets) {
    const auto duration = [&](int ARow) { return C().lstInput->item(ARow)->data(DurationRole).toString().toStdString(); };
    Add({Media->File("a.avi"), Media->File("a.avi")});
    // A double click on the first file opens its dialog.
    const QPoint row = C().lstInput->visualItemRect(C().lstInput->item(0)).center();
    QTest::mouseClick(C().lstInput->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(C().lstInput->viewport(), Qt::LeftButton, {}, row);
    auto* dialog = Window->findChild<TTrimDialog*>("dlgTrim");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* from = dialog->findChild<QLineEdit*>("edtFrom");
    auto* to = dialog->findChild<QLineEdit*>("edtTo");
    auto* info = dialog->findChild<QLabel*>("lblInfo");
    QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    ASSERT_TRUE(from && to && info && ok);
    EXPECT_EQ(from->text().toStdString(), "00:00:00.000");
    EXPECT_EQ(to->text().toStdString(), "");
    EXPECT_EQ(ShownIndex(dialog->Picture()), 0);

    const struct {
        QLineEdit* Field;
        const char* Text;
        int Picture;         // the frame index shown after the edit; -1: none
        const char* Info;    // what the dialog says
    } edits[] = {
        // The start's picture is the first taken, the end's the last one before it.
        {from, "0.2", 5, "Joined: 00:00:00.800 of 00:00:01.000"},
        {to, "0:00.72", 17, "Joined: 00:00:00.520 of 00:00:01.000"},
        {to, "0.1", 2, "the end 00:00:00.100 is not after the start 00:00:00.200"},
        {to, "0.1x", 2, "the end is no time: it should be seconds, m:ss or h:mm:ss.ms"},
        {to, "", 24, "Joined: 00:00:00.800 of 00:00:01.000"},
        {from, "1.5", -1, "the start 00:00:01.500 is not before the file's end 00:00:01.000"},
        {from, "-0.5", -1, "the start -00:00:00.500 is a negative time"},
        {from, "00:00:00.2", 5, "Joined: 00:00:00.800 of 00:00:01.000"},
        {to, "0:00.72", 17, "Joined: 00:00:00.520 of 00:00:01.000"},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.Text);
        e.Field->setText(e.Text);
        if (e.Picture >= 0) {
            EXPECT_EQ(ShownIndex(dialog->Picture()), e.Picture);
        }
        EXPECT_NE(info->text().toStdString().find(e.Info), std::string::npos) << info->text().toStdString();
        EXPECT_EQ(ok->isEnabled(), std::string(e.Info).rfind("Joined", 0) == 0);
    }
    // The dialog, for the documentation.
    EXPECT_TRUE(dialog->grab().toImage().save(QString(VEXMO_TEST_BIN_DIR) + "/trim-dialog.png"));
    QTest::mouseClick(ok, Qt::LeftButton);
    // A closed dialog is gone once the events posted meanwhile are handled.
    const auto closed = [&] { return Window->findChild<TTrimDialog*>("dlgTrim") == nullptr; };
    ASSERT_TRUE(QTest::qWaitFor(closed));
    EXPECT_EQ(duration(0), "0:00:00.52 trimmed");
    EXPECT_EQ(duration(1), "0:00:01.00");
    EXPECT_EQ(C().lblStatus->text().toStdString(), "2 files, 0:00:01.52 in all");

    // Enter opens it again with the part set; Cancel changes nothing.
    C().lstInput->setCurrentRow(0);
    QTest::keyClick(C().lstInput, Qt::Key_Return);
    dialog = Window->findChild<TTrimDialog*>("dlgTrim");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit*>("edtFrom")->text().toStdString(), "00:00:00.200");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("edtTo")->text().toStdString(), "00:00:00.720");
    EXPECT_EQ(ShownIndex(dialog->Picture()), 5);
    dialog->findChild<QLineEdit*>("edtTo")->setText("");
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor(closed));
    EXPECT_EQ(duration(0), "0:00:00.52 trimmed");

    // The job joins the part: the first file's pictures 5 to 17, then all of the second.
    const std::string output = Out.File("trimmed.mp4");
    Output(output);
    ASSERT_TRUE(MemoHas("***Ready to go!")) << MemoText();
    RunJob();
    const TOutputFile file = ReadOutput(output);
    ASSERT_TRUE(file.Opened) << file.Error;
    EXPECT_NEAR(file.Seconds, 1.52, 1 / 25.0);
    std::vector<int> expected = IndexRange(5, 13);
    for (int index : IndexRange(0, 25)) expected.push_back(index);
    EXPECT_EQ(ReadBack(output).FrameIndices, expected);
    // No trim while the task is added.
    QTest::keyClick(C().lstInput, Qt::Key_Return);
    EXPECT_TRUE(closed());
}

TEST_F(JoinerWindowTest, TheTrimDialogOfAFileThatCannotBeReadAnyMoreSaysWhy) {
    const std::string file = Out.File("gone.mkv");
    std::filesystem::copy_file(Media->File("a.avi"), file);
    Add({file, Media->File("b.mkv")});
    std::filesystem::remove(file);
    C().lstInput->setCurrentRow(0);
    QTest::keyClick(C().lstInput, Qt::Key_Return);
    auto* dialog = Window->findChild<TTrimDialog*>("dlgTrim");
    ASSERT_NE(dialog, nullptr);
    const auto picture = [&] { return dialog->findChild<QLabel*>("imgPicture")->text().toStdString(); };
    // At the start and at an edited end alike.
    for (const char* end : {"", "0.5"}) {
        SCOPED_TRACE(end);
        dialog->findChild<QLineEdit*>("edtTo")->setText(end);
        EXPECT_TRUE(dialog->Picture().isNull());
        EXPECT_NE(picture().find(file), std::string::npos) << picture();
        EXPECT_NE(picture().find("No such file or directory"), std::string::npos) << picture();
    }
    dialog->reject();
}

TEST_F(JoinerWindowTest, AStartPastTheEndOfAFileWithoutDurationIsReportedByTheJob) {
    // The dialog cannot tell without the file's duration (5 pictures, 0.2 s): the job does.
    const struct {
        const char* From;
        bool Joined;        // the part lies in the file
        double Seconds;     // the output's length
    } cases[] = {
        {"0.08", true, 1.12},
        {"0.3", false, 0},
        {"100", false, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.From);
        Dialogs->Warnings.clear();
        Add({Media->File("raw.m4v"), Media->File("a.avi")});
        C().lstInput->setCurrentRow(0);
        QTest::keyClick(C().lstInput, Qt::Key_Return);
        auto* dialog = Window->findChild<TTrimDialog*>("dlgTrim");
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>("edtFrom")->setText(t.From);
        ASSERT_TRUE(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
        dialog->accept();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Window->findChild<TTrimDialog*>("dlgTrim") == nullptr; }));
        const std::string output = Out.File(std::string("past-") + t.From + ".mp4");
        Output(output);
        ASSERT_TRUE(C().btnStart->isEnabled()) << MemoText();
        QTest::mouseClick(C().btnStart, Qt::LeftButton);
        ASSERT_TRUE(WaitForRunEnd()) << MemoText();
        EXPECT_EQ(Window->ExitStatus(), t.Joined ? 0 : 1);
        if (t.Joined) {
            EXPECT_TRUE(Dialogs->Warnings.empty());
            const TOutputFile file = ReadOutput(output);
            ASSERT_TRUE(file.Opened) << file.Error;
            EXPECT_NEAR(file.Seconds, t.Seconds, 1 / 25.0);
        } else {
            ASSERT_EQ(Dialogs->Warnings.size(), 1u);
            EXPECT_NE(Dialogs->Warnings[0].second.find(Media->File("raw.m4v") + ": nothing of it lies after its start"),
                      std::string::npos)
                << Dialogs->Warnings[0].second;
        }
        QTest::mouseClick(C().btnReset, Qt::LeftButton);
    }
}

TEST_F(JoinerWindowTest, AnOutputThatCannotBeOpenedIsLoggedAndLeavesStartDisabled) {
    Add({Media->File("a.avi"), Media->File("b.mkv")});
    // The parent folder does not exist, so the output cannot be created and the task is refused
    // already when it is added, before any Start.
    Output(Out.File("no such folder/out.mp4"));
    EXPECT_TRUE(MemoHas("\n***Add task error: ")) << MemoText();
    EXPECT_TRUE(MemoHas("no such folder/out.mp4")) << MemoText();
    EXPECT_FALSE(MemoHas("***Ready to go!"));
    EXPECT_EQ(Buttons(), (TButtons{true, true, true, false, false, false, false}));
    EXPECT_EQ(C().txtOutput->text().toStdString(), "Output");
    EXPECT_EQ(Window->Encoder().TasksCount(), 0);
    // The joiner is free again: another output can be chosen.
    EXPECT_FALSE(Window->Joiner().Locked());
    Output(Out.File("fine.mp4"));
    EXPECT_TRUE(MemoHas("***Ready to go!")) << MemoText();
    // With a task added, Add and Output are off, which fixes the inputs. Start and Reset are the
    // two ways on.
    EXPECT_EQ(Buttons(), (TButtons{false, false, true, true, false, false, false}));
}

TEST_F(JoinerWindowTest, LogLevelListFiltersTheLoggerLines) {
    // The joined input logs at the information level when a task opens it.
    const struct {
        // The index is both the row in the list and the numeric value of the logger's level: 5
        // lets information lines through, 3 holds them back.
        int index;
        bool infoShown;
    } cases[] = {{5, true}, {3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // On the first pass nothing is listed and Reset is disabled. On the second it removes the
        // files and the task of the first, without which Add would be disabled.
        if (C().btnReset->isEnabled()) QTest::mouseClick(C().btnReset, Qt::LeftButton);
        // The marker and the lines of the first pass would otherwise still be found in the second,
        // and both checks would give the wrong answer.
        C().mmoLog->clear();
        C().cboLogLevel->setCurrentIndex(c.index);
        EXPECT_EQ(static_cast<int>(Window->Logger().LogLevel()), c.index);
        Add({Media->File("a.avi"), Media->File("b.mkv")});
        Output(Out.File("level.mp4"));
        ASSERT_TRUE(C().btnStart->isEnabled()) << MemoText();
        // Lines reach the memo in order: once this one is there, the others are too.
        Window->Logger().Log(nullptr, llError, "end of the lines of this case");
        ASSERT_TRUE(QTest::qWaitFor([&] { return MemoHas("end of the lines of this case"); }, 10000));
        EXPECT_EQ(MemoHas("ready for reading 320x240 video frames"), c.infoShown) << MemoText();
        // This line must show at both levels: the list filters what comes through the logger, not
        // what the window itself writes.
        EXPECT_TRUE(MemoHas("***Ready to go!"));
    }
}

// ---- jobs ---------------------------------------------------------------------------------

TEST_F(JoinerWindowTest, AJobRunsFromAddToTheFinalEventIntoAReadableFile) {
    // The clips differ in size, 320x240 and 96x54. The checks at the end expect the joined file to
    // have the size of the first.
    Add({Media->File("a.avi"), Media->File("c.mp4")});
    // A name the option splitter would break or read as options if it were not quoted.
    const std::string output = Out.File("-y \"odd\" ñame\\ \" -f null x.mp4");
    Output(output);
    ASSERT_TRUE(MemoHas("***Ready to go!")) << MemoText();
    EXPECT_EQ(C().txtOutput->text().toStdString(), output);
    EXPECT_EQ(Buttons(), (TButtons{false, false, true, true, false, false, false}));
    EXPECT_EQ(Window->focusWidget(), C().btnStart);
    // The encoder must give the name back unchanged, quotes and backslash included, so the quoting
    // has to be undone completely.
    EXPECT_EQ(Window->Encoder().OutputFilenames(0, 0), output);

    C().chkPreview->setChecked(false);
    QTest::mouseClick(C().btnStart, Qt::LeftButton);
    EXPECT_FALSE(Window->Encoder().PreviewVideo());
    ASSERT_TRUE(WaitForRunEnd()) << MemoText();
    EXPECT_EQ(Buttons(), (TButtons{false, false, true, false, false, false, false}));
    EXPECT_EQ(C().ProgressBar1->value(), 100);
    EXPECT_TRUE(Dialogs->Warnings.empty());

    const TOutputFile file = ReadOutput(output);
    ASSERT_TRUE(file.Opened) << file.Error;
    // Two clips of one second each; the allowed 0.1 is about two and a half frames at 25 per
    // second.
    EXPECT_NEAR(file.Seconds, 2.0, 0.1);
    EXPECT_EQ(file.Width, 320);
    EXPECT_EQ(file.Height, 240);
    EXPECT_TRUE(file.HasAudio);
    // No file came out of the name's pieces.
    for (const auto& entry : std::filesystem::directory_iterator(Out.Path()))
        EXPECT_EQ(entry.path().string(), output);

    QTest::mouseClick(C().btnReset, Qt::LeftButton);
    EXPECT_EQ(Buttons(), (TButtons{true, false, false, false, false, false, false}));
    EXPECT_EQ(C().ProgressBar1->value(), 0);
    EXPECT_EQ(C().txtOutput->text().toStdString(), "Output");
    EXPECT_EQ(Window->Encoder().TasksCount(), 0);
}

TEST_F(JoinerWindowTest, PauseHoldsTheJobAndResumeLetsItFinish) {
    const std::string output = Out.File("paused.mp4");
    PrepareLongJob(output);
    QTest::mouseClick(C().btnStart, Qt::LeftButton);
    // Checked straight after the click, without waiting: the buttons must change in the click
    // handler and not only when the first event of the job arrives.
    EXPECT_EQ(Buttons(), (TButtons{false, false, false, false, true, true, false}));
    EXPECT_TRUE(Window->Encoder().PreviewVideo());
    EXPECT_EQ(Window->focusWidget(), C().btnStop);
    ASSERT_TRUE(WaitForProgress()) << MemoText();
    // The bar follows the joined time; past the first clip the list shows the second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return C().ProgressBar1->value() >= 60; }, 30000)) << MemoText();
    // The bar stands at 60 or more, which is at least 4.8 of the 8 seconds and so beyond the 4
    // seconds of the first clip. Row 1 is the second file.
    EXPECT_EQ(C().lstInput->currentRow(), 1);
    // The check box reaches the running task at once.
    QTest::mouseClick(C().chkPreview, Qt::LeftButton);
    EXPECT_FALSE(Window->Encoder().PreviewVideo());
    QTest::mouseClick(C().chkPreview, Qt::LeftButton);
    EXPECT_TRUE(Window->Encoder().PreviewVideo());

    QTest::mouseClick(C().btnPause, Qt::LeftButton);
    EXPECT_EQ(Buttons(), (TButtons{false, false, false, false, true, false, true}));
    EXPECT_TRUE(Window->Encoder().Paused());
    QTest::qWait(700);  // what was under way settles
    const QString held = C().lblStatus->text();
    const int heldBar = C().ProgressBar1->value();
    // At the clips' own rate, 1.5 seconds would add about 37 frames and move the bar by almost 19
    // percent, so a job that was still running would be noticed.
    QTest::qWait(1500);
    EXPECT_EQ(C().lblStatus->text(), held);
    EXPECT_EQ(C().ProgressBar1->value(), heldBar);
    // Rules out that the display stood still merely because the job had already finished.
    EXPECT_LT(heldBar, 100);

    // The window during a job, for the documentation.
    const QImage shot = Window->grab().toImage();
    // The grabbed image is measured in device pixels, so on a scaled display it is larger than the
    // window's logical size.
    EXPECT_EQ(shot.size(), Window->size() * Window->devicePixelRatio());
    EXPECT_TRUE(shot.save(QString(VEXMO_TEST_BIN_DIR) + "/joiner.png"));

    QTest::mouseClick(C().btnResume, Qt::LeftButton);
    EXPECT_EQ(Buttons(), (TButtons{false, false, false, false, true, true, false}));
    EXPECT_FALSE(Window->Encoder().Paused());
    // Waits for a status different from the held one first, which shows that the job moved on
    // after Resume before its end is awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return C().lblStatus->text() != held; }, 10000));
    ASSERT_TRUE(WaitForRunEnd()) << MemoText();
    EXPECT_EQ(C().ProgressBar1->value(), 100);
    const TOutputFile file = ReadOutput(output);
    ASSERT_TRUE(file.Opened) << file.Error;
    // The time spent paused must not show up in the file: the result is still 4 + 4 seconds.
    EXPECT_NEAR(file.Seconds, 8.0, 0.15);
}

TEST_F(JoinerWindowTest, StopWhileRunningStillEndsWithTheFinalEvent) {
    const std::string output = Out.File("stopped.mp4");
    PrepareLongJob(output);
    QTest::mouseClick(C().btnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitForProgress()) << MemoText();
    QTest::mouseClick(C().btnStop, Qt::LeftButton);
    // Stop goes off with the click, before the run has ended, so it cannot be pressed twice.
    EXPECT_FALSE(C().btnStop->isEnabled());
    ASSERT_TRUE(WaitForRunEnd(30000)) << MemoText();
    EXPECT_EQ(Buttons(), (TButtons{false, false, true, false, false, false, false}));
    EXPECT_LT(C().ProgressBar1->value(), 100);
    // A run ended by the user is not reported as a failure.
    EXPECT_TRUE(Dialogs->Warnings.empty());
    const TOutputFile file = ReadOutput(output);
    ASSERT_TRUE(file.Opened) << file.Error;
    EXPECT_GT(file.Seconds, 0.0);
    // A full join would last 8 seconds, so less than 7 shows the job was cut short, while more
    // than 0 shows that what was encoded up to then was kept.
    EXPECT_LT(file.Seconds, 7.0);
    QTest::mouseClick(C().btnReset, Qt::LeftButton);
    EXPECT_EQ(Buttons(), (TButtons{true, false, false, false, false, false, false}));
}

TEST_F(JoinerWindowTest, ClosingTheWindowDuringAJobStopsItAndKeepsTheOutputReadable) {
    const std::string output = Out.File("closed.mp4");
    PrepareLongJob(output);
    QTest::mouseClick(C().btnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitForProgress()) << MemoText();
    EXPECT_TRUE(Window->close());
    // Has to be read before the reset below, since the encoder is reached through the window.
    EXPECT_TRUE(Window->Encoder().Terminated());
    // The file is read back only after the window is gone, so the check covers the whole shutdown,
    // destruction included.
    Window.reset();
    const TOutputFile file = ReadOutput(output);
    ASSERT_TRUE(file.Opened) << file.Error;
    EXPECT_GT(file.Seconds, 0.0);
    EXPECT_LT(file.Seconds, 7.0);
}

// Calls AOnEvent for each event of AType that reaches the watched object.
class TEventWatch : public QObject {
public:
    TEventWatch(QEvent::Type AType, std::function<void()> AOnEvent) : FType(AType), FOnEvent(std::move(AOnEvent)) {}
    bool eventFilter(QObject*, QEvent* AEvent) override {
        if (AEvent->type() == FType) FOnEvent();
        return false;
    }

private:
    QEvent::Type FType;
    std::function<void()> FOnEvent;
};

// A Stop(true) on the window's thread keeps the event loop turning: the window paints and
// its timers run while the stop waits.  The task's conversion thread is held in its frame
// hook until the window has done both during the stop, so the stop cannot end before; a
// window that froze gets the hook's hold back only at its time-out, and the checks fail.
TEST_F(JoinerWindowTest, TheWindowPaintsAndItsTimersRunWhileAStopWaits) {
    Add({Media->File("long1.mkv"), Media->File("long2.mkv")});  // loads the libraries
    TRURorerev& encoder = Window->Encoder();
    TEventOptions hooks;
    hooks.FrameInputHook = true;
    ASSERT_EQ(encoder.AddTask("-re -i \"" + Media->File("long1.mkv") + "\" -c:v mpeg4 -an -y \"" +
                                  Out.File("held.mkv") + "\"",
                              &hooks),
              0)
        << encoder.LastErrMsg();

    std::mutex lock;
    std::condition_variable changed;
    bool held = false, released = false;  // under lock
    std::atomic<bool> hold{true};
    encoder.SetOnInputFrameHook([&](TObject*, PFrameHookInfo) {
        if (!hold.exchange(false)) return;
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        // The time-out only turns a frozen window into failed checks instead of a hang.
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return released; });
    });
    encoder.Start(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return held;
        },
        60000));

    bool stopping = false;
    int ticks = 0, paints = 0;  // during the stop
    auto releaseOnceBoth = [&] {
        if (ticks == 0 || paints == 0) return;
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    };
    TEventWatch paintWatch(QEvent::Paint, [&] {
        if (!stopping) return;
        ++paints;
        releaseOnceBoth();
    });
    Window->installEventFilter(&paintWatch);
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!stopping) return;
        ++ticks;
        Window->update();
        releaseOnceBoth();
    });
    ticker.start(5);
    stopping = true;
    encoder.Stop(true);
    stopping = false;
    ticker.stop();
    Window->removeEventFilter(&paintWatch);

    EXPECT_GT(ticks, 0) << "no timer ran during the stop";
    EXPECT_GT(paints, 0) << "the window did not paint during the stop";
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(released);
    }
    ASSERT_TRUE(WaitForRunEnd(30000)) << MemoText();
    const TOutputFile file = ReadOutput(Out.File("held.mkv"));
    EXPECT_TRUE(file.Opened) << file.Error;
}

TEST_F(JoinerWindowTest, AFailedTaskShowsItsReasonInAWarningBox) {
    // The output folder goes between adding the task and starting it.
    const std::string folder = Out.File("gone");
    std::filesystem::create_directory(folder);
    Add({Media->File("a.avi"), Media->File("b.mkv")});
    Output(folder + "/out.mp4");
    ASSERT_TRUE(C().btnStart->isEnabled()) << MemoText();
    // This call removes an empty folder only and throws otherwise, so it also relies on adding a
    // task leaving no file there. The output is first missed when the job starts.
    std::filesystem::remove(folder);
    QTest::mouseClick(C().btnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd()) << MemoText();
    ASSERT_EQ(Dialogs->Warnings.size(), 1u);
    EXPECT_EQ(Dialogs->Warnings[0].first, "Demo of RURorerev 10.1");
    // The exact wording is left open; the reason just has to name the file concerned.
    EXPECT_NE(Dialogs->Warnings[0].second.find("out.mp4"), std::string::npos) << Dialogs->Warnings[0].second;
    EXPECT_EQ(Buttons(), (TButtons{false, false, true, false, false, false, false}));
    EXPECT_LT(C().ProgressBar1->value(), 100);
}

TEST_F(JoinerWindowTest, AFileThatFailsWhileItIsJoinedEndsTheJobShortWithItsReason) {
    // A real second of sound, then random data that the join gives up on after 32 MiB.
    TMediaSpec head;
    head.Video = false;
    head.Audio[0].Codec = "libmp3lame";
    Media->Add("noisy.mp3", head);
    const std::string noisy = AppendRandomBytes(Media->File("noisy.mp3"), 40 << 20);
    Add({Media->File("a.avi"), noisy, Media->File("b.mkv")});
    Output(Out.File("short.mp4"));
    ASSERT_TRUE(C().btnStart->isEnabled()) << MemoText();
    QTest::mouseClick(C().btnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd()) << MemoText();
    ASSERT_EQ(Dialogs->Warnings.size(), 1u);
    EXPECT_EQ(Dialogs->Warnings[0].second.rfind("The output ends early: " + noisy + ": its sound does not decode", 0), 0u)
        << Dialogs->Warnings[0].second;
    EXPECT_LT(C().ProgressBar1->value(), 100);
    EXPECT_EQ(Window->ExitStatus(), 1);
}

// ---- the file list ----------------------------------------------------------------------

TEST_F(JoinerWindowTest, FilesCanBeRemovedAndReorderedUntilATaskIsAdded) {
    Add({Media->File("a.avi"), Media->File("b.mkv"), Media->File("c.mp4")});
    ASSERT_EQ(C().lstInput->count(), 3);
    // Both helpers cut the paths down to bare names, so the order in the joiner and the order on
    // screen can be compared directly. The two must agree after every change.
    auto joinerNames = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < Window->Joiner().FileCount(); ++i)
            names.push_back(std::filesystem::path(Window->Joiner().Files(i)->FileName()).filename().string());
        return names;
    };
    auto listNames = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < C().lstInput->count(); ++i)
            names.push_back(std::filesystem::path(C().lstInput->item(i)->text().toStdString()).filename().string());
        return names;
    };
    using Names = std::vector<std::string>;

    C().lstInput->setFocus();
    C().lstInput->setCurrentRow(0);
    // Ctrl with an arrow moves the file itself, not the selection. The current row goes along with
    // it, which lets the next key press act on the same file.
    QTest::keyClick(C().lstInput, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(listNames(), (Names{"b.mkv", "a.avi", "c.mp4"}));
    EXPECT_EQ(joinerNames(), listNames());
    EXPECT_EQ(C().lstInput->currentRow(), 1);
    QTest::keyClick(C().lstInput, Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(C().lstInput, Qt::Key_Up, Qt::ControlModifier);  // already first
    EXPECT_EQ(listNames(), (Names{"a.avi", "b.mkv", "c.mp4"}));
    EXPECT_EQ(joinerNames(), listNames());

    // A drag inside the list moves the row; the joiner follows.
    ASSERT_TRUE(C().lstInput->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
    QTest::qWait(20);
    // The target row of moveRow is counted before the move: 3 lies behind the last of three rows,
    // so a.avi goes from first to last.
    EXPECT_EQ(listNames(), (Names{"b.mkv", "c.mp4", "a.avi"}));
    EXPECT_EQ(joinerNames(), listNames());

    C().lstInput->setCurrentRow(1);
    QTest::keyClick(C().lstInput, Qt::Key_Delete);
    EXPECT_EQ(listNames(), (Names{"b.mkv", "a.avi"}));
    EXPECT_EQ(joinerNames(), listNames());
    EXPECT_TRUE(C().btnSave->isEnabled());
    // No row is chosen again: after c.mp4 has gone, the current row must be on a.avi, or this key
    // would remove the wrong file.
    QTest::keyClick(C().lstInput, Qt::Key_Delete);
    EXPECT_EQ(listNames(), (Names{"b.mkv"}));
    // One file is left, too few to join, so Output goes off again while Reset stays on.
    EXPECT_FALSE(C().btnSave->isEnabled());
    EXPECT_TRUE(C().btnReset->isEnabled());

    // Once a task reads the files, the list stays as it is.
    Add({Media->File("a.avi")});
    Output(Out.File("order.mp4"));
    ASSERT_TRUE(C().btnStart->isEnabled()) << MemoText();
    EXPECT_EQ(C().lstInput->dragDropMode(), QAbstractItemView::NoDragDrop);
    // Besides dragging, the keys must be refused as well. A changed list would no longer match
    // what the added task reads.
    C().lstInput->setCurrentRow(0);
    QTest::keyClick(C().lstInput, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(C().lstInput, Qt::Key_Delete);
    EXPECT_EQ(listNames(), (Names{"b.mkv", "a.avi"}));
    EXPECT_EQ(joinerNames(), listNames());
}

TEST_F(JoinerWindowTest, FilesDroppedOnTheWindowAreAdded) {
    // The events keep only a pointer to this object, so it has to outlive both of them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(Media->File("a.avi"))),
                  QUrl::fromLocalFile(QString::fromStdString(Media->File("b.mkv")))});
    const QPoint at(300, 300);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Window.get(), &enter);
    // Events sent directly reach the window even if it refused the drag. On a desktop a refused
    // drag brings no drop, hence the separate check.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Window.get(), &drop);
    EXPECT_EQ(C().lstInput->count(), 2);
    EXPECT_TRUE(C().btnSave->isEnabled());
    EXPECT_EQ(Window->Joiner().FileCount(), 2);
}

// ---- around the window -------------------------------------------------------------------

TEST_F(JoinerWindowTest, SizeAndPositionAreRemembered) {
    Window->setGeometry(40, 60, 720, 560);
    QTest::qWait(50);
    // The geometry is read back rather than assumed, because the display may place the window
    // differently from what was asked for.
    const QRect placed = Window->geometry();
    Window->close();
    Window.reset();  // one logger at a time
    Window = std::make_unique<TfrmJoiner>(Dialogs);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    EXPECT_EQ(Window->geometry(), placed);
    // The margins are 8 on the left and 10 on the right, the same 18 as between 660 and 642 in the
    // opening layout, so the restored size has also reached the controls.
    EXPECT_EQ(C().mmoLog->width(), 720 - 18);
}

// Receives the addresses the window opens.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> Urls;
public slots:
    // Called by name through Qt's meta-object system, so it has to remain a slot with a single
    // QUrl parameter; renaming it breaks the test without a compile error. The .moc file included
    // at the end supplies the code for it.
    void Open(const QUrl& AUrl) { Urls.push_back(AUrl.toString().toStdString()); }
};

TEST_F(JoinerWindowTest, WebSiteOpensTheProductAddressThroughTheDesktop) {
    TUrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "Open");
    QTest::mouseClick(C().btnWebSite, Qt::LeftButton);
    // Removed before the assertions, because a failing one leaves the function and would destroy
    // the catcher while it was still registered.
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(catcher.Urls.size(), 1u);
    EXPECT_EQ(catcher.Urls[0], std::string(ProductWebSite) + "/?from=exe_joiner_window_test");
}

TEST_F(JoinerWindowTest, CommandLineJoinsAndQuitsWithTheJobsStatus) {
    Window.reset();  // one logger per process: the program runs on its own
    const std::string output = Out.File("from the command line.mp4");
    const struct {
        QStringList args;
        int status;
        bool output;
    } cases[] = {
        {{"--output", QString::fromStdString(output), "--start", "--quit-when-done",
          QString::fromStdString(Media->File("a.avi")), QString::fromStdString(Media->File("b.mkv"))},
         0, true},
        // One file: no output can be chosen, nothing starts.
        {{"--output", QString::fromStdString(Out.File("never.mp4")), "--start", "--quit-when-done",
          QString::fromStdString(Media->File("a.avi"))},
         1, false},
        {{"--bogus"}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess program;
        StartProgram(program, c.args);
        ASSERT_TRUE(program.waitForFinished(180000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status) << program.readAllStandardError().toStdString();
        if (c.output) {
            const TOutputFile file = ReadOutput(output);
            ASSERT_TRUE(file.Opened) << file.Error;
            EXPECT_NEAR(file.Seconds, 2.0, 0.1);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Out.File("never.mp4")));
}

// The command line's output never replaces one of the files, under any of its names, and
// replaces another existing file only with --overwrite.
TEST_F(JoinerWindowTest, CommandLineRefusesToWriteOverAFileUnlessToldTo) {
    Window.reset();  // one logger per process: the program runs on its own
    std::filesystem::create_directory(Out.File("sub"));
    const std::string input = Out.File("input.avi");
    std::filesystem::copy_file(Media->File("a.avi"), input);
    std::filesystem::create_symlink(input, Out.File("link.avi"));
    const std::string original = ReadFile(input);
    const std::string taken = Out.File("taken.mp4");
    const struct {
        std::string output;
        bool overwrite;
        int status;
        std::string message;  // on stderr
    } cases[] = {
        {input, true, 1, "same as Input #0 (the joined file #2 " + input + ")"},
        {Out.File("link.avi"), true, 1, "same as Input #0 (the joined file #2 " + input + ")"},
        {Out.File("sub/../input.avi"), true, 1, "same as Input #0 (the joined file #2 " + input + ")"},
        {taken, false, 1, "the output " + taken + " exists; --overwrite replaces it"},
        {taken, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output + (c.overwrite ? " --overwrite" : ""));
        Out.WriteFile("taken.mp4", "keep me");
        QStringList args = {"--output", QString::fromStdString(c.output), "--start", "--quit-when-done",
                            QString::fromStdString(Media->File("b.mkv")), QString::fromStdString(input)};
        if (c.overwrite) args.prepend("--overwrite");
        QProcess program;
        StartProgram(program, args);
        ASSERT_TRUE(program.waitForFinished(180000));
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitCode(), c.status) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.find("File exists"), std::string::npos) << "one message: " << err;
        EXPECT_EQ(ReadFile(input), original);
        if (c.status == 0) {
            EXPECT_NEAR(ReadOutput(taken).Seconds, 2.0, 0.1);
        } else {
            EXPECT_EQ(ReadFile(taken), "keep me");
        }
    }
}

// A file given on the command line that the joiner refuses is named on stderr and the
// job does not start: joining the others would leave it out of the output unsaid.
TEST_F(JoinerWindowTest, CommandLineFilesThatCannotBeAddedAreNamedAndNothingStarts) {
    Window.reset();  // one logger per process: the program runs on its own
    const std::string empty = Out.WriteFile("empty.mkv", "");
    const std::string text = Out.WriteFile("notes.mp4", "not a media file\n");
    const std::string a = Media->File("a.avi"), b = Media->File("b.mkv");
    const struct {
        std::vector<std::string> files;
        std::vector<std::string> named;  // on stderr
    } cases[] = {
        {{a, b, empty}, {empty}},
        {{a, text}, {text}},
        {{empty, a, text, b}, {empty, text}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.size());
        const std::string output = Out.File("joined.mp4");
        QStringList args = {"--output", QString::fromStdString(output), "--start", "--quit-when-done"};
        for (const std::string& file : c.files) args << QString::fromStdString(file);
        QProcess program;
        StartProgram(program, args);
        ASSERT_TRUE(program.waitForFinished(180000));
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitCode(), 1) << err;
        for (const std::string& file : c.named) {
            EXPECT_NE(err.find("vexmo-joiner: " + file), std::string::npos) << err;
        }
        EXPECT_EQ(err.find("at least two files"), std::string::npos) << "one message: " << err;
        EXPECT_FALSE(std::filesystem::exists(output)) << err;
    }
}

// SIGTERM, SIGINT and SIGHUP stop the job as the Stop button does (the mp4's index, written
// with its trailer, makes it readable), then the program ends with 128 + the signal.
TEST_F(JoinerWindowTest, StopSignalsStopTheJobWithItsTrailerThenEndTheProgram) {
    Window.reset();  // one logger per process: the program runs on its own
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string output = Out.File("signal" + std::to_string(signal) + ".mp4");
        QProcess program;
        StartMinuteJobAndHoldIt(program, output);
        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signal), 0);
        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGCONT), 0);
        ASSERT_TRUE(program.waitForFinished(120000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 128 + signal) << program.readAllStandardError().toStdString();
        const TOutputFile file = ReadOutput(output);
        ASSERT_TRUE(file.Opened) << file.Error;
        EXPECT_GT(file.Seconds, 0.0);
        EXPECT_LT(file.Seconds, 119.0) << "stopped on the way";
    }
}

// The display going away during a job ends the program (the toolkit does so), but the job
// is stopped first with its trailer written.
TEST_F(JoinerWindowTest, ALostDisplayStopsTheJobWithItsTrailer) {
    Window.reset();
    const QString server = QStandardPaths::findExecutable("Xvfb");
    if (server.isEmpty()) GTEST_SKIP() << "no Xvfb to take away";
    QProcess display;
    // The server picks a free display and writes its number when it is ready.
    display.start(server, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.canReadLine() || display.state() == QProcess::NotRunning; }, 60000));
    const QString number = QString::fromUtf8(display.readLine()).trimmed();
    ASSERT_FALSE(number.isEmpty()) << display.readAllStandardError().toStdString();
    const std::string output = Out.File("lost display.mp4");
    QProcess program;
    StartMinuteJobAndHoldIt(program, output, {{"DISPLAY", ":" + number}, {"QT_QPA_PLATFORM", "xcb"}});
    display.terminate();
    ASSERT_TRUE(display.waitForFinished(60000));
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGCONT), 0);
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const TOutputFile file = ReadOutput(output);
    ASSERT_TRUE(file.Opened) << file.Error;
    EXPECT_GT(file.Seconds, 0.0);
}

// Without a display the program says so in one line and exits with 1; the usage needs no
// display and is printed all the same.
TEST_F(JoinerWindowTest, WithoutADisplayTheProgramSaysSoAndExitsWithOne) {
    Window.reset();
    const struct {
        QString display;  // empty: not set
        QStringList args;
        int status;
        std::string error;   // the whole of stderr
        std::string output;  // the whole of stdout
    } cases[] = {
        {"", {Media->File("a.avi").c_str()}, 1,
         "vexmo-joiner: cannot open the window: no display can be reached (DISPLAY is not set)\n", ""},
        {":9871", {Media->File("a.avi").c_str()}, 1,
         "vexmo-joiner: cannot open the window: no display can be reached (DISPLAY is \":9871\")\n", ""},
        {"", {"--help"}, 0, "", vexmo::joiner::JoinerUsage},
        {":9871", {"--output", "x.mp4", "-h", Media->File("a.avi").c_str()}, 0, "", vexmo::joiner::JoinerUsage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display.toStdString() + " " + c.args.join(' ').toStdString());
        QProcess program;
        StartProgram(program, c.args, {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}});
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status);
        EXPECT_EQ(program.readAllStandardError().toStdString(), c.error);
        EXPECT_EQ(program.readAllStandardOutput().toStdString(), c.output);
    }
}

// The window and vexmo join build the same task for the same files at the same settings:
// a poorer first file's sound and rate, and a second file at another picture rate (which
// the join brings to the first file's), give the same bytes from both.
TEST_F(JoinerWindowTest, TheWindowWritesTheSameJoinAsTheCommandLine) {
    Window.reset();  // one logger per process: the program runs on its own
    TMediaSpec poor;  // 25 fps, 11025 Hz mono
    poor.Audio[0].SampleRate = 11025;
    poor.Audio[0].Channels = 1;
    MakeMedia(Out.File("poor.mkv"), poor);
    const std::vector<std::string> inputs = {Out.File("poor.mkv"), Media->File("c.mp4")};  // c: 30 fps
    const std::string fromWindow = Out.File("window.mp4"), fromCommandLine = Out.File("command line.mp4");

    QStringList args = {"--output", QString::fromStdString(fromWindow), "--start", "--quit-when-done"};
    for (const std::string& input : inputs) args.append(QString::fromStdString(input));
    QProcess window;
    StartProgram(window, args);
    ASSERT_TRUE(window.waitForFinished(180000));
    ASSERT_EQ(window.exitCode(), 0) << window.readAllStandardError().toStdString();

    QStringList joinArgs = {"join", "-o", QString::fromStdString(fromCommandLine)};
    for (const std::string& input : inputs) joinArgs.append(QString::fromStdString(input));
    QProcess join;
    join.start(VEXMO_BIN_DIR "/vexmo", joinArgs);
    ASSERT_TRUE(join.waitForFinished(180000));
    ASSERT_EQ(join.exitCode(), 0) << join.readAllStandardError().toStdString();

    const TReadBack a = ReadBack(fromWindow), b = ReadBack(fromCommandLine);
    ASSERT_TRUE(a.Opened && b.Opened) << a.Error << b.Error;
    EXPECT_EQ(a.VideoPackets, b.VideoPackets);
    EXPECT_EQ(a.AudioSamples, b.AudioSamples);
    EXPECT_TRUE(ReadFile(fromWindow) == ReadFile(fromCommandLine)) << "the outputs differ";
}

// ---- the main-thread hand-over -----------------------------------------------------------

TEST(QtMainThreadHandOver, WorkerCallsRunInTheEventLoopAndInformationShowsABox) {
    // A worker's call runs on the main thread while nothing but the event loop turns.
    std::thread::id ranOn;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        RunInMainThread([&] { ranOn = std::this_thread::get_id(); });
        done = true;
    });
    // The wait keeps the event loop turning, which the worker's call needs. Joining the thread
    // first would block the loop and with it the call.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Information from a worker (the log thread, say) appears in a box without holding
    // up the worker.
    // The box runs its own event loop: a timer plays the user who reads and closes it.
    std::string shown;
    QTimer closer;
    // The timer goes on firing inside the box's own loop. Until a box is open the cast gives null
    // and the tick does nothing. The text is copied before the box is accepted and may go away.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text().toStdString();
            box->accept();
        }
    });
    closer.start(50);
    std::thread informer([] { ShowInformation("Cannot write the log file"); });
    // The main thread turns no events while it waits here, so no box can appear yet. That the join
    // returns at all shows the worker does not wait for its message to be read.
    informer.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 10000));
    EXPECT_EQ(shown, "Cannot write the log file");
}


} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests ends here, before the application object exists, so it works without a
    // display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // Settings of the window go to a folder of the test's own.
    TempDir settings;
    // Set before the application and the first window are created, so settings are not looked up
    // in the user's real folder first. The 1 replaces a value that is already set.
    setenv("XDG_CONFIG_HOME", settings.Path().c_str(), 1);
    // Sets Qt's own path for user settings in INI format as well, so that this does not depend on
    // when Qt reads the environment variable.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settings.Path().string()));
    QApplication app(argc, argv);
    // Created after the application and therefore destroyed before it. The settings folder,
    // declared first, outlives both.
    TQtMainThread mainThread;
    return RUN_ALL_TESTS();
}

#include "joiner_window_test.moc"
