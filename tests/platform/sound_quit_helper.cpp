// Opens the microphone through the sound module, with the input watch on, and quits after the given number of
// milliseconds, with the stream still recording ("recording"), just closed ("stopped"), or broken because its
// device went ("gone": the sound server's module of the microphone, whose id follows, is unloaded once the
// first sound came, and the milliseconds count from the break). Exit code 0 when all went well; the sound
// system's teardown runs at the process's exit.
//   sound-quit-helper MILLISECONDS recording|stopped|gone [MODULE]
#include "audio/SoundModule.h"
#include "audio/SoundSystem.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(2);
    if (arguments.size() != (mode == QLatin1String("gone") ? 4 : 3))
        return 2;
    SoundSystem* sound = SoundModule::system();
    if (!sound)
        return 3;
    const std::unique_ptr<SoundInputWatch> watch = sound->watchInputs({[](const QStringList&) {},
                                                                       [] {
                                                                       }});
    const int milliseconds = arguments.at(1).toInt();
    std::unique_ptr<MicrophoneStream> stream;
    QProcess unload;
    const auto quitLater = [&] {
        QTimer::singleShot(milliseconds, &app, [&] {
            if (mode == QLatin1String("stopped"))
                stream.reset();
            app.quit();
        });
    };
    SoundSystem::Opened opened = sound->openMicrophone(
        {16000, 1, 3200},
        {[&] {
             if (!stream || stream->readAll().isEmpty())
                 return;
             if (mode == QLatin1String("gone") && unload.program().isEmpty())
                 unload.start(QStringLiteral("pactl"), {QStringLiteral("unload-module"), arguments.at(3)});
         },
         [&](int) {
             if (mode == QLatin1String("gone"))
                 quitLater();
         }});
    if (!opened.stream)
        return 4;
    stream = std::move(opened.stream);
    if (mode != QLatin1String("gone"))
        quitLater();
    const int code = app.exec();
    unload.waitForFinished(10000);
    return code;
}
