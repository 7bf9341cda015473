// vexmo-joiner: the joiner window.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "JoinerCommandLine.h"
#include "JoinerFrm.h"
#include "QtMainThread.h"

// Parses the command line before any window exists, so a bad option or a help request ends the
// program early with 2 or 0. Otherwise one window runs under the Qt event loop.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Qt has taken its own arguments out.
    std::vector<std::string> args;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) args.push_back(arguments[i].toStdString());
    std::string error;
    const auto line = vexmo::joiner::ParseJoinerCommandLine(args, error);
    if (!line) {
        std::fprintf(stderr, "vexmo-joiner: %s\n%s", error.c_str(), vexmo::joiner::JoinerUsage);
        return 2;
    }
    if (line->Help) {
        std::fputs(vexmo::joiner::JoinerUsage, stdout);
        return 0;
    }
    // Comes after the application object and before the window, so it is destroyed after the
    // window.
    vexmo::joiner::TQtMainThread mainThread;
    vexmo::joiner::TfrmJoiner window;
    window.show();
    window.RunCommandLine(*line);
    const int status = app.exec();
    return line->QuitWhenDone ? window.ExitStatus() : status;
}
