/*
 * Describes the open and save dialogs as plain setups, with filters in one "|"-separated text, and
 * shows them through Qt. A setup is made first, may be changed by the caller, and is then passed
 * to a dialog method, which turns its filter text into Qt name filters and its option bits into
 * dialog settings. File names go back as UTF-8 strings, and an empty result stands for a cancelled
 * dialog.
 */
#include "JoinerDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace vexmo::joiner {

namespace {

const char* const VideoExtensions[] = {"3GP", "ASF", "AVI", "AVM", "AVS", "DAT", "FLV", "MKV", "MOV", "MP4",
                                       "MPEG", "MPG", "NSV", "OGM", "RM", "RMVB", "TP", "TS", "VOB", "WMV"};
const char* const AudioExtensions[] = {"AAC", "AC3", "APE", "DTS", "FLAC", "M4A", "MKA", "MP2", "MP3",
                                       "MPA", "MPC", "OFR", "OGG", "RA", "TTA", "WAV", "WMA"};
const char* const PictureExtensions[] = {"BMP", "GIF", "JPEG", "JPG", "PNG"};

// Taking the array by reference lets the compiler deduce N, so a list can grow without a count to
// keep in step. {"BMP", "GIF"} gives "*.BMP;*.GIF;".
template <size_t N>
std::string Patterns(const char* const (&AExtensions)[N]) {
    std::string text;
    for (const char* ext : AExtensions) text += std::string("*.") + ext + ";";
    return text;
}

// As a wildcard "*.*" demands a dot and would hide a file such as README; "*" doesn't.
QString QtPattern(const QString& APattern) {
    return APattern == "*.*" ? QString("*") : APattern;
}

} // namespace

TFileDialogSetup OpenDialogSetup() {
    const std::string video = Patterns(VideoExtensions), audio = Patterns(AudioExtensions),
                      picture = Patterns(PictureExtensions);
    TFileDialogSetup setup;
    // Each pattern text ends with ";", so the three can be joined directly. The "|" must keep
    // alternating between description and patterns, or QtNameFilters pairs them wrongly.
    setup.Filter = "Video/Audio/Picture Files|" + video + audio + picture + "|Video Files|" + video +
                   "|Audio Files|" + audio + "|Picture Files|" + picture + "|All Files|*.*;";
    setup.Options = ofHideReadOnly | ofAllowMultiSelect | ofFileMustExist | ofEnableSizing;
    return setup;
}

TFileDialogSetup SaveDialogSetup() {
    TFileDialogSetup setup;
    setup.Filter = "MP4 format(*.mp4)|*.mp4";
    setup.DefaultExt = "mp4";
    setup.Options = ofOverwritePrompt | ofHideReadOnly | ofPathMustExist | ofEnableSizing;
    return setup;
}

// "Picture Files|*.BMP;" becomes "Picture Files (*.BMP *.bmp)", and "MP4 format(*.mp4)|*.mp4"
// becomes "MP4 format (*.mp4)".
QStringList QtNameFilters(const std::string& AFilter) {
    const QStringList parts = QString::fromStdString(AFilter).split('|');
    QStringList filters;
    // Goes pair by pair; the bound skips a last description without patterns, and an empty text
    // gives no filters.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            const QString p = QtPattern(pattern.trimmed());
            // A pattern is listed once, however often it occurs, and its lower-case form is added
            // only if it differs: "*.mp4" stays single.
            if (!patterns.contains(p)) patterns << p;
            if (p.toLower() != p && !patterns.contains(p.toLower())) patterns << p.toLower();
        }
        // A description that carries its own patterns in brackets keeps only those.
        QString description = parts[i];
        const qsizetype bracket = description.indexOf('(');
        if (bracket >= 0) description.truncate(bracket);
        filters << description.trimmed() + " (" + patterns.join(' ') + ")";
    }
    return filters;
}

namespace {

class TQtJoinerDialogs : public TJoinerDialogs {
public:
    std::vector<std::string> ChooseFiles(QWidget* AParent, const TFileDialogSetup& ASetup) override {
        QFileDialog dialog(AParent);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Both modes accept existing files only, which covers ofFileMustExist; the option bit
        // decides between one file and several.
        dialog.setFileMode(ASetup.Options & ofAllowMultiSelect ? QFileDialog::ExistingFiles
                                                               : QFileDialog::ExistingFile);
        dialog.setNameFilters(QtNameFilters(ASetup.Filter));
        dialog.setSizeGripEnabled(ASetup.Options & ofEnableSizing);
        std::vector<std::string> files;
        if (dialog.exec() != QDialog::Accepted) return files;
        for (const QString& file : dialog.selectedFiles()) files.push_back(file.toStdString());
        return files;
    }

    std::string ChooseSaveFile(QWidget* AParent, const TFileDialogSetup& ASetup) override {
        QFileDialog dialog(AParent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(QtNameFilters(ASetup.Filter));
        // Completes a name typed without an extension: "film" is returned as "film.mp4".
        dialog.setDefaultSuffix(QString::fromStdString(ASetup.DefaultExt));
        // Qt asks before overwriting unless told not to, so the option bit is inverted here.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !(ASetup.Options & ofOverwritePrompt));
        dialog.setSizeGripEnabled(ASetup.Options & ofEnableSizing);
        if (!ASetup.FileName.empty()) dialog.selectFile(QString::fromStdString(ASetup.FileName));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().front().toStdString();
    }

    void ShowWarning(QWidget* AParent, const std::string& ACaption, const std::string& AText) override {
        QMessageBox::warning(AParent, QString::fromStdString(ACaption), QString::fromStdString(AText));
    }
};

} // namespace

std::shared_ptr<TJoinerDialogs> QtJoinerDialogs() { return std::make_shared<TQtJoinerDialogs>(); }

} // namespace vexmo::joiner
