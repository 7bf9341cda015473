// The window's output settings: the presets of vexmo join in a list next to the output
// name, the save dialog following the chosen container, the codecs fitted to the
// output's container as vexmo join fits them, and the chapters choice.
#include <QCheckBox>
#include <QComboBox>

#include "JoinerFrm.h"
#include "JoinerSettings.h"
#include "components/JoinPresets.h"
#include "components/JoinTask.h"

namespace vexmo::joiner {

void TfrmJoiner::FillPresets() {
    for (const TJoinSettings& preset : JoinPresets()) {
        // The copy check box stands for the copy preset.
        if (preset.Copy) continue;
        c.cboPreset->addItem(QString::fromStdString(preset.Preset));
        c.cboPreset->setItemData(c.cboPreset->count() - 1, QString::fromStdString(preset.Purpose), Qt::ToolTipRole);
    }
    const int stored = c.cboPreset->findText(StoredPreset());
    c.cboPreset->setCurrentIndex(stored >= 0 ? stored : 0);
    cboPresetChange();
    connect(c.cboPreset, &QComboBox::currentIndexChanged, this, [this] {
        StorePreset(c.cboPreset->currentText());
        cboPresetChange();
    });
}

void TfrmJoiner::cboPresetChange() {
    TJoinSettings settings;
    if (!FindJoinPreset(c.cboPreset->currentText().toStdString(), settings)) return;
    const std::string extension = settings.Extension;
    std::string upper = extension;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    SaveDialog1.Filter = upper + " format(*." + extension + ")|*." + extension;
    SaveDialog1.DefaultExt = extension;
}

std::string TfrmJoiner::EncodeTask(const std::string& AOutput, std::string& ARefusal) {
    TJoinSettings settings;
    FindJoinPreset(c.cboPreset->currentText().toStdString(), settings);
    const std::vector<std::string> notes = FitJoinCodecs(settings, AOutput);
    bool video = false, audio = false;
    for (int i = 0; i < VEDazode.FileCount(); ++i) {
        video = video || VEDazode.Files(i)->VideoStreamCount() > 0;
        audio = audio || VEDazode.Files(i)->AudioStreamCount() > 0;
    }
    ARefusal = JoinOutputRefusal(settings, AOutput, video, audio);
    const bool chapters = c.chkChapters->isChecked();
    if (ARefusal.empty() && chapters) ARefusal = JoinChaptersRefusal(VEDazode, AOutput);
    if (!ARefusal.empty()) return "";
    if (audio)
        for (const std::string& note : notes) Log("***" + note);
    const TJoinPicture first = FirstPictureSize(VEDazode);
    const TJoinPicture picture = JoinedPictureSize(settings, first.Width, first.Height);
    VEDazode.SetDesireVideoWidth(picture.Width);
    VEDazode.SetDesireVideoHeight(picture.Height);
    VEDazode.SetChapters(chapters);
    const std::string outputOptions = JoinOutputOptions(settings, SoundOnlyOutput(AOutput));
    SetJoinedFormats(VEDazode, outputOptions, AOutput);
    return JoinTaskOptions(VEDazode, settings, picture, outputOptions, true, AOutput);
}

} // namespace vexmo::joiner
