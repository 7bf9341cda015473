#pragma once
// The dialog that sets the part of a file that the join takes: its start and end in time
// fields (seconds, m:ss or h:mm:ss.ms, counted from the file's start; an empty end is the
// file's end) and the picture at the time being edited, from a decoder of its own: for
// the start the first picture taken, for the end the last one.  OK is enabled while the
// fields give a part the file has; otherwise the dialog says why.
#include <QDialog>
#include <QImage>
#include <string>

#include "components/FFDecode.h"
#include "components/JoinTrim.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace vexmo::joiner {

class TTrimDialog : public QDialog {
public:
    // ADuration: the file's length in µs, <= 0 when unknown.
    TTrimDialog(QWidget* AParent, const std::string& AFileName, int64_t ADuration, const TJoinTrim& ATrim);

    // The part the fields give; the file's trim only while Refusal() is empty.
    TJoinTrim Trim() const { return FTrim; }
    const std::string& Refusal() const { return FRefusal; }
    // The picture shown, as decoded; null when there is none.
    const QImage& Picture() const { return FPicture; }

private:
    // Reads the fields after an edit of the start (AEnd false) or the end, and shows the
    // picture at the edited time.
    void FieldEdited(bool AEnd);
    void ReadFields();
    // The first picture at or after ATime, or with ALastBefore the last one before it.
    void ShowPictureAt(int64_t ATime, bool ALastBefore);

    TDERevedor FDecoder;
    int64_t FDuration;
    TJoinTrim FTrim;
    std::string FRefusal;
    // Why the file could not be opened for its pictures (it changed since it was added).
    std::string FOpenError;
    QImage FPicture;
    QLineEdit* edtFrom = nullptr;
    QLineEdit* edtTo = nullptr;
    QLabel* imgPicture = nullptr;
    QLabel* lblInfo = nullptr;
    QDialogButtonBox* FButtons = nullptr;
};

} // namespace vexmo::joiner
