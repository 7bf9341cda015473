#pragma once
// The joiner window: pick several media files, choose one output file and join the
// inputs into it with one encoder task, while the window shows progress, the file being
// joined and the log.  It owns one encoder, one joiner and one logger component and wires
// their events to its controls.
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AnchorLayout.h"
#include "JoinerCommandLine.h"
#include "JoinerDialogs.h"
#include "JoinerLayout.h"
#include "components/FFEncode.h"
#include "components/FFJoin.h"
#include "components/FFLog.h"

namespace vexmo::joiner {

// The product web site; "Web Site" opens it with the program's name as referrer.
constexpr const char* ProductWebSite = "https://vexmo.org";

class TfrmJoiner : public QWidget {
public:
    // ADialogs stands in for the user in the file dialogs and message boxes; nullptr
    // takes the real ones.
    explicit TfrmJoiner(std::shared_ptr<TJoinerDialogs> ADialogs = nullptr, QWidget* AParent = nullptr);
    ~TfrmJoiner() override;

    // ---- driven by the command line (and by tests) ----
    // Adds AFiles as if they had been chosen in the Add dialog (loading the libraries
    // first when needed); the reasons of the files the joiner refused, one line each.
    std::vector<std::string> AddFiles(const std::vector<std::string>& AFiles);
    // Takes AFileName as if it had been chosen in the Output dialog; false when "Output"
    // is not enabled.
    bool ChooseOutput(const std::string& AFileName);
    // Adds the files, chooses the output and starts as the command line says; with
    // --quit-when-done the window closes after the job (at once when it cannot start).
    void RunCommandLine(const TJoinerCommandLine& ALine);
    // 0 when the job ran and every task finished, 1 otherwise.
    int ExitStatus() const;
    // Stops a running job as closing the window does (its trailer written) and lets no
    // more of its events reach the window.
    void StopJob() { FormCloseQuery(); }

    const TJoinerControls& Controls() const { return c; }
    TRURorerev& Encoder() { return RURorerev; }
    TVEDazode& Joiner() { return VEDazode; }
    TDAZevezo& Logger() { return DAZevezo; }
    // The address "Web Site" opens.
    static std::string WebSiteAddress();

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    // Handlers.
    void FormCreate();
    void FormCloseQuery();
    void btnOpenClick();
    void btnSaveClick();
    void btnResetClick();
    void btnStartClick();
    void btnStopClick();
    void btnPauseClick();
    void btnResumeClick();
    void btnWebSiteClick();
    void cboLogLevelChange();
    void chkPreviewClick();
    void RURorerevProgress(const TProgressInfo& AProgressInfo);
    void RURorerevTerminate(const TTerminateInfo& ATerminateInfo);
    // The reason a task failed or ended short: a warning box, or stderr for a script.
    void ReportFailure(const std::string& AReason);
    void DAZevezoLog(const std::string& ALogMsg);

    // The encoder's events (progress, terminate) and its preview settings from the
    // check boxes, each in one place; Start and the check boxes apply the preview
    // settings, also to a running task.
    void ConnectEncoder();
    void ApplyPreview();
    void DisconnectEncoder();
    // Loads the media libraries from "LibAV" next to the program (or the system's) and
    // registers the joined input; false with the reason logged.
    bool LoadLibraries();
    std::vector<std::string> AddChosenFiles(const std::vector<std::string>& AFiles);
    void UseOutput(const std::string& AFileName);
    void Log(const std::string& ALine);
    void SetStatus(const QString& AText);
    void SetOutputText(const QString& AText);

    // The file list (JoinerFileList.cpp): removing and reordering files, refused once a
    // task has been added.
    bool FilesEditable() const;
    void RemoveSelectedFile();
    void MoveSelectedFile(int AStep);
    // Brings the joiner's files into the order of the list after a drag inside it.
    void FollowListOrder();
    void UpdateFileButtons();
    // Each listed file's (trimmed) duration and, on the status line, the list's total.
    void UpdateListTimes();
    // Trimming (JoinerTrim.cpp): the trim dialog of the file in row ARow, opened by a
    // double click or Enter while files can be changed; its OK gives the file its part.
    void EditTrim(int ARow);
    void SetFilesEditable(bool AValue);
    // The copy choice (JoinerCopyChoice.cpp): enabled when the files can be copied,
    // otherwise unchecked with the reason in its tooltip.
    void UpdateCopyChoice();
    // The name the Output dialog proposes: with the copy choice, the first file's extension.
    std::string ProposedOutput() const;
    // The options of the copying task into AOutput, or "" with the reason in ARefusal;
    // what the copy changes (where a trimmed file's copy starts) goes to the log.
    std::string CopyTask(const std::string& AOutput, std::string& ARefusal);
    // The output settings (JoinerOutputSettings.cpp): the presets listed and the stored
    // one chosen; the save dialog's filter and extension follow the chosen preset; the
    // options of the encoding task into AOutput, or "" with the reason in ARefusal.
    void FillPresets();
    void cboPresetChange();
    std::string EncodeTask(const std::string& AOutput, std::string& ARefusal);

    // Declared in this order so that the encoder goes before the joiner it reads from.
    TVEDazode VEDazode;
    TRURorerev RURorerev;
    TDAZevezo DAZevezo;

    std::shared_ptr<TJoinerDialogs> FDialogs;
    TFileDialogSetup OpenDialog1;
    TFileDialogSetup SaveDialog1;
    TAnchorLayout FLayout{JoinerClientSize};
    TJoinerControls c;

    bool FShutDown = false;
    bool FQuitWhenDone = false;
    // Tasks that ended in this run, and whether all of them finished.
    int FEndedTasks = 0;
    bool FAllFinished = true;
    bool FRunEnded = false;
    std::chrono::steady_clock::time_point FJobStart;
};

} // namespace vexmo::joiner
