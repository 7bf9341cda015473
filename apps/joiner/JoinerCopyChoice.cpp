// The window's choice to join without re-encoding: offered only while the listed files
// can be copied one after the other, and the copying task it adds.
#include <QCheckBox>
#include <QListWidget>
#include <filesystem>

#include "JoinerFrm.h"
#include "components/JoinCopyCheck.h"
#include "components/JoinNames.h"
#include "options/LibraryLog.h"
#include "options/OptionTokenizer.h"

namespace vexmo::joiner {

void TfrmJoiner::UpdateCopyChoice() {
    if (!FilesEditable()) return;
    bool can = false;
    QString tip = "Add two or more files to join them without re-encoding";
    if (VEDazode.FileCount() > 1) {
        const TCopyCheck check = VEDazode.CheckCopy();
        can = check.CanCopy();
        tip = can ? "The files can be joined as they are, without re-encoding"
                  : "Cannot keep the original streams: " + QString::fromStdString(check.FirstRefusal());
    }
    c.chkCopy->setEnabled(can);
    if (!can) c.chkCopy->setChecked(false);
    c.chkCopy->setToolTip(tip);
}

std::string TfrmJoiner::ProposedOutput() const {
    std::vector<std::string> files;
    for (int i = 0; i < c.lstInput->count(); ++i) files.push_back(c.lstInput->item(i)->text().toStdString());
    std::string extension = SaveDialog1.DefaultExt;
    if (c.chkCopy->isChecked() && !files.empty()) {
        const std::string first = std::filesystem::path(files.front()).extension().string();
        if (first.size() > 1) extension = first.substr(1);
    }
    return ProposedOutputName(files, extension);
}

std::string TfrmJoiner::CopyTask(const std::string& AOutput, std::string& ARefusal) {
    // A copy writes each file's packets as they are read: no chapter can mark where the
    // next file begins, and the container must take the first file's codecs.
    ARefusal = c.chkChapters->isChecked()
                   ? "Chapters mark the files of an encoding join; a copy places each file only as it is read"
                   : CopyOutputRefusal(VEDazode.Files(0)->FileName(), AOutput);
    if (!ARefusal.empty()) return "";
    for (const TCopyFileCheck& file : VEDazode.CheckCopy().Files)
        for (const std::string& note : file.Notes) Log("***" + file.Name + ": " + note);
    return FormatText("%s -i %llu ", JoinedCopyInputOptions, static_cast<unsigned long long>(VEDazode.Identity())) +
           JoinedCopyOptions + " -y " + QuoteOptionValue(AOutput);
}

} // namespace vexmo::joiner
