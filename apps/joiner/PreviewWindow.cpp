#include "PreviewWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "runtime/MainThread.h"

namespace vexmo::joiner {

namespace {
// Set once the toolkit can no longer take window work (see AbandonPreviewWindows).
std::atomic<bool> Abandoned{false};
} // namespace

QImage BitmapToImage(const TBitmap& ABitmap) {
    QImage::Format format;
    switch (ABitmap.BitsPerPixel()) {
    case 32: format = QImage::Format_RGB32; break;  // B, G, R, x in memory
    case 24: format = QImage::Format_BGR888; break;
    case 16: format = QImage::Format_RGB16; break;
    case 15: format = QImage::Format_RGB555; break;
    default: format = QImage::Format_Grayscale8; break;
    }
    if (ABitmap.Width() <= 0 || ABitmap.Height() <= 0) return {};
    return QImage(ABitmap.Bits(), ABitmap.Width(), ABitmap.Height(), ABitmap.BytesPerLine(), format).copy();
}

void TMainThreadDeleter::operator()(QWidget* AWidget) const {
    if (Abandoned) return;  // the ending process takes it
    if (IsMainThread())
        delete AWidget;
    else
        PostToMainThread([AWidget] { delete AWidget; });
}

// ---- the window ---------------------------------------------------------------------------

TPreviewerForm::TPreviewerForm(std::function<void()> AOnClose)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      FOnClose(std::move(AOnClose)) {
    setObjectName("PreviewerForm");
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPreviewerForm::ShowFrame(const QImage& AImage, const QString& ACaption) {
    if (!isVisible() && FImage.isNull()) {
        // The first picture sizes the window; later ones of another size are drawn at the
        // top left corner.
        setFixedSize(AImage.size());
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->geometry().center() - QPoint(AImage.width() / 2, AImage.height() / 2));
        show();
    }
    FImage = AImage;
    setWindowTitle(ACaption);
    update();
}

void TPreviewerForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!FImage.isNull()) painter.drawImage(QPoint(0, 0), FImage);
}

void TPreviewerForm::mousePressEvent(QMouseEvent* AEvent) {
    if (AEvent->button() != Qt::LeftButton) return QWidget::mousePressEvent(AEvent);
    // Dragged by its client area as if by its caption.
    FDragging = true;
    FDragStart = AEvent->globalPosition().toPoint();
    FWindowStart = pos();
    AEvent->accept();
}

void TPreviewerForm::mouseMoveEvent(QMouseEvent* AEvent) {
    if (!FDragging || !(AEvent->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(AEvent);
    move(FWindowStart + AEvent->globalPosition().toPoint() - FDragStart);
    AEvent->accept();
}

void TPreviewerForm::mouseReleaseEvent(QMouseEvent* AEvent) {
    if (AEvent->button() == Qt::LeftButton) FDragging = false;
    QWidget::mouseReleaseEvent(AEvent);
}

void TPreviewerForm::closeEvent(QCloseEvent* AEvent) {
    if (FOnClose) FOnClose();
    AEvent->accept();
}

// ---- the previewer ----------------------------------------------------------------------

TQtPreviewer::TQtPreviewer() : FState(std::make_shared<TState>()) {}

TQtPreviewer::~TQtPreviewer() {
    TPreviewerFormPtr form;
    {
        std::lock_guard<std::mutex> lock(FState->Lock);
        form = std::move(FState->Form);
        // Queued paints that run later must not make a new window.
        FState->Closed = true;
    }
}

TPreviewerForm* TQtPreviewer::Form() const {
    std::lock_guard<std::mutex> lock(FState->Lock);
    return FState->Form.get();
}

bool TQtPreviewer::Closed() const { return FState->Closed; }

void TQtPreviewer::Abort() {
    {
        std::lock_guard<std::mutex> lock(FState->Lock);
        FState->Aborted = true;
    }
    FState->Painted.notify_all();
}

bool TQtPreviewer::PaintFrame(const TBitmap& ABitmap, int, int64_t APTS) {
    if (FState->Closed || Abandoned) return false;
    QImage image = BitmapToImage(ABitmap);
    const QString caption = QString::fromStdString(PreviewCaption(APTS));
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(FState->Lock);
        ticket = ++FState->Requested;
    }
    if (IsMainThread()) {
        PaintOnMainThread(FState, image, caption, ticket);
        return !FState->Closed;
    }
    if (MainThreadId() == std::thread::id()) return true;  // no main thread to show it
    std::shared_ptr<TState> state = FState;
    PostToMainThread([state, image, caption, ticket] { PaintOnMainThread(state, image, caption, ticket); });
    // No lock of the engine is held here; a stop aborts the wait.
    std::unique_lock<std::mutex> lock(FState->Lock);
    FState->Painted.wait(lock, [&] { return FState->Done >= ticket || FState->Aborted || FState->Closed; });
    return !FState->Closed;
}

void TQtPreviewer::PaintOnMainThread(const std::shared_ptr<TState>& AState, const QImage& AImage,
                                     const QString& ACaption, uint64_t ATicket) {
    if (!AState->Closed && !Abandoned) {
        TPreviewerForm* form;
        {
            std::lock_guard<std::mutex> lock(AState->Lock);
            form = AState->Form.get();
        }
        if (!form) {
            std::weak_ptr<TState> weak = AState;
            TPreviewerFormPtr made(new TPreviewerForm([weak] {
                if (auto state = weak.lock()) {
                    {
                        std::lock_guard<std::mutex> lock(state->Lock);
                        state->Closed = true;
                    }
                    state->Painted.notify_all();
                }
            }));
            form = made.get();
            std::lock_guard<std::mutex> lock(AState->Lock);
            AState->Form = std::move(made);
        }
        // The window stays valid here: only this thread frees it.
        form->ShowFrame(AImage, ACaption);
    }
    {
        std::lock_guard<std::mutex> lock(AState->Lock);
        AState->Done = std::max(AState->Done, ATicket);
    }
    AState->Painted.notify_all();
}

void InstallPreviewWindow() {
    SetPreviewerFactory([] { return std::make_shared<TQtPreviewer>(); });
}

void RemovePreviewWindow() { SetPreviewerFactory(nullptr); }

void AbandonPreviewWindows() { Abandoned = true; }

} // namespace vexmo::joiner
