// The file list of the joiner window beyond adding: removing a file (Delete key),
// moving one (Ctrl+Up / Ctrl+Down, or dragging it inside the list), trimming one (Enter)
// and adding files dropped from a file manager.  The list and the joiner keep the same order; every
// change is refused once a task has been added (its input reads the joiner's files).
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "JoinerFrm.h"
#include "JoinerTimes.h"
#include "options/LibraryLog.h"

namespace vexmo::joiner {

namespace {

// The item holds its decoder's address as an integer. That ties a row to its file in the joiner
// even after a drag has changed the row numbers.
const TDERevedor* DecoderOf(const QListWidgetItem* AItem) {
    return reinterpret_cast<const TDERevedor*>(AItem->data(Qt::UserRole).value<quintptr>());
}

std::vector<std::string> DroppedFiles(const QMimeData* AData) {
    std::vector<std::string> files;
    if (!AData || !AData->hasUrls()) return files;
    for (const QUrl& url : AData->urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
    return files;
}

} // namespace

bool TfrmJoiner::FilesEditable() const { return RURorerev.TasksCount() == 0 && !VEDazode.Locked(); }

void TfrmJoiner::SetFilesEditable(bool AValue) {
    c.lstInput->setDragDropMode(AValue ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
    c.lstInput->setDefaultDropAction(Qt::MoveAction);
}

void TfrmJoiner::UpdateFileButtons() {
    // Joining takes at least two files, while one is enough to reset.
    c.btnSave->setEnabled(c.lstInput->count() > 1);
    c.btnReset->setEnabled(c.lstInput->count() > 0);
}

void TfrmJoiner::RemoveSelectedFile() {
    const int row = c.lstInput->currentRow();
    if (!FilesEditable() || row < 0) return;
    VEDazode.Remove(row);
    delete c.lstInput->takeItem(row);
    UpdateListTimes();
    UpdateFileButtons();
    UpdateCopyChoice();
}

void TfrmJoiner::MoveSelectedFile(int AStep) {
    const int row = c.lstInput->currentRow(), target = row + AStep;
    if (!FilesEditable() || row < 0 || target < 0 || target >= c.lstInput->count()) return;
    VEDazode.Exchange(row, target);
    QListWidgetItem* item = c.lstInput->takeItem(row);
    c.lstInput->insertItem(target, item);
    c.lstInput->setCurrentRow(target);
    UpdateCopyChoice();
}

void TfrmJoiner::FollowListOrder() {
    if (!FilesEditable()) return;
    for (int i = 0; i < c.lstInput->count() && i < VEDazode.FileCount(); ++i) {
        const int at = VEDazode.IndexOf(DecoderOf(c.lstInput->item(i)));
        if (at > i) VEDazode.Exchange(i, at);
    }
    UpdateCopyChoice();
}

bool TfrmJoiner::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == c.lstInput && AEvent->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(AEvent);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            RemoveSelectedFile();
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            EditTrim(c.lstInput->currentRow());
            return true;
        }
        if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && key->modifiers() == Qt::ControlModifier) {
            MoveSelectedFile(key->key() == Qt::Key_Up ? -1 : 1);
            return true;
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TfrmJoiner::dragEnterEvent(QDragEnterEvent* AEvent) {
    // Without this acceptance Qt sends no drop to the window.
    if (c.btnOpen->isEnabled() && !DroppedFiles(AEvent->mimeData()).empty()) AEvent->acceptProposedAction();
}

void TfrmJoiner::dropEvent(QDropEvent* AEvent) {
    const std::vector<std::string> files = DroppedFiles(AEvent->mimeData());
    // Tested again, since the button may have been disabled while the drag was under way.
    if (files.empty() || !c.btnOpen->isEnabled()) return;
    AEvent->acceptProposedAction();
    AddFiles(files);
}

void TfrmJoiner::UpdateListTimes() {
    int64_t total = 0;
    for (int i = 0; i < c.lstInput->count(); ++i) {
        const int index = VEDazode.IndexOf(DecoderOf(c.lstInput->item(i)));
        const int64_t duration = VEDazode.FileDuration(index);
        const std::string text = DurationClock(duration != AV_NOPTS_VALUE ? duration : -1);
        c.lstInput->item(i)->setData(DurationRole,
                                     QString::fromStdString(VEDazode.Trim(index).Trimmed() ? text + " trimmed" : text));
        total = duration != AV_NOPTS_VALUE && total >= 0 ? total + duration : -1;
    }
    const int count = c.lstInput->count();
    SetStatus(count == 0 ? QString("Status")
                         : QString::fromStdString(FormatText("%d file%s, %s in all", count, count == 1 ? "" : "s",
                                                             DurationClock(total).c_str())));
}

} // namespace vexmo::joiner
