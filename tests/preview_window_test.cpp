// The preview window on a (virtual) display: the previewer that engines paint into from
// their conversion threads (the window on the first picture at its size, the caption with
// the picture's time, closing, dragging, a stop that does not wait for the screen), and
// the joiner window's "Preview" and "Sound" check boxes on real jobs.
#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "JoinerCommandLine.h"
#include "JoinerDialogs.h"
#include "JoinerFrm.h"
#include "PreviewWindow.h"
#include "QtMainThread.h"
#include "components/FFEncode.h"
#include "components/FFmpegTask.h"
#include "engine/AudioPreview.h"
#include "runtime/Event.h"
#include "runtime/FFHeaders.h"
#include "runtime/MainThread.h"
#include "support/MediaSet.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::joiner;
using namespace vexmo::test;
using namespace std::chrono_literals;

namespace {

// A QRgb is one 32-bit word, so each pixel is written in a single store. That holds only because
// the bitmap is made with a depth of 32; at a smaller depth the loop would run past the end of a
// row.
TBitmap Filled(int AWidth, int AHeight, QRgb AColour) {
    TBitmap bitmap(AWidth, AHeight, 32);
    for (int y = 0; y < AHeight; ++y) {
        // The row address is asked for again on each line, so the code does not depend on the
        // order or padding of the rows in memory.
        auto* row = reinterpret_cast<uint32_t*>(bitmap.ScanLine(y));
        for (int x = 0; x < AWidth; ++x) row[x] = AColour;
    }
    return bitmap;
}

// Paints from a thread of its own, as a conversion thread does, while the main thread
// runs the event loop; the result of PaintFrame.
bool PaintFromWorker(TQtPreviewer& APreviewer, const TBitmap& ABitmap, int64_t APTS) {
    // The lambda takes its arguments by reference, which is sound only because result.get() below
    // does not return before PaintFrame has ended.
    auto result = std::async(std::launch::async, [&] { return APreviewer.PaintFrame(ABitmap, 0, APTS); });
    // PaintFrame waits for the main thread to do the painting, so calling get() at once would
    // leave both threads waiting for each other. qWaitFor handles events between its polls, and
    // the 0 ms wait only asks whether the worker is done.
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.wait_for(0ms) == std::future_status::ready; }, 10000));
    return result.get();
}

// grab() renders the widget into a pixmap, so APoint is in the widget's own coordinates and other
// windows lying over it do not matter.
QRgb PixelOnScreen(QWidget* AWidget, QPoint APoint) { return AWidget->grab().toImage().pixel(APoint); }

// Searches the application's top-level windows, for tests where the engine makes the previewer
// itself and the test holds no pointer to it. A form that exists but is hidden does not count.
TPreviewerForm* VisiblePreviewForm() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TPreviewerForm*>(w); form && form->isVisible()) return form;
    return nullptr;
}

// The cases show that a time in microseconds gets 5 ms added and is then cut, not rounded, to
// milliseconds. For 59999999 the sum is 60004999, which gives 00:01:00.004; for 3723456700 it is
// 3723461700, which gives 01:02:03.461. A picture with no time has the caption N/A.
TEST(PreviewCaption, IsTheTimeOfThePicture) {
    struct TCase {
        int64_t pts;
        const char* caption;
    } cases[] = {
        {AV_NOPTS_VALUE, "N/A"},
        {0, "00:00:00.005"},
        {3723456700, "01:02:03.461"},  // 1 h 2 min 3.4567 s
        {59999999, "00:01:00.004"},
        {36000000000, "10:00:00.005"},
    };
    for (const TCase& c : cases) EXPECT_EQ(PreviewCaption(c.pts), c.caption) << c.pts;
}

TEST(PreviewWindow, AppearsOnTheFirstPictureAtItsSizeAndShowsEachPictureWithItsTime) {
    TQtPreviewer previewer;
    // The form is made by the first painted picture and not by the constructor, so there is
    // nothing to find yet.
    EXPECT_EQ(previewer.Form(), nullptr);
    ASSERT_TRUE(PaintFromWorker(previewer, Filled(64, 48, qRgb(255, 0, 0)), 0));
    TPreviewerForm* form = previewer.Form();
    ASSERT_NE(form, nullptr);
    // The size and the pixels are read only after the window system has really shown the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    EXPECT_EQ(form->size(), QSize(64, 48));
    EXPECT_EQ(form->windowTitle(), "00:00:00.005");
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form->windowType(), Qt::Tool);
    // The middle of the 64x48 picture.
    EXPECT_EQ(PixelOnScreen(form, {32, 24}), qRgb(255, 0, 0));

    // Another size: drawn at the top left corner, the window keeps its size.
    ASSERT_TRUE(PaintFromWorker(previewer, Filled(32, 16, qRgb(0, 0, 255)), 1500000));
    // The same form is used again for a picture of another size.
    EXPECT_EQ(previewer.Form(), form);
    // 1500000 microseconds are 1.5 s, and the added 5 ms make it 1.505.
    EXPECT_EQ(form->windowTitle(), "00:00:01.505");
    EXPECT_EQ(form->size(), QSize(64, 48));
    // The point (4, 4) lies inside the 32x16 picture at the top left, so it must have turned blue.
    EXPECT_EQ(PixelOnScreen(form, {4, 4}), qRgb(0, 0, 255));

    ASSERT_TRUE(PaintFromWorker(previewer, Filled(64, 48, qRgb(0, 255, 0)), AV_NOPTS_VALUE));
    EXPECT_EQ(form->windowTitle(), "N/A");
    // The point (60, 44) lies outside the 32x16 area of the picture before, so green here shows
    // that a full-size picture covers the whole window again.
    EXPECT_EQ(PixelOnScreen(form, {60, 44}), qRgb(0, 255, 0));
}

// The pictures come through the main thread's hand-over: a wait of the main thread (a
// stop, say) shows them as they come, and the painting thread goes on.
TEST(PreviewWindow, PicturesAreShownWhileTheMainThreadWaits) {
    TQtPreviewer previewer;
    TEvent painted(true, false);
    std::vector<bool> results;  // the worker's own until it set the event
    std::thread worker([&] {
        results.push_back(previewer.PaintFrame(Filled(64, 48, qRgb(255, 0, 0)), 0, 0));
        results.push_back(previewer.PaintFrame(Filled(64, 48, qRgb(0, 0, 255)), 1, 40000));
        painted.SetEvent();
    });
    WaitServingMainThread(painted);
    worker.join();
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
    TPreviewerForm* form = previewer.Form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "00:00:00.045");
    EXPECT_EQ(form->Image().pixel(10, 10), qRgb(0, 0, 255));
}

TEST(PreviewWindow, ClosedByTheUserItPaintsNoMore) {
    TQtPreviewer previewer;
    ASSERT_TRUE(PaintFromWorker(previewer, Filled(64, 48, qRgb(255, 0, 0)), 0));
    TPreviewerForm* form = previewer.Form();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    form->close();
    EXPECT_TRUE(previewer.Closed());
    // After the close PaintFrame returns false, which is how the painting thread learns that the
    // user no longer wants pictures.
    EXPECT_FALSE(PaintFromWorker(previewer, Filled(64, 48, qRgb(0, 255, 0)), 40000));
    EXPECT_EQ(previewer.Form(), form);  // not made again
    // The refused picture must not bring the closed window back either.
    EXPECT_FALSE(form->isVisible());
}

TEST(PreviewWindow, IsDraggedByClickingAnywhereInIt) {
    TQtPreviewer previewer;
    ASSERT_TRUE(PaintFromWorker(previewer, Filled(64, 48, qRgb(255, 0, 0)), 0));
    TPreviewerForm* form = previewer.Form();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    // The move goes through the window system, so the loop runs for a moment before the position
    // is read. The start is then taken from pos() and not assumed to be (100, 100), since the
    // window may have been put elsewhere.
    form->move(100, 100);
    QTest::qWait(50);
    const QPoint start = form->pos();
    const QPointF local(20, 30);
    // Dragging shifts the window under the pointer, so the global position is the one that stays
    // meaningful during the drag. Both are passed because the events are built by hand.
    const QPointF global = form->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &press);
    // A move event has no button that caused it, hence NoButton, while the set of buttons still
    // held down contains the left one. A handler that looks at the held buttons sees a drag only
    // with that second value.
    QMouseEvent move(QEvent::MouseMove, local + QPointF(40, 25), global + QPointF(40, 25), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &move);
    // On release it is the other way round: the left button is the cause and no button is held any
    // more.
    QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(40, 25), global + QPointF(40, 25),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form, &release);
    // The window must move by just the distance of the pointer: from (100, 100) it would go to
    // (140, 125). The position is polled because the window system may apply the move later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->pos() == start + QPoint(40, 25); }, 2000))
        << form->pos().x() << "," << form->pos().y();
}

TEST(PreviewWindow, AbortEndsAPaintThatWaitsForTheMainThread) {
    // Held by a shared pointer so that the test can destroy the previewer before the queued paint
    // has run.
    auto previewer = std::make_shared<TQtPreviewer>();
    const TBitmap bitmap = Filled(64, 48, qRgb(255, 0, 0));
    // The main thread does not turn its event loop here (as while it waits for a stop).
    auto result = std::async(std::launch::async, [&] { return previewer->PaintFrame(bitmap, 0, 0); });
    // Still not ready after 200 ms, so the worker really is waiting inside PaintFrame when Abort
    // is called; without this check the test could pass on a paint that had never waited.
    EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
    previewer->Abort();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    // An aborted wait still returns true; false is the answer for a window that the user closed.
    EXPECT_TRUE(result.get());
    // The queued paint still runs later with its own copy of the picture, and the
    // previewer may already be gone by then.
    previewer.reset();
    // Turns the event loop, so a queued paint that still used the destroyed previewer or the
    // caller's bitmap would show up here.
    QTest::qWait(50);
}

TEST(PreviewWindow, AStopIsNotHeldUpByAPictureWaitingForTheScreen) {
    TempDir dir;
    TMediaSet media;
    TMediaSpec clip;
    // With -re the input is read at its own rate, so 75 frames keep the job busy long enough to be
    // stopped in the middle.
    clip.FrameCount = 75;
    clip.Audio.clear();
    media.Add("clip.mkv", clip);
    TRURorerev encoder;
    ASSERT_TRUE(encoder.LoadAVLib("")) << encoder.LastErrMsg();
    // The handler must not need the main thread: further down that thread only sleeps, and an
    // event queued to it would never arrive before the time limit. The handler's flags are atomic
    // for the same reason, as another thread sets them.
    encoder.SetTriggerEventInMainThread(false);
    encoder.SetPreviewVideo(true);
    encoder.SetPreviewInterval(10);
    std::atomic<bool> ended{false};
    // Starts as true, so the false expected at the end can only come from the handler having seen
    // task 0 stopped early.
    std::atomic<bool> finished{true};
    // Index 0 is the one task added here, and -1 marks the end of the whole run.
    encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        if (AInfo.TaskIndex == 0) finished = AInfo.Finished;
        if (AInfo.TaskIndex == -1) ended = true;
    });
    ASSERT_EQ(encoder.AddTask("-re -i \"" + media.File("clip.mkv") + "\" -c:v mpeg4 -y \"" + dir.File("out.mkv") + "\""),
              0)
        << encoder.LastErrMsg();
    encoder.Start(1);
    // This wait turns the event loop, which lets the first picture make its window.
    ASSERT_TRUE(QTest::qWaitFor([] { return VisiblePreviewForm() != nullptr; }, 20000));
    // The main thread stops turning its event loop: the next picture waits for it.
    std::this_thread::sleep_for(300ms);
    // Called while a picture is waiting for the main thread, which is the very situation that
    // could end in a deadlock.
    encoder.Stop(false);
    // The loop below sleeps without handling events. Using qWaitFor here would let the waiting
    // picture through and the test would prove nothing.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!ended && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(finished.load());
    QTest::qWait(50);  // the queued pictures and the window's release run now
    encoder.ClearTasks();
}

// ---- the joiner window ---------------------------------------------------------------------

class TNoDialogs : public TJoinerDialogs {
public:
    // The answers of the file dialogs. A test sets them before it clicks a button, since the
    // dialog functions return them at once.
    std::vector<std::string> Files;
    std::string Output;
    std::vector<std::string> ChooseFiles(QWidget*, const TFileDialogSetup&) override { return Files; }
    std::string ChooseSaveFile(QWidget*, const TFileDialogSetup&) override { return Output; }
    // Warnings are collected instead of shown, because a modal box would block the test; a test
    // can then check that there were none.
    void ShowWarning(QWidget*, const std::string&, const std::string& AText) override { Warnings.push_back(AText); }
    std::vector<std::string> Warnings;
};

// Hidden forms are listed too, so an empty result means that the windows are gone and not merely
// out of sight.
std::vector<TPreviewerForm*> PreviewForms() {
    std::vector<TPreviewerForm*> forms;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TPreviewerForm*>(w)) forms.push_back(form);
    return forms;
}

TPreviewerForm* VisiblePreview() {
    for (TPreviewerForm* form : PreviewForms())
        if (form->isVisible()) return form;
    return nullptr;
}

// The media files are made once for the whole suite, while each test gets its own joiner window,
// dialogs and output folder. SetUp brings the window to the point where only Start has to be
// clicked.
class PreviewInJoinerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Media = std::make_unique<TMediaSet>();
        TMediaSpec clip;
        clip.FrameCount = 50;  // 2 s, read at its own rate
        Media->Add("one.mkv", clip);
        Media->Add("two.mkv", clip);
    }
    static void TearDownTestSuite() { Media.reset(); }
    void SetUp() override {
        // Shared with the window, so a test can go on changing the answers and reading the
        // warnings.
        Dialogs = std::make_shared<TNoDialogs>();
        Window = std::make_unique<TfrmJoiner>(Dialogs);
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        // The answers have to be in place before the clicks on Open and Save, which ask for them.
        Dialogs->Files = {Media->File("one.mkv"), Media->File("two.mkv")};
        QTest::mouseClick(Window->Controls().btnOpen, Qt::LeftButton);
        Dialogs->Output = Out.File("joined.mp4");
        QTest::mouseClick(Window->Controls().btnSave, Qt::LeftButton);
        // Start being enabled shows that both the files and the output name were taken.
        ASSERT_TRUE(Window->Controls().btnStart->isEnabled());
        // Without reading at the clips' own rate the job could be over before a test has looked at
        // its window or clicked a check box.
        Window->Encoder().SetFrameRateEmulation(true);
    }
    // The window goes first, while the output folder and the shared media files still exist.
    void TearDown() override { Window.reset(); }
    // The end of a run is recognised by the Reset button becoming enabled. The wait turns the
    // event loop, which the preview and the window's own updates need.
    bool WaitForRunEnd() {
        return QTest::qWaitFor([&] { return Window->Controls().btnReset->isEnabled(); }, 60000);
    }

    static std::unique_ptr<TMediaSet> Media;
    std::shared_ptr<TNoDialogs> Dialogs;
    std::unique_ptr<TfrmJoiner> Window;
    TempDir Out;
};

std::unique_ptr<TMediaSet> PreviewInJoinerTest::Media;

TEST_F(PreviewInJoinerTest, ThePreviewFollowsTheJobAndClosingItLeavesTheJobRunning) {
    ASSERT_TRUE(Window->Controls().chkPreview->isChecked());
    QTest::mouseClick(Window->Controls().btnStart, Qt::LeftButton);
    TPreviewerForm* form = nullptr;
    // The lambda stores the form it finds, so the pointer is set once the wait succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (form = VisiblePreview()) != nullptr; }, 20000));
    EXPECT_EQ(form->size(), QSize(320, 240));  // the job's frame size
    // The caption advances with the pictures.
    std::vector<QString> captions{form->windowTitle()};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Only a changed caption is added, so four entries mean at least three advances and
            // not four looks at the same picture.
            if (form->windowTitle() != captions.back()) captions.push_back(form->windowTitle());
            return captions.size() >= 4;
        },
        20000));
    // The captions have a fixed width with leading zeros, so comparing them as text gives the same
    // order as comparing the times.
    for (size_t i = 1; i < captions.size(); ++i) EXPECT_GT(captions[i], captions[i - 1]);
    EXPECT_TRUE(captions.front().startsWith("00:00:0"));

    form->close();
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(VisiblePreview(), nullptr);  // not shown again for the rest of the run
    EXPECT_EQ(Window->ExitStatus(), 0);     // the job ran to its end
    EXPECT_TRUE(Dialogs->Warnings.empty());
}

TEST_F(PreviewInJoinerTest, ThePreviewCheckBoxWorksOnARunningJob) {
    Window->Controls().chkPreview->setChecked(false);
    QTest::mouseClick(Window->Controls().btnStart, Qt::LeftButton);
    // The job is running during this half second, so a preview that ignored the cleared box would
    // have time to appear.
    QTest::qWait(500);
    EXPECT_EQ(VisiblePreview(), nullptr);
    // A real click in place of setChecked, so the switch takes the same way as a user's while the
    // job runs.
    QTest::mouseClick(Window->Controls().chkPreview, Qt::LeftButton);
    ASSERT_TRUE(Window->Controls().chkPreview->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return VisiblePreview() != nullptr; }, 10000));
    QTest::mouseClick(Window->Controls().chkPreview, Qt::LeftButton);
    ASSERT_FALSE(Window->Controls().chkPreview->isChecked());
    // The window goes with the task's previewer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return PreviewForms().empty(); }, 10000));
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(Window->ExitStatus(), 0);
}

TEST_F(PreviewInJoinerTest, TheSoundCheckBoxPlaysTheJobsSound) {
    // SDL's dummy driver plays into nothing, so no sound device is needed. It is set before the
    // player opens, as SDL reads the variable when its audio starts.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    QCheckBox* sound = Window->Controls().chkSound;
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->text(), "Sound");
    EXPECT_FALSE(sound->isChecked());
    // With the preview off, the sound alone is being tested.
    Window->Controls().chkPreview->setChecked(false);
    QTest::mouseClick(Window->Controls().btnStart, Qt::LeftButton);
    TFFmpeg* task = Window->Encoder().FFmpegs(0);
    ASSERT_NE(task, nullptr);
    QTest::qWait(300);
    // With the box clear the running task must not open a player at all.
    EXPECT_FALSE(task->AudioPreview().Player().Opened());
    QTest::mouseClick(sound, Qt::LeftButton);  // on the running task
    EXPECT_TRUE(Window->Encoder().PreviewAudio());
    // The click sets the option at once, but the running task acts on it in its own time, hence
    // the polling here and after the second click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return task->AudioPreview().Player().Opened(); }, 10000));
    QTest::mouseClick(sound, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !task->AudioPreview().Player().Opened(); }, 10000));
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(Window->ExitStatus(), 0);
}

TEST(PreviewCommandLine, SoundTicksTheSoundCheckBox) {
    std::string error;
    auto line = ParseJoinerCommandLine({"--sound", "a.mkv", "b.mkv"}, error);
    ASSERT_TRUE(line) << error;
    EXPECT_TRUE(line->Sound);
    EXPECT_EQ(line->Files.size(), 2u);
    TfrmJoiner window(std::make_shared<TNoDialogs>());
    EXPECT_FALSE(window.Controls().chkSound->isChecked());
    // This command line carries the sound flag and no files, so the tick must come from the flag
    // alone.
    TJoinerCommandLine sound;
    sound.Sound = true;
    window.RunCommandLine(sound);
    EXPECT_TRUE(window.Controls().chkSound->isChecked());
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests returns before QApplication is made, so it also works where there is no
    // display, for example during a build.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    TempDir settings;
    // Set before QApplication and any window exist, so settings are kept in a temporary folder.
    // The tests rely on default check box states, which a user's own settings could change.
    setenv("XDG_CONFIG_HOME", settings.Path().c_str(), 1);
    QApplication app(argc, argv);
    // Declared after the application, so it is destroyed before it.
    TQtMainThread mainThread;
    // Has to come before the tests run, as jobs started by an encoder get their preview window
    // through it.
    InstallPreviewWindow();
    return RUN_ALL_TESTS();
}
