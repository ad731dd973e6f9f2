#include "meetings/TemplateApplyCoordinator.h"

#include "chat/LocalLLMChatService.h"
#include "log/Log.h"

#include <QPointer>
#include <QUuid>

TALVO_LOGGING_CATEGORY(lcTemplateApplyCoordinator, "TemplateApplyCoordinator")

QString TemplateApplyCoordinator::errorMessage(TemplateApplyError error)
{
    switch (error) {
    case TemplateApplyError::noLocalModels:
        return tr("Local models are not available");
    }
    return {};
}

TemplateApplyCoordinator::TemplateApplyCoordinator(LocalLLMChatService* llmService, QObject* parent)
    : QObject(parent)
    , m_llm(llmService)
    , m_requester(QStringLiteral("template-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{}

TemplateApplyCoordinator::~TemplateApplyCoordinator()
{
    if (m_llm && m_isApplying)
        m_llm->cancelCurrentTask(m_requester);
}

void TemplateApplyCoordinator::applyTemplate(const TemplatePrompt::Template& tmpl, const QString& content,
                                             const QString& transcript, const QString& modelName)
{
    const quint64 generation = ++m_generation;
    setResult(std::nullopt);
    setError(std::nullopt);
    setApplying(true);
    const QString prompt = TemplatePrompt::build(tmpl, content, transcript);
    Log::userContent(lcTemplateApplyCoordinator(),
                     QStringLiteral("Applying template with prompt: ") + prompt);
    QPointer<TemplateApplyCoordinator> self(this);
    const auto done = [self, generation](Result<QString> answer) {
        // Only the newest request speaks; an older one it replaced ends silently.
        if (!self || generation != self->m_generation)
            return;
        if (answer && !answer->trimmed().isEmpty()) {
            self->setResult(*answer);
        } else {
            const QString message =
                answer ? tr("The model gave an empty answer. Please try again.") : answer.error().message;
            Log::warning(lcTemplateApplyCoordinator(), QStringLiteral("Error applying template: ") + message);
            self->setError(message);
        }
        self->setApplying(false);
        Q_EMIT self->finished();
    };
    if (!m_llm) {
        done(makeError(QStringLiteral("TemplateApplyCoordinator"), int(TemplateApplyError::noLocalModels),
                       errorMessage(TemplateApplyError::noLocalModels)));
        return;
    }
    m_llm->sendMessage(
        m_requester, prompt, modelName, TemplatePrompt::systemText(tmpl), MessageMode::Utility, {},
        [](const ChatUpdate&) {}, done);
}

void TemplateApplyCoordinator::setApplying(bool applying)
{
    if (m_isApplying == applying)
        return;
    m_isApplying = applying;
    Q_EMIT isApplyingChanged();
}

void TemplateApplyCoordinator::setResult(const std::optional<QString>& result)
{
    if (m_result == result)
        return;
    m_result = result;
    Q_EMIT resultChanged();
}

void TemplateApplyCoordinator::setError(const std::optional<QString>& error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}
