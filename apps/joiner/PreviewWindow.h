#pragma once
// The preview window of a running task: a small always-on-top tool window that shows the
// engine's output pictures with the picture's time in its caption.  It is created on the
// first picture and sized to it, can be dragged by clicking anywhere in it, and once the
// user closes it the engine stops previewing for the rest of the run.
//
// TQtPreviewer is what the engine talks to (from its conversion thread); all window work
// happens on the application's main thread.  InstallPreviewWindow makes the engines use it.
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "preview/Previewer.h"

namespace vexmo::joiner {

class TPreviewerForm : public QWidget {
public:
    // AOnClose runs when the user closes the window (it closes).
    explicit TPreviewerForm(std::function<void()> AOnClose);
    void ShowFrame(const QImage& AImage, const QString& ACaption);
    const QImage& Image() const { return FImage; }

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;

private:
    std::function<void()> FOnClose;
    QImage FImage;
    bool FDragging = false;
    QPoint FDragStart;   // global position of the press
    QPoint FWindowStart; // window position at the press
};

// Owner of a window that may be let go on any thread: the window is freed on the main
// thread (at once there, else by a call queued to it).
struct TMainThreadDeleter {
    void operator()(QWidget* AWidget) const;
};
using TPreviewerFormPtr = std::unique_ptr<TPreviewerForm, TMainThreadDeleter>;

class TQtPreviewer : public TPreviewer {
public:
    TQtPreviewer();
    // Hands the window to the main thread to be freed (any thread).
    ~TQtPreviewer() override;

    // Copies the picture and has the main thread show it, waiting for that unless the
    // previewer was aborted; false once the user has closed the window.
    bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) override;
    void Abort() override;

    // Main thread: the window (nullptr before the first picture or after it was freed).
    TPreviewerForm* Form() const;
    bool Closed() const;

private:
    // State shared with the paint calls queued to the main thread, which may run after the
    // previewer is gone.
    struct TState {
        std::mutex Lock;
        std::condition_variable Painted;
        uint64_t Requested = 0;  // paint calls queued
        uint64_t Done = 0;       // paint calls run
        bool Aborted = false;
        std::atomic<bool> Closed{false};
        TPreviewerFormPtr Form;
    };
    static void PaintOnMainThread(const std::shared_ptr<TState>& AState, const QImage& AImage,
                                  const QString& ACaption, uint64_t ATicket);

    std::shared_ptr<TState> FState;
};

// The picture of ABitmap as an image of its own (a deep copy).
QImage BitmapToImage(const TBitmap& ABitmap);

// Main thread: makes the engines' preview a TQtPreviewer window; RemovePreviewWindow
// restores the component library's headless default.  The pictures reach the main thread
// through the components' hand-over, which a TQtMainThread serves.
void InstallPreviewWindow();
void RemovePreviewWindow();
// The display is gone and the program ends: previewers show no more pictures (the engines
// stop previewing) and their windows are left to the ending process.
void AbandonPreviewWindows();

} // namespace vexmo::joiner
