// Starts a recogniser run the way Talvo does and waits to be killed. Prints the recogniser's process id once
// it runs. Usage: recognizer-parent <program> [arguments...]
#include "dictation/RecognizerProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    args.removeFirst();
    const QString program = args.takeFirst();
    RecognizerProcess::start(&app, program, args, QString(), 600.0, [](const RecognizerProcess::Outcome&) {});
    QTimer::singleShot(0, &app, [&app] {
        for (QProcess* process : app.findChildren<QProcess*>()) {
            if (process->waitForStarted(5000)) {
                std::printf("%lld\n", static_cast<long long>(process->processId()));
                std::fflush(stdout);
            }
        }
    });
    return app.exec();
}
