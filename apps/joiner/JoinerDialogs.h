#pragma once
// The joiner window's dialogs: the open and save file dialogs with their filters and
// options, and the warning message box.  The window reaches them through TJoinerDialogs,
// so that a test (or a script) can stand in for the user.
#include <memory>
#include <string>
#include <vector>

#include <QStringList>

class QWidget;

namespace vexmo::joiner {

// Options of a file dialog.
enum TDialogOption : unsigned {
    ofHideReadOnly = 1,
    ofAllowMultiSelect = 2,
    ofFileMustExist = 4,
    ofEnableSizing = 8,
    ofOverwritePrompt = 16,
    ofPathMustExist = 32,
};

struct TFileDialogSetup {
    // Pairs of description and patterns, all joined with "|"; the patterns of one pair
    // each end with ";".
    std::string Filter;
    unsigned Options = 0;
    // Extension added to a name typed without one (save dialog).
    std::string DefaultExt;
    // The name the dialog proposes (save dialog).
    std::string FileName;
};

// The dialogs of the window as the joiner sets them up.
TFileDialogSetup OpenDialogSetup();
TFileDialogSetup SaveDialogSetup();

// A filter text as Qt name filters ("Description (*.a *.b)").  Linux file names are case
// sensitive: an upper-case pattern also matches the lower-case name, and "*.*" matches
// names without a dot too.
QStringList QtNameFilters(const std::string& AFilter);

class TJoinerDialogs {
public:
    virtual ~TJoinerDialogs() = default;
    // The files chosen in an open dialog; empty when the user cancels.
    virtual std::vector<std::string> ChooseFiles(QWidget* AParent, const TFileDialogSetup& ASetup) = 0;
    // The file chosen in a save dialog; empty when the user cancels.
    virtual std::string ChooseSaveFile(QWidget* AParent, const TFileDialogSetup& ASetup) = 0;
    // A message box with the warning icon.
    virtual void ShowWarning(QWidget* AParent, const std::string& ACaption, const std::string& AText) = 0;
};

// The real dialogs.
std::shared_ptr<TJoinerDialogs> QtJoinerDialogs();

} // namespace vexmo::joiner
