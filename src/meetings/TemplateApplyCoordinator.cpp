/*
 * Runs a template request from prompt to outcome: applyTemplate builds the prompt, picks a model,
 * if need be from an asynchronous listing, and run sends it to the chat service. Both the errors
 * and the answers end in finish, which stores one of result or error and then emits finished. Each
 * request carries the value m_generation had when it began; run and finish drop a request whose
 * number is no longer current. The chat service is not owned here and has to outlive this object,
 * whose destructor may still call it.
 */
#include "meetings/TemplateApplyCoordinator.h"

#include "chat/LocalLLMChatService.h"
#include "log/Log.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QUuid>

TALVO_LOGGING_CATEGORY(lcTemplateApplyCoordinator, "TemplateApplyCoordinator")

QString TemplateApplyCoordinator::errorMessage(TemplateApplyError error)
{
    // There is no default case; a value outside the enum falls through to the empty string.
    switch (error) {
    case TemplateApplyError::noLocalModels:
        return tr("Local models are not available");
    case TemplateApplyError::noModelInstalled:
        return tr("No local model is installed. Download one under Downloaded Models in the settings, or "
                  "choose a default model, then apply the template again.");
    }
    return {};
}

// The random part of m_requester gives each coordinator its own id. sendMessage and
// cancelCurrentTask receive the same one, so it must not change during the object's life.
TemplateApplyCoordinator::TemplateApplyCoordinator(LocalLLMChatService* llmService,
                                                   InstalledModels installedModels, QObject* parent)
    : QObject(parent)
    , m_llm(llmService)
    , m_installedModels(std::move(installedModels))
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
    // Raising the number first makes the callbacks of earlier requests stale: if request 1 still
    // runs when request 2 starts, its answer arrives with 1 against 2 and is ignored.
    const quint64 generation = ++m_generation;
    // The old outcome is cleared before the new run, so an answer equal to the previous one still
    // emits resultChanged when it comes.
    setResult(std::nullopt);
    setError(std::nullopt);
    setApplying(true);
    const QString prompt = TemplatePrompt::build(tmpl, content, transcript);
    Log::userContent(lcTemplateApplyCoordinator(),
                     QStringLiteral("Applying template with prompt: ") + prompt);
    // Goes through finish, so a superseded request fails silently too. Without a chat service it
    // runs at once, and finished is emitted before applyTemplate returns; connect to the signals
    // beforehand.
    const auto fail = [this, generation](TemplateApplyError error) {
        finish(generation,
               makeError(QStringLiteral("TemplateApplyCoordinator"), int(error), errorMessage(error)));
    };
    if (!m_llm)
        return fail(TemplateApplyError::noLocalModels);
    const QString systemText = TemplatePrompt::systemText(tmpl);
    if (!modelName.isEmpty())
        return run(generation, prompt, systemText, modelName);
    if (!m_installedModels)
        return fail(TemplateApplyError::noModelInstalled);
    // As a child of this object the watcher is destroyed with it, so its callback cannot run on a
    // coordinator that is gone.
    auto* listing = new QFutureWatcher<Result<QStringList>>(this);
    connect(listing, &QFutureWatcherBase::finished, this, [=, this] {
        listing->deleteLater();
        const QFuture<Result<QStringList>> listed = listing->future();
        // Checked before result() is called, which needs a result to be there.
        if (listed.isCanceled() || listed.resultCount() == 0)
            return fail(TemplateApplyError::noLocalModels);
        const Result<QStringList> models = listed.result();
        // A listing that failed passes on its own error, unlike a cancelled one, which becomes
        // noLocalModels.
        if (!models)
            return finish(generation, std::unexpected(models.error()));
        // The listing's header word "NAME" comes first; it names no model.
        for (const QString& model : *models)
            if (!model.isEmpty() && model != QLatin1String("NAME"))
                return run(generation, prompt, systemText, model);
        fail(TemplateApplyError::noModelInstalled);
    });
    // Set after the connect, so that the finished signal of a future that is already done is not
    // missed.
    listing->setFuture(m_installedModels());
}

void TemplateApplyCoordinator::run(quint64 generation, const QString& prompt, const QString& systemText,
                                   const QString& modelName)
{
    // A newer request has taken over while the models were listed.
    if (generation != m_generation)
        return;
    // The answer can come after the coordinator was destroyed. The callback belongs to no QObject
    // that would disconnect it, so it checks this pointer before it touches a member.
    QPointer<TemplateApplyCoordinator> self(this);
    m_llm->sendMessage(
        m_requester, prompt, modelName, systemText, MessageMode::Utility, {}, [](const ChatUpdate&) {},
        [self, generation, modelName](const Result<QString>& answer) {
            if (!self)
                return;
            // The chat's sentence names its model menu; a note's page has none, its model is the default
            // one of the settings.
            if (!answer && answer.error().domain == LocalLLMChatService::errorDomain &&
                answer.error().code == LocalLLMChatService::ModelNotInstalled) {
                self->finish(generation,
                             makeError(LocalLLMChatService::errorDomain,
                                       LocalLLMChatService::ModelNotInstalled,
                                       tr("%1 is not installed. Choose another default model in Settings > "
                                          "LLM Settings, or download it there.")
                                           .arg(modelName)));
                return;
            }
            self->finish(generation, answer);
        });
}

void TemplateApplyCoordinator::finish(quint64 generation, const Result<QString>& answer)
{
    // Only the newest request speaks; an older one it replaced ends silently.
    if (generation != m_generation)
        return;
    // An answer of nothing but white space counts as an error; any other is stored untrimmed, just
    // as the model gave it.
    if (answer && !answer->trimmed().isEmpty()) {
        setResult(*answer);
    } else {
        const QString message =
            answer ? tr("The model gave an empty answer. Please try again.") : answer.error().message;
        Log::warning(lcTemplateApplyCoordinator(), QStringLiteral("Error applying template: ") + message);
        setError(message);
    }
    // The outcome is stored before the two signals, so slots of isApplyingChanged and finished can
    // already read result() or error().
    setApplying(false);
    Q_EMIT finished();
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
