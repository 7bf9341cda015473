// vexmo-joiner: the joiner window.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "JoinerCommandLine.h"
#include "JoinerFrm.h"
#include "PreviewWindow.h"
#include "QtMainThread.h"
#include "SignalHandOver.h"
#include "runtime/MainThread.h"

namespace {

// The toolkit's messages while the application connects to the display: held back, and
// given out only once it connected.  Without a display the toolkit gives up with a fatal
// message (and would abort); the program says why in one line and exits with 1 instead.
std::vector<std::pair<QtMsgType, QString>>& HeldMessages() {
    static std::vector<std::pair<QtMsgType, QString>> messages;
    return messages;
}

void HoldMessage(QtMsgType AType, const QMessageLogContext&, const QString& AText) {
    if (AType != QtFatalMsg) {
        HeldMessages().emplace_back(AType, AText);
        return;
    }
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "vexmo-joiner: cannot open the window: no display can be reached (%s)\n",
                 display && *display ? ("DISPLAY is \"" + std::string(display) + "\"").c_str() : "DISPLAY is not set");
    std::_Exit(1);
}

std::unique_ptr<QApplication> ConnectToDisplay(int& AArgc, char** AArgv) {
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    auto app = std::make_unique<QApplication>(AArgc, AArgv);
    qInstallMessageHandler(previous);
    for (const auto& [type, text] : HeldMessages()) qt_message_output(type, QMessageLogContext(), text);
    HeldMessages().clear();
    return app;
}

// The window whose job is stopped when the program ends without closing it: the
// toolkit ends the program itself when the display's connection is lost.
vexmo::joiner::TfrmJoiner* OpenWindow = nullptr;

void StopTheJobAtExit() {
    if (!OpenWindow) return;
    // The toolkit cannot take window work any more: the stop's wait serves only the
    // hand-over, without drawing, and information goes to stderr.
    vexmo::SetMainThreadWait(nullptr);
    vexmo::SetInformationHandler(nullptr);
    vexmo::joiner::AbandonPreviewWindows();
    OpenWindow->StopJob();
}

// True when the arguments as given ask only for the usage, which needs no display.  Any
// argument the parser does not know (the toolkit's own among them) leaves that to the
// parse after the toolkit has taken its arguments out.
bool AsksForUsage(int AArgc, char** AArgv) {
    std::string error;
    const auto line = vexmo::joiner::ParseJoinerCommandLine(std::vector<std::string>(AArgv + 1, AArgv + AArgc), error);
    return line && line->Help;
}

} // namespace

int main(int argc, char** argv) {
    if (AsksForUsage(argc, argv)) {
        std::fputs(vexmo::joiner::JoinerUsage, stdout);
        return 0;
    }
    // A display that goes away makes the next write to its socket fail: ignored, SIGPIPE
    // no longer kills the program there, the toolkit sees the broken connection and exits,
    // and the job is stopped at exit with its trailer written.
    std::signal(SIGPIPE, SIG_IGN);
    const std::unique_ptr<QApplication> app = ConnectToDisplay(argc, argv);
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
    vexmo::joiner::TQtMainThread mainThread;
    vexmo::joiner::TfrmJoiner window;
    OpenWindow = &window;
    std::atexit(StopTheJobAtExit);
    // A stop signal closes the window as its close button does: the job is stopped with
    // its trailer written, then the program ends with 128 + the signal's number.
    int stopSignal = 0;
    vexmo::joiner::TSignalHandOver handOver([&](int ASignal) {
        if (stopSignal) return;
        stopSignal = ASignal;
        window.close();
        QCoreApplication::exit(128 + ASignal);
    });
    window.show();
    window.RunCommandLine(*line);
    const int status = app->exec();
    OpenWindow = nullptr;
    if (stopSignal) return 128 + stopSignal;
    return line->QuitWhenDone ? window.ExitStatus() : status;
}
