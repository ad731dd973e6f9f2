#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>

// The model server program: where it is found, on which loopback address it serves and the environment every
// run of it gets. The same executable is the server (`serve`) and its command line (`list`, `run`, ...).
//
// Lookup order: the user default "modelServerPath", the environment variable TALVO_MODEL_SERVER, Talvo's
// installed files (<resources>/Ollama/ollama-package), then `ollama` on PATH.
class ModelServerCommand
{
public:
    // Reads the port from the user default "modelServerPort".
    ModelServerCommand();

    // <prefix>/share/talvo beside the installed program, unless set.
    QString resourceDir() const;
    void setResourceDir(const QString& dir) { m_resourceDir = dir; }

    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    // "127.0.0.1:<port>", the value of OLLAMA_HOST.
    QString hostAndPort() const;
    // The readiness endpoint "http://127.0.0.1:<port>/api/version".
    QUrl versionUrl() const;

    // The executable, or nothing when none of the places holds one.
    std::optional<QString> locate() const;
    // Whether `program` is the one Talvo installs (<resources>/Ollama/ollama-package).
    bool isBundled(const QString& program) const;

    // The environment of every run of `program`; it replaces Talvo's own entirely: of Talvo's own only the
    // proxy settings reach the child. Talvo's library folder goes first on the library path of its own
    // program only: another server (configured, or on PATH) keeps the libraries it was built with.
    QProcessEnvironment baseEnvironment(const QString& modelsDir, const QString& program) const;
    // The environment of `pull` and `create`.
    QProcessEnvironment downloadEnvironment(const QString& modelsDir, const QString& program) const;

private:
    QString m_resourceDir;
    quint16 m_port = 0;
};
