#include "TrimDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "PreviewWindow.h"
#include "components/FFJoin.h"
#include "options/MediaText.h"

namespace vexmo::joiner {

namespace {

// The box the picture is shown in.
constexpr QSize PictureBox{320, 240};

// The time of a field: AEmpty when it is empty; false for a text that is no time.
bool FieldTime(const QLineEdit* AField, int64_t AEmpty, int64_t& ATime) {
    const std::string text = AField->text().trimmed().toStdString();
    if (text.empty()) {
        ATime = AEmpty;
        return true;
    }
    return ParseJoinTime(text, ATime);
}

} // namespace

TTrimDialog::TTrimDialog(QWidget* AParent, const std::string& AFileName, int64_t ADuration, const TJoinTrim& ATrim)
    : QDialog(AParent), FDuration(ADuration), FTrim(ATrim) {
    setObjectName("dlgTrim");
    setWindowTitle("Trim " + QFileInfo(QString::fromStdString(AFileName)).fileName());
    FDecoder.SetName("TrimPicture");
    FDecoder.SetBitmapBitsPixel(24);
    if (!FDecoder.LoadFile(AFileName)) FOpenError = FDecoder.LastErrMsg();

    edtFrom = new QLineEdit(QString::fromStdString(MicrosecondsTimeText(ATrim.From)), this);
    edtFrom->setObjectName("edtFrom");
    edtTo = new QLineEdit(ATrim.HasEnd() ? QString::fromStdString(MicrosecondsTimeText(ATrim.To)) : QString(), this);
    edtTo->setObjectName("edtTo");
    edtTo->setPlaceholderText("the file's end");
    for (QLineEdit* field : {edtFrom, edtTo}) field->setToolTip("seconds, m:ss or h:mm:ss.ms");
    imgPicture = new QLabel(this);
    imgPicture->setObjectName("imgPicture");
    imgPicture->setFixedSize(PictureBox);
    imgPicture->setAlignment(Qt::AlignCenter);
    imgPicture->setWordWrap(true);  // a reason in place of the picture
    lblInfo = new QLabel(this);
    lblInfo->setObjectName("lblInfo");
    lblInfo->setWordWrap(true);
    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* fields = new QFormLayout;
    fields->addRow("Start", edtFrom);
    fields->addRow("End", edtTo);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(imgPicture);
    layout->addWidget(lblInfo);
    layout->addWidget(FButtons);

    connect(edtFrom, &QLineEdit::textChanged, this, [this] { FieldEdited(false); });
    connect(edtTo, &QLineEdit::textChanged, this, [this] { FieldEdited(true); });
    connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    FieldEdited(false);
}

void TTrimDialog::FieldEdited(bool AEnd) {
    ReadFields();
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(FRefusal.empty());
    const int64_t length = TrimmedLength(FTrim, FDuration);
    lblInfo->setText(QString::fromStdString(
        !FRefusal.empty() ? FRefusal
                          : "Joined: " + (length >= 0 ? MicrosecondsTimeText(length) : std::string("up to its end")) +
                                (FDuration > 0 ? " of " + MicrosecondsTimeText(FDuration) : std::string())));
    int64_t at = 0;
    if (!FieldTime(AEnd ? edtTo : edtFrom, AEnd ? FDuration : 0, at) || at < 0) return;
    ShowPictureAt(at, AEnd);
}

void TTrimDialog::ReadFields() {
    TJoinTrim trim;
    if (!FieldTime(edtFrom, 0, trim.From)) {
        FRefusal = "the start is no time: it should be seconds, m:ss or h:mm:ss.ms";
        return;
    }
    if (!FieldTime(edtTo, INT64_MIN, trim.To)) {
        FRefusal = "the end is no time: it should be seconds, m:ss or h:mm:ss.ms";
        return;
    }
    FRefusal = JoinTrimRefusal(trim, FDuration);
    FTrim = trim;
}

void TTrimDialog::ShowPictureAt(int64_t ATime, bool ALastBefore) {
    FPicture = QImage();
    if (FDecoder.VideoStreamCount() > 0) {
        // From the key frame before the time; the end's picture lies a frame before it.
        const AVRational rate = FDecoder.FirstVideoStreamInfo().FrameRate;
        const int64_t frame = rate.num > 0 && rate.den > 0 ? int64_t{1000000} * rate.den / rate.num : 40000;
        if (!FDecoder.Seek(std::max<int64_t>(ALastBefore ? ATime - frame : ATime, 0), TSeekFlags{sfBackward}))
            FDecoder.Rewind();
        TBitmap bitmap;
        while (FDecoder.Decode(-1)) {
            const int64_t at = TCustomJoiner::PictureTime(FDecoder);
            if (at == AV_NOPTS_VALUE || (!ALastBefore && at < ATime)) continue;
            if (ALastBefore && at >= ATime) break;
            if (FDecoder.CopyToBitmap(bitmap)) FPicture = BitmapToImage(bitmap);
            if (!ALastBefore) break;
        }
    }
    if (FPicture.isNull()) {
        imgPicture->setPixmap(QPixmap());
        imgPicture->setText(!FOpenError.empty()                ? QString::fromStdString(FOpenError)
                            : FDecoder.VideoStreamCount() > 0 ? "no picture there"
                                                              : "no pictures");
        return;
    }
    imgPicture->setPixmap(QPixmap::fromImage(FPicture.scaled(PictureBox, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

} // namespace vexmo::joiner
