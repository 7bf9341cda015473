// Trimming a listed file in the joiner window: its trim dialog, and the part it sets
// given to the joiner, which the list's times, the copy choice and the job then follow.
#include <QListWidget>

#include "JoinerFrm.h"
#include "TrimDialog.h"

namespace vexmo::joiner {

void TfrmJoiner::EditTrim(int ARow) {
    if (!FilesEditable() || ARow < 0 || ARow >= c.lstInput->count()) return;
    // The list keeps the joiner's order.
    TDERevedor* decoder = VEDazode.Files(ARow);
    if (!decoder) return;
    auto* dialog =
        new TTrimDialog(this, decoder->FileName(), decoder->FileStreamInfo().Duration, VEDazode.Trim(ARow));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, decoder] {
        // The list cannot change while the dialog is open; the file is found again all the same.
        const int index = VEDazode.IndexOf(decoder);
        if (index < 0) return;
        if (!VEDazode.SetTrim(index, dialog->Trim())) {
            Log("***Trim error: " + VEDazode.LastErrMsg());
            return;
        }
        UpdateListTimes();
        UpdateCopyChoice();
    });
    dialog->open();
}

} // namespace vexmo::joiner
