#pragma once

#include "meetings/TemplatePrompt.h"

#include "Error.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class LocalLLMChatService;

// Failures of applying a template, as `Error` values of the domain "TemplateApplyCoordinator".
enum class TemplateApplyError
{
    noLocalModels = 1,
    noModelInstalled = 2,
};

// Rewrites a meeting note's content and transcript along a template with a local model, and publishes the
// answer or the error. It never changes the note: the page puts the answer in. Main thread.
class TemplateApplyCoordinator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isApplying READ isApplying NOTIFY isApplyingChanged)

public:
    // The local models installed, listed once the model server answers (it may still be starting).
    using InstalledModels = std::function<QFuture<Result<QStringList>>()>;

    TemplateApplyCoordinator(LocalLLMChatService* llmService, InstalledModels installedModels,
                             QObject* parent = nullptr);
    ~TemplateApplyCoordinator() override;

    static QString errorMessage(TemplateApplyError error);

    bool isApplying() const { return m_isApplying; }
    std::optional<QString> result() const { return m_result; }
    std::optional<QString> error() const { return m_error; }

    // The outcome arrives with `finished`; a newer request supersedes an older one still running. With no
    // `modelName` (no default model chosen) the template runs on a model that is installed, once the models
    // are listed: never on one that would have to be downloaded first. With none installed it fails with
    // noModelInstalled.
    void applyTemplate(const TemplatePrompt::Template& tmpl, const QString& content,
                       const QString& transcript, const QString& modelName);

Q_SIGNALS:
    void isApplyingChanged();
    void resultChanged();
    void errorChanged();
    void finished();

private:
    void setApplying(bool applying);
    void setResult(const std::optional<QString>& result);
    void setError(const std::optional<QString>& error);

    void run(quint64 generation, const QString& prompt, const QString& systemText, const QString& modelName);
    void finish(quint64 generation, const Result<QString>& answer);

    LocalLLMChatService* m_llm = nullptr;
    InstalledModels m_installedModels;
    QString m_requester;
    quint64 m_generation = 0;
    bool m_isApplying = false;
    std::optional<QString> m_result;
    std::optional<QString> m_error;
};
