#pragma once

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>
#include <unistd.h>

// CopyQ, the clipboard manager Debian ships, as a person runs it: its server keeps a history of what is
// copied. It runs in a session and folders of its own under a short folder in /tmp, since CopyQ puts its
// server's socket beside its settings and a path in the build tree is longer than a socket's path may be.
// The test desktop has no tray and no notification service: CopyQ's tray icon is off, and with it off CopyQ
// would show its window at start, where a test's target window should have the keyboard focus: the window
// stays hidden. The server and the programs it starts (its clipboard monitor, its scripts) form one process
// group, ended together.
//
// CopyQ deals with a new clipboard in programs of its own, some time after the change: a script command (a
// script of CopyQ's own kind, run before every script it starts) notes each clipboard in a tab of its own
// once CopyQ's handler has run, so that a test waits for that note rather than for time to pass.
class CopyQServer
{
public:
    // How long one command may take on a loaded machine; a command takes a fraction of a second.
    static constexpr int kCommandLimitMs = 30000;
    // The tab of the history, and the tab of the notes.
    static QString historyTab() { return QStringLiteral("&clipboard"); }
    static QString notesTab() { return QStringLiteral("talvo test"); }

    ~CopyQServer() { stop(); }

    // Starts the server and waits until it answers its command line.
    bool start()
    {
        if (!m_folder.isValid())
            return false;
        m_session = QStringLiteral("talvo%1").arg(QCoreApplication::applicationPid());
        const QString settings = m_folder.path() + QStringLiteral("/config/copyq-") + m_session;
        QDir().mkpath(settings);
        QFile options(settings + QStringLiteral("/copyq-") + m_session + QStringLiteral(".conf"));
        if (!options.open(QIODevice::WriteOnly))
            return false;
        options.write("[Options]\n"
                      "disable_tray=true\n"
                      "hide_main_window=true\n"
                      "native_notifications=false\n");
        options.close();
        QSettings commands(settings + QStringLiteral("/copyq-") + m_session + QStringLiteral("-commands.ini"),
                           QSettings::IniFormat);
        commands.beginGroup(QStringLiteral("Command"));
        commands.setValue(QStringLiteral("Name"), QStringLiteral("Note each clipboard"));
        commands.setValue(QStringLiteral("IsScript"), true);
        commands.setValue(QStringLiteral("Command"), noteScript());
        commands.endGroup();
        commands.sync();
        if (commands.status() != QSettings::NoError)
            return false;

        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.path() + QStringLiteral("/config"));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_folder.path() + QStringLiteral("/data"));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_folder.path() + QStringLiteral("/cache"));
        m_environment.insert(QStringLiteral("COPYQ_LOG_FILE"), logPath());
        m_server.setProcessEnvironment(m_environment);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_server.start(QStringLiteral("/usr/bin/copyq"), {QStringLiteral("--session=") + m_session});
        if (!m_server.waitForStarted(10000))
            return false;
        const QDeadlineTimer deadline(120000);
        while (!run({QStringLiteral("count")})) {
            if (deadline.hasExpired() || m_server.state() != QProcess::Running)
                return false;
            QTest::qWait(100);
        }
        // CopyQ's monitor takes the clipboard it finds as it starts for one it has seen, and notes nothing of
        // it: this process copies until CopyQ has noted a copy.
        const auto noted = [this] {
            const auto notes = itemsOf(notesTab());
            return notes && !notes->isEmpty();
        };
        for (int attempt = 1; !noted(); ++attempt) {
            if (deadline.hasExpired() || m_server.state() != QProcess::Running)
                return false;
            QGuiApplication::clipboard()->setText(QStringLiteral("CopyQ is watching (%1)").arg(attempt));
            const QDeadlineTimer attemptDeadline(2000);
            while (!noted() && !attemptDeadline.hasExpired())
                QTest::qWait(100);
        }
        return true;
    }

    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(-pid_t(m_server.processId()), SIGKILL);
        m_server.waitForFinished(10000);
    }

    // Runs one command of CopyQ's command line against the server. The event loop turns meanwhile: CopyQ's
    // programs ask this process for the clipboard when it owns it, and would wait for its answer. The output,
    // or nothing when the command failed or did not end within kCommandLimitMs.
    std::optional<QByteArray> run(const QStringList& arguments)
    {
        QProcess client;
        client.setProcessEnvironment(m_environment);
        client.start(QStringLiteral("/usr/bin/copyq"),
                     QStringList{QStringLiteral("--session=") + m_session} + arguments);
        const QDeadlineTimer deadline(kCommandLimitMs);
        while (client.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        if (client.state() != QProcess::NotRunning) {
            qWarning() << "CopyQ did not answer within" << kCommandLimitMs << "ms:" << arguments;
            client.kill();
            client.waitForFinished(5000);
            return std::nullopt;
        }
        if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
            return std::nullopt;
        return client.readAllStandardOutput();
    }

    // The texts of a tab's items, newest first; a line that says so when the server did not answer.
    QStringList items(const QString& tab)
    {
        return itemsOf(tab).value_or(QStringList{QStringLiteral("(CopyQ did not answer)")});
    }

    // What CopyQ logged (its notes and warnings), to tell why it did not start or answer.
    QString log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    std::optional<QStringList> itemsOf(const QString& tab)
    {
        const auto output = run({QStringLiteral("eval"), QStringLiteral("--"),
                                 QStringLiteral("tab(str(arguments[1])); var items = [];"
                                                "for (var i = 0; i < size(); ++i) items.push(str(read(i)));"
                                                "print(JSON.stringify(items))"),
                                 tab});
        if (!output)
            return std::nullopt;
        QStringList items;
        for (const auto& item : QJsonDocument::fromJson(*output).array())
            items << item.toString();
        return items;
    }

    QString logPath() const { return m_folder.path() + QStringLiteral("/copyq.log"); }

    // Notes each new clipboard that CopyQ has dealt with, after its own handler: "clipboard: ", "hidden
    // clipboard: " (one marked as hidden) or "unchanged clipboard: " (one CopyQ found as it was), then the
    // text.
    static QString noteScript()
    {
        return QStringLiteral(R"(
            var note = function(kind) {
                if (!isClipboard())
                    return;
                var text = str(data(mimeText));
                tab('%1');
                add(kind + ': ' + text);
            };
            var onClipboardChanged_ = onClipboardChanged;
            onClipboardChanged = function() {
                onClipboardChanged_();
                note('clipboard');
            };
            var onHiddenClipboardChanged_ = onHiddenClipboardChanged;
            onHiddenClipboardChanged = function() {
                onHiddenClipboardChanged_();
                note('hidden clipboard');
            };
            var onClipboardUnchanged_ = onClipboardUnchanged;
            onClipboardUnchanged = function() {
                onClipboardUnchanged_();
                note('unchanged clipboard');
            };)")
            .arg(notesTab());
    }

    QTemporaryDir m_folder{QStringLiteral("/tmp/copyq-XXXXXX")};
    QString m_session;
    QProcessEnvironment m_environment;
    QProcess m_server;
};
