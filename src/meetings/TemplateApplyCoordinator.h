#pragma once

#include "meetings/TemplatePrompt.h"

#include <QObject>
#include <QString>

#include <optional>

class LocalLLMChatService;

// Failures of applying a template, as `Error` values of the domain "TemplateApplyCoordinator".
enum class TemplateApplyError
{
    noLocalModels = 1,
};

// Rewrites a meeting note's content and transcript along a template with a local model, and publishes the
// answer or the error. It never changes the note: the page puts the answer in. Main thread.
class TemplateApplyCoordinator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isApplying READ isApplying NOTIFY isApplyingChanged)

public:
    explicit TemplateApplyCoordinator(LocalLLMChatService* llmService, QObject* parent = nullptr);
    ~TemplateApplyCoordinator() override;

    static QString errorMessage(TemplateApplyError error);

    bool isApplying() const { return m_isApplying; }
    std::optional<QString> result() const { return m_result; }
    std::optional<QString> error() const { return m_error; }

    // The outcome arrives with `finished`; a newer request supersedes an older one still running.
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

    LocalLLMChatService* m_llm = nullptr;
    QString m_requester;
    quint64 m_generation = 0;
    bool m_isApplying = false;
    std::optional<QString> m_result;
    std::optional<QString> m_error;
};
