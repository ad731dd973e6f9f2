#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// A command-line program for tests, installed under any name in a folder of the test's own. It records each
// run (arguments, standard input, chosen environment variables) and answers from a script: the first rule
// whose words all appear among the arguments decides what it prints, how long it waits and its exit code.
// The script is replaced whole, so a run starting while the rules change reads the old or the new ones.
class FakeProgram
{
public:
    struct Rule
    {
        QStringList whenArgs; // every word must be one of the arguments; empty matches every run
        QString whenSaid;     // when set, these words must be marked in a WAV file among the arguments
        QString stdoutText;
        QString stderrText;
        int exitCode = 0;
        int delayMs = 0;
        bool readStdin = false;
        // Files to write before exiting: path -> contents. "{arg:-of}" in a path stands for the argument
        // after "-of"; "{said}" in the contents for the words marked in the WAV files among the arguments
        // (SpokenWords::marker, joined by spaces), so a recogniser answers by the audio it is given.
        QList<QPair<QString, QString>> files;
        // The run takes this many times the length of the WAV files among the arguments, on top of delayMs.
        double slowerThanSpeech = 0;
    };

    struct Run
    {
        QStringList arguments;
        QString standardInput;
        QJsonObject environment;
    };

    // Installs the fake as `dir/name`; `recordedEnvironment` lists the variables each run records.
    FakeProgram(const QString& dir, const QString& name, const QStringList& recordedEnvironment = {});

    QString path() const { return m_path; }
    void setRules(const QList<Rule>& rules);
    QList<Run> runs() const;
    void clearRuns();

    // The built fake-cli executable.
    static QString executable();

private:
    QString m_path;
    QString m_scriptPath;
    QString m_recordPath;
    QStringList m_recordedEnvironment;
};
