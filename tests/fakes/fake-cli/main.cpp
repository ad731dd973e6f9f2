// A scripted command-line program for tests. Its script is "<own path>.fake.json" (the path it was started
// by, so one binary serves under many names) or the file named by FAKE_CLI_SCRIPT.
//
// As a recogniser it hears the audio it is given, not its name: "{said}" in a file's contents stands for the
// words of every "SAY:<words>" marker in the WAV files among the arguments, each marker ending with a NUL; a
// rule with "whenSaid" is taken only when those words are among them, and "slowerThanSpeech" makes a run
// take that many times the audio's length.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

QJsonObject loadScript(const char* argv0)
{
    QString path = qEnvironmentVariable("FAKE_CLI_SCRIPT");
    if (path.isEmpty()) {
        QString self = QFile::decodeName(argv0);
        if (!self.contains(u'/'))
            self = QStandardPaths::findExecutable(self);
        path = self + QStringLiteral(".fake.json");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QByteArray readAllStdin()
{
    QByteArray data;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
        data.append(buffer, n);
    return data;
}

QString expand(QString path, const QStringList& args)
{
    // "{arg:-of}" is the argument that follows "-of".
    static const QRegularExpression placeholder(QStringLiteral("\\{arg:([^}]+)\\}"));
    QRegularExpressionMatch match;
    while ((match = placeholder.match(path)).hasMatch()) {
        const qsizetype at = args.indexOf(match.captured(1));
        path.replace(match.capturedStart(), match.capturedLength(), at >= 0 ? args.value(at + 1) : QString());
    }
    return path;
}

// What the WAV files among the arguments hold: the words marked in them and their length.
struct Heard
{
    QStringList words;
    double seconds = 0;
};

Heard hear(const QStringList& args)
{
    constexpr qsizetype headerBytes = 44;
    constexpr double bytesPerSecond = 16000 * 2;
    Heard heard;
    for (const QString& arg : args) {
        if (!arg.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive))
            continue;
        QFile file(arg);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray audio = file.readAll();
        heard.seconds += double(std::max<qsizetype>(0, audio.size() - headerBytes)) / bytesPerSecond;
        for (qsizetype at = audio.indexOf("SAY:"); at >= 0; at = audio.indexOf("SAY:", at + 1)) {
            const qsizetype start = at + 4;
            const qsizetype end = audio.indexOf('\0', start);
            heard.words << QString::fromUtf8(audio.mid(start, end < 0 ? -1 : end - start));
        }
    }
    return heard;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const QJsonObject script = loadScript(argv[0]);
    const Heard heard = hear(args);

    QJsonObject rule;
    for (const QJsonValue& candidate : script.value(QStringLiteral("rules")).toArray()) {
        bool matches = true;
        for (const QJsonValue& word : candidate.toObject().value(QStringLiteral("whenArgs")).toArray())
            matches = matches && args.contains(word.toString());
        const QString said = candidate.toObject().value(QStringLiteral("whenSaid")).toString();
        matches = matches && (said.isEmpty() || heard.words.contains(said));
        if (matches) {
            rule = candidate.toObject();
            break;
        }
    }

    const QByteArray input = rule.value(QStringLiteral("readStdin")).toBool() ? readAllStdin() : QByteArray();

    const QString record = script.value(QStringLiteral("record")).toString();
    if (!record.isEmpty()) {
        QJsonObject environment;
        for (const QJsonValue& name : script.value(QStringLiteral("recordEnvironment")).toArray()) {
            const QByteArray variable = name.toString().toUtf8();
            environment.insert(name.toString(), qEnvironmentVariableIsSet(variable.constData())
                                                    ? QJsonValue(qEnvironmentVariable(variable.constData()))
                                                    : QJsonValue());
        }
        QFile file(record);
        if (file.open(QIODevice::Append)) {
            const QJsonObject entry{{QStringLiteral("args"), QJsonArray::fromStringList(args)},
                                    {QStringLiteral("stdin"), QString::fromUtf8(input)},
                                    {QStringLiteral("env"), environment}};
            file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    const QByteArray out = rule.value(QStringLiteral("stdout")).toString().toUtf8();
    const QByteArray err = rule.value(QStringLiteral("stderr")).toString().toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
    std::fflush(stdout);
    std::fflush(stderr);

    const QJsonObject files = rule.value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it) {
        QFile file(expand(it.key(), args));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(
                it.value().toString().replace(QStringLiteral("{said}"), heard.words.join(u' ')).toUtf8());
    }

    const double slower = rule.value(QStringLiteral("slowerThanSpeech")).toDouble();
    QThread::msleep(
        ulong(rule.value(QStringLiteral("delayMs")).toInt() + qint64(slower * heard.seconds * 1000)));

    return rule.value(QStringLiteral("exitCode")).toInt();
}
