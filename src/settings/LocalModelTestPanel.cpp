/*
 * Builds the prompt field, the Run and Stop buttons and the response box, and drives one model run
 * at a time through the service. The Run kept in m_run is the whole running state: updateControls
 * derives the buttons from it, so it has to be called after a change to m_run, m_model or
 * m_enabled. Answers reach the box through setResponse. A generation counter ties the service's
 * callbacks to the run that started them, so stopInference can cut off a run whose callbacks are
 * still on their way.
 */
#include "settings/LocalModelTestPanel.h"

#include "settings/SettingsStyle.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using SettingsStyle::TextStyle;

namespace {

QPushButton* filledButton(const QString& symbol, const QString& text, Theme::Named colour, QWidget* parent)
{
    auto* button = new QPushButton(Icons::symbol(symbol, Qt::white), text, parent);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    // The disabled fill is the same colour at half opacity. It is written as #AARRGGBB, because
    // the plain name() form drops the alpha and a disabled button would look like an enabled one.
    const QColor fill = Theme::named(colour, parent->palette());
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: %1; border: none; "
                                         "border-radius: 8px; padding: 8px; }"
                                         "QPushButton:disabled { background-color: %2; }")
                              .arg(fill.name(), Theme::withAlpha(fill, 0.5).name(QColor::HexArgb)));
    return button;
}

} // namespace

LocalModelTestPanel::LocalModelTestPanel(LocalModelService& service, QWidget* parent)
    : QWidget(parent)
    , m_service(service)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(SettingsStyle::headerRow(QStringLiteral("text.bubble.fill"), Theme::Named::Green,
                                               tr("Test Model"), this));

    auto* body = new QVBoxLayout;
    body->setSpacing(8);
    body->addWidget(SettingsStyle::label(tr("Enter a prompt to test the selected model:"), TextStyle::caption,
                                         this, true));
    m_prompt = new QLineEdit(tr("Tell me a short joke"), this);
    m_prompt->setPlaceholderText(tr("Enter your prompt"));
    m_prompt->setAccessibleName(tr("Test prompt"));
    connect(m_prompt, &QLineEdit::textChanged, this, &LocalModelTestPanel::updateControls);
    body->addWidget(m_prompt);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_runButton = filledButton(QStringLiteral("play.fill"), tr("Run Inference"), Theme::Named::Green, this);
    connect(m_runButton, &QPushButton::clicked, this, &LocalModelTestPanel::runInference);
    buttons->addWidget(m_runButton, 1);
    m_stopButton = filledButton(QStringLiteral("stop.fill"), tr("Stop"), Theme::Named::Red, this);
    m_stopButton->setFixedWidth(100);
    connect(m_stopButton, &QPushButton::clicked, this, &LocalModelTestPanel::stopInference);
    buttons->addWidget(m_stopButton);
    body->addLayout(buttons);

    m_responseBlock = new QWidget(this);
    auto* responseLayout = new QVBoxLayout(m_responseBlock);
    responseLayout->setContentsMargins(0, 8, 0, 0);
    responseLayout->setSpacing(4);
    responseLayout->addWidget(
        SettingsStyle::label(tr("Response:"), TextStyle::caption, m_responseBlock, true));
    m_responseView = new QPlainTextEdit(m_responseBlock);
    m_responseView->setReadOnly(true);
    m_responseView->setFont(Fonts::monospaced(11));
    m_responseView->setFixedHeight(150);
    m_responseView->setAccessibleName(tr("Response"));
    responseLayout->addWidget(m_responseView);
    body->addWidget(m_responseBlock);
    layout->addLayout(body);
    // With no run and no response yet, this first pass hides Stop and the response block.
    updateControls();
}

LocalModelTestPanel::~LocalModelTestPanel()
{
    // The callbacks hold this panel's pointer; stop() silences them before the panel is gone.
    if (m_run)
        m_run->stop();
}

void LocalModelTestPanel::setModel(const QString& model)
{
    m_model = model;
    updateControls();
}

void LocalModelTestPanel::setLocalModelsEnabled(bool enabled)
{
    // Switching off does not end a run under way; Stop stays visible for it.
    m_enabled = enabled;
    updateControls();
}

void LocalModelTestPanel::runInference()
{
    // An empty prompt does nothing; a prompt of spaces is still a prompt.
    if (m_model.isEmpty() || m_prompt->text().isEmpty() || m_run)
        return;
    setResponse(tr("Running inference..."));
    // Only the current run may write: a stopped one's late output and end are ignored.
    const quint64 generation = ++m_generation;
    // The service has to answer after this call has returned: a done callback running inside it
    // would reset an m_run that is still null, and the assignment would then leave the panel shown
    // as running.
    m_run = m_service.runPrompt(
        m_model, m_prompt->text(), temperature, maxTokens, this,
        [this, generation](const QString& text) {
            if (generation == m_generation)
                setResponse(text);
        },
        [this, generation] {
            if (generation != m_generation)
                return;
            // The Run is destroyed while its own callback executes, so an implementation must bear
            // that. updateControls needs the null pointer to offer Run again.
            m_run.reset();
            updateControls();
        });
    updateControls();
}

void LocalModelTestPanel::stopInference()
{
    // Raised before stop(), so output sent during that call is already stale. Example: the first
    // run captured 1, this makes the counter 2, its late callbacks compare 1 with 2 and are
    // dropped, and the next run captures 3.
    ++m_generation;
    if (m_run) {
        m_run->stop();
        m_run.reset();
    }
    // Partial output stays, with the note below it. Stopped before any output, the box keeps the
    // "Running inference..." text above the note.
    setResponse(m_response + QStringLiteral("\n\n") + tr("[Inference stopped by user]"));
    updateControls();
}

void LocalModelTestPanel::setResponse(const QString& text)
{
    m_response = text;
    m_responseView->setPlainText(text);
    m_responseBlock->setVisible(!text.isEmpty());
}

void LocalModelTestPanel::updateControls()
{
    const bool running = m_run != nullptr;
    m_runButton->setText(running ? tr("Running...") : tr("Run Inference"));
    m_runButton->setEnabled(!running && !m_model.isEmpty() && m_enabled);
    m_stopButton->setVisible(running);
    m_responseBlock->setVisible(!m_response.isEmpty());
}
