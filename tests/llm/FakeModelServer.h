#pragma once

#include "llm/ModelServerCommand.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>

// The fake model-server program installed as Talvo installs the real one (<resources>/Ollama/ollama-package)
// in a scratch folder of one test, on a port of its own, with a script the test writes.
class FakeModelServer
{
public:
    explicit FakeModelServer(const QString& name);
    ~FakeModelServer();

    QString root() const { return m_root; }
    QString program() const { return m_program; }
    QString serverModels() const { return m_root + QStringLiteral("/server-models"); }
    quint16 port() const { return m_port; }
    ModelServerCommand command() const;

    // The script of the fake (see tests/fakes/model-server); the record file is added here.
    void setScript(QJsonObject script);
    // Every recorded run, or those whose first argument is `command`.
    QList<QJsonObject> runs(const QString& command = {}) const;
    // Runs before this call are no longer listed by runs(); allRuns() still has them. Commands and requests
    // left unfinished by processes stopped before it no longer count as under way.
    void clearRuns();
    QList<QJsonObject> allRuns(const QString& command = {}) const;
    // How often the fake counted `name` ("ended", "held", "asked", "probed"; see tests/fakes/model-server).
    int count(const QString& name) const;
    // A command runs, or the server holds a request it has not answered yet.
    bool isBusy() const;
    // A process of a command that this test process started still exists, or is still a fork of this one, or
    // a `serve` it started does not listen yet.
    bool hasCommandProcess() const;
    // Replaces the models `serve` keeps (in `modelsDir`, by default the folder startServe() uses).
    void setStoredModels(const QStringList& models, const QString& modelsDir = {});
    // The models `serve` keeps (in `modelsDir`, by default the folder startServe() uses).
    QStringList storedModels(const QString& modelsDir = {}) const;

    // Starts `serve` itself (as LLMManager would) and waits until it listens.
    bool startServe(const QStringList& models = {});
    void stopServe();
    bool isListening() const;

    static quint16 freePort();
    // Whether the `serve` process at `process` (a /proc folder) listens on the port it was given.
    static bool listensAsStarted(const QString& process);

private:
    QString m_root;
    QString m_program;
    quint16 m_port = 0;
    QJsonObject m_script;
    qsizetype unendedCommands() const;
    int unansweredRequests() const;

    qsizetype m_clearedRuns = 0;
    qsizetype m_abandonedCommands = 0;
    int m_abandonedRequests = 0;
    std::unique_ptr<QProcess> m_serve;
};
