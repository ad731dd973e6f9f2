#pragma once

#include <TestServices.h>

#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

// A text control in another process (fixtures/): started, waited for until it has the keyboard focus, and
// read back through what it prints after every change.
class TargetProcess
{
public:
    enum Kind
    {
        QtLineEdit,
        QtPlainTextEdit,
        GtkEntry,
        GtkPasswordEntry,
        GtkEntryReadingTwice, // pastes as a web browser does: see readAgain
        QtCanvas // draws its text itself, tells the accessibility bus nothing of it (a terminal's screen)
    };

    // `labels` (GTK only) puts that many labels before the field.
    bool start(Kind kind, const QString& text = {}, const QString& select = {}, int labels = 0)
    {
        QStringList arguments;
        QString program;
        if (kind == GtkEntry || kind == GtkPasswordEntry || kind == GtkEntryReadingTwice) {
            program = QStringLiteral("/usr/bin/python3");
            arguments = {
                TestServices::sourceDir() + QStringLiteral("/tests/input/fixtures/gtk_entry_target.py"), text,
                kind == GtkPasswordEntry       ? QStringLiteral("password")
                : kind == GtkEntryReadingTwice ? QStringLiteral("twice")
                                               : QStringLiteral("plain")};
            if (labels > 0)
                arguments << QString::number(labels);
        } else {
            program = TestServices::buildDir() + QStringLiteral("/tests/input/qt-text-target");
            arguments = {QStringLiteral("--widget"),
                         kind == QtPlainTextEdit ? QStringLiteral("plain")
                         : kind == QtCanvas      ? QStringLiteral("canvas")
                                                 : QStringLiteral("line"),
                         QStringLiteral("--text"), text};
            if (!select.isEmpty())
                arguments << QStringLiteral("--select") << select;
            arguments << m_sheetArguments;
        }
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_focused && clock.elapsed() < 15000 && m_process.state() == QProcess::Running)
            QTest::qWait(20);
        return m_focused;
    }

    // Qt only, before start: a sheet before the control claims `claimed` cells and makes each one it is
    // asked for (the focus on the sheet itself with `sheetFocused`).
    void addSheet(int claimed, bool sheetFocused = false)
    {
        m_sheetArguments = {QStringLiteral("--sheet"), QString::number(claimed)};
        if (sheetFocused)
            m_sheetArguments << QStringLiteral("--sheet-focused");
    }
    // The cells the sheet has been asked for; -1 once it gave up, having been asked for too many.
    qsizetype cellsMade() const { return m_cellsMade; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    ~TargetProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }

    QString text() const { return m_text; }
    // GtkEntryReadingTwice: how many pastes it has read once, asking for the clipboard's formats after the
    // read; each waits for readAgain, which has the oldest one read the text again and go in only if that
    // text is what the first read found.
    int pastesReadOnce() const { return m_pastesReadOnce; }
    void readAgain() { m_process.write("again\n"); }
    // QtCanvas: keys let go of in it so far.
    int keysReleased() const { return m_keysReleased; }
    qint64 pid() const { return m_process.processId(); }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line == "focused")
                m_focused = true;
            else if (line == "read once")
                ++m_pastesReadOnce;
            else if (line == "released")
                ++m_keysReleased;
            else if (line.startsWith("asked:"))
                m_cellsMade = line == "asked:too many" ? -1 : line.mid(6).toLongLong();
            else if (line.startsWith("text:"))
                m_text =
                    QJsonDocument::fromJson("[" + line.mid(5) + "]").toVariant().toList().value(0).toString();
        }
    }

    QProcess m_process;
    QString m_text;
    bool m_focused = false;
    QStringList m_sheetArguments;
    qsizetype m_cellsMade = 0;
    int m_pastesReadOnce = 0;
    int m_keysReleased = 0;
};

// Runs xclip, the way another application reads or owns the clipboard, while our event loop keeps answering.
// Beside a clipboard manager that takes every copy back (the session's keeper says so), a field pastes the
// manager's copy of a phrase: Talvo never sees that read, and its paste ends when the read limit passes.
inline bool readsGoToAManager()
{
    return qEnvironmentVariable("TALVO_TEST_CLIPBOARD_KEEPER") == QLatin1String("takesBack");
}

inline QByteArray runXclip(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), arguments);
    if (!input.isNull()) {
        xclip.write(input);
        xclip.closeWriteChannel();
    }
    QElapsedTimer clock;
    clock.start();
    while (xclip.state() != QProcess::NotRunning && clock.elapsed() < 5000)
        QTest::qWait(10);
    return xclip.readAllStandardOutput();
}
