// Opens the microphone through the sound module, with the input watch on, and quits after the given number of
// milliseconds, with the stream still recording ("recording") or just closed ("stopped"). Exit code 0 when
// all went well; the sound system's teardown runs at the process's exit.
//   sound-quit-helper MILLISECONDS recording|stopped
#include "audio/SoundModule.h"
#include "audio/SoundSystem.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 2;
    SoundSystem* sound = SoundModule::system();
    if (!sound)
        return 3;
    const std::unique_ptr<SoundInputWatch> watch = sound->watchInputs({[](const QStringList&) {},
                                                                       [] {
                                                                       }});
    std::unique_ptr<MicrophoneStream> stream;
    SoundSystem::Opened opened = sound->openMicrophone({16000, 1, 3200}, {[&stream] {
                                                                              if (stream)
                                                                                  stream->readAll();
                                                                          },
                                                                          [](int) {
                                                                          }});
    if (!opened.stream)
        return 4;
    stream = std::move(opened.stream);
    QTimer::singleShot(arguments.at(1).toInt(), &app, [&] {
        if (arguments.at(2) == QLatin1String("stopped"))
            stream.reset();
        app.quit();
    });
    return app.exec();
}
