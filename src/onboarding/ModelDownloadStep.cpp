/*
 * Shows the state of the speech model and offers its download, with a Continue button beneath. The
 * page holds no model state: changes in the WhisperManager's model list, download flag or error
 * run refresh(), which works out every visible part again from the manager. Progress signals take
 * a shorter way and rewrite one label. Clicks go out the other way, to the manager for a download
 * and through continueRequested() for moving on. Resizing only adjusts the margins.
 */
#include "onboarding/ModelDownloadStep.h"

#include "dictation/SpeechReadiness.h"
#include "dictation/WhisperManager.h"
#include "onboarding/OnboardingWidgets.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using OnboardingText::Style;

namespace {

constexpr int kRoomyMargin = 40;
constexpr int kCompactMargin = 12;

} // namespace

ModelDownloadStep::ModelDownloadStep(WhisperManager& whisper, int totalSteps, QWidget* parent)
    : QWidget(parent)
    , m_whisper(whisper)
{
    setObjectName(QStringLiteral("modelDownloadStep"));
    // The texts and the model's card scroll where the page is too low for them; Continue stays in sight.
    auto* outer = new QVBoxLayout(this);
    m_outer = outer;
    outer->setSpacing(20);
    outer->setContentsMargins(0, 0, 0, kRoomyMargin);
    auto* body = new QWidget;
    m_body = body;
    auto* page = new QVBoxLayout(body);
    // The labels are created with the page as their parent; adding them to this layout moves them
    // into the scrolled body.
    page->setSpacing(20);
    page->setContentsMargins(12, kRoomyMargin, 12, 0);

    auto* counter =
        OnboardingText::label(tr("Step %1 of %2").arg(step).arg(totalSteps), Style::headline, this);
    counter->setObjectName(QStringLiteral("stepCounter"));
    QPalette gray = counter->palette();
    gray.setColor(QPalette::WindowText, Theme::named(Theme::Named::Gray, gray));
    counter->setPalette(gray);
    page->addWidget(counter);
    page->addWidget(OnboardingText::label(tr("Download Speech-to-Text Model"), Style::title, this));
    auto* privacy = OnboardingText::label(
        tr("With the speech model on your computer, all audio processing is done locally on your device. "
           "Your recordings are not sent to any servers or used for training."),
        Style::body, this);
    privacy->setMaximumWidth(QWIDGETSIZE_MAX);
    page->addWidget(privacy);

    m_loading = OnboardingText::label(tr("Loading model information..."), Style::body, this);
    m_loading->setObjectName(QStringLiteral("loadingText"));
    page->addWidget(m_loading);

    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("modelCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    // The selector matches the object name set above, so the widgets inside the card do not take
    // on its background. HexArgb keeps the 0.1 opacity, which the default colour name would drop.
    m_card->setStyleSheet(
        QStringLiteral("#modelCard { background: %1; border-radius: 12px; }")
            .arg(Theme::withAlpha(Theme::secondaryText(palette()), 0.1).name(QColor::HexArgb)));
    auto* card = new QVBoxLayout(m_card);
    card->setSpacing(10);
    card->setContentsMargins(12, 12, 12, 12);
    auto* heading = new QHBoxLayout;
    auto* globe = new QLabel(m_card);
    globe->setPixmap(Icons::pixmap(QStringLiteral("globe"), QSize(18, 18),
                                   Theme::named(Theme::Named::Blue, palette()), devicePixelRatioF()));
    heading->addWidget(globe);
    auto* name = new QLabel(tr("Multilingual Mode"), m_card);
    name->setFont(Fonts::system(12, QFont::DemiBold));
    heading->addWidget(name, 1);
    card->addLayout(heading);
    m_description = new QLabel(m_card);
    // The description comes from the model list, so it is shown as it stands, without reading
    // markup in it.
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    QPalette secondary = m_description->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondaryText(secondary));
    m_description->setPalette(secondary);
    card->addWidget(m_description);

    m_ready = new QWidget(m_card);
    auto* ready = new QHBoxLayout(m_ready);
    ready->setContentsMargins(0, 8, 0, 0);
    m_readyMark = new QLabel(m_ready);
    ready->addWidget(m_readyMark);
    m_readyText = new QLabel(m_ready);
    m_readyText->setObjectName(QStringLiteral("modelReady"));
    ready->addWidget(m_readyText, 1);
    card->addWidget(m_ready);

    m_download = new QPushButton(Icons::symbol(QStringLiteral("arrow.down.circle")), QString(), m_card);
    m_download->setObjectName(QStringLiteral("downloadButton"));
    card->addWidget(m_download, 0, Qt::AlignLeft);
    connect(m_download, &QPushButton::clicked, &m_whisper, &WhisperManager::downloadModel);

    m_downloadText = OnboardingText::label({}, Style::caption, m_card);
    m_downloadText->setObjectName(QStringLiteral("downloadText"));
    m_downloadText->setAlignment(Qt::AlignLeft);
    m_downloadText->setMaximumWidth(QWIDGETSIZE_MAX);
    card->addWidget(m_downloadText);

    m_failure = OnboardingText::label({}, Style::warning, m_card);
    m_failure->setObjectName(QStringLiteral("downloadFailure"));
    m_failure->setAlignment(Qt::AlignLeft);
    m_failure->setMaximumWidth(QWIDGETSIZE_MAX);
    card->addWidget(m_failure);
    // Maximum keeps the card from growing taller than its content when the page has height to
    // spare.
    m_card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    page->addWidget(m_card);
    outer->addWidget(new StepScrollArea(body, this));

    auto* bottom = new QVBoxLayout;
    m_bottom = bottom;
    bottom->setSpacing(8);
    bottom->setContentsMargins(12, 12, 12, 0);
    m_continue = new QPushButton(tr("Continue"), this);
    m_continue->setObjectName(QStringLiteral("continueButton"));
    m_continue->setAccessibleName(tr("Continue"));
    m_continue->setDefault(true);
    connect(m_continue, &QPushButton::clicked, this, &ModelDownloadStep::continueRequested);
    bottom->addWidget(m_continue, 0, Qt::AlignHCenter);
    m_hint = OnboardingText::label(tr("Please download the model to continue"), Style::caption, this);
    m_hint->setObjectName(QStringLiteral("continueHint"));
    bottom->addWidget(m_hint);
    outer->addLayout(bottom);
    outer->addStretch(1);

    connect(&m_whisper, &WhisperManager::availableModelsChanged, this, &ModelDownloadStep::refresh);
    connect(&m_whisper, &WhisperManager::isDownloadingChanged, this, &ModelDownloadStep::refresh);
    connect(&m_whisper, &WhisperManager::errorMessageChanged, this, &ModelDownloadStep::refresh);
    // Progress comes with every piece of a download of hundreds of megabytes: it changes only its own line.
    connect(&m_whisper, &WhisperManager::downloadProgressChanged, this,
            [this] { m_downloadText->setText(downloadText()); });
    // The signals report only changes, so the state at construction has to be read once here.
    refresh();
}

void ModelDownloadStep::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitMargins();
}

void ModelDownloadStep::fitMargins()
{
    QLayout* page = m_body->layout();
    // What the page needs with the generous margins: the texts and the card across the page's width (the
    // scrolling box spans it), then Continue.
    const int texts = page->totalHeightForWidth(width()) - page->contentsMargins().top() + kRoomyMargin;
    const int needed = texts + m_outer->spacing() + m_bottom->sizeHint().height() + kRoomyMargin;
    const int margin = needed > height() ? kCompactMargin : kRoomyMargin;
    // Setting margins makes the layout work again, so each is touched only when it differs.
    if (page->contentsMargins().top() != margin)
        page->setContentsMargins(12, margin, 12, 0);
    if (m_outer->contentsMargins().bottom() != margin)
        m_outer->setContentsMargins(0, 0, 0, margin);
}

bool ModelDownloadStep::canContinue(const QList<WhisperModelInfo>& models, bool isDownloading)
{
    // Only the first entry counts, and the empty check must come before first(). A running
    // download is enough by itself, even with an empty list.
    return (!models.isEmpty() && models.first().isAvailable) || isDownloading;
}

bool ModelDownloadStep::canContinue() const
{
    return canContinue(m_whisper.availableModels(), m_whisper.isDownloading());
}

QString ModelDownloadStep::downloadText() const
{
    if (m_whisper.isDownloading())
        return tr("Downloading: %1").arg(m_whisper.downloadProgressText());
    return tr("Download size: %1").arg(WhisperManager::modelDownloadSize());
}

bool ModelDownloadStep::isDamaged() const
{
    const QList<WhisperModelInfo> models = m_whisper.availableModels();
    // A missing model is not a damaged one: the file is looked at only when the manager lists it
    // as available.
    return !models.isEmpty() && models.first().isAvailable &&
           !SpeechReadiness::isSpeechModel(m_whisper.modelsDirectory() + u'/' + models.first().fileName);
}

// Can run at any time and in any state, since it sets each part afresh. With no models only the
// loading text replaces the card. A missing model shows the button and its size, a running
// download the progress without the button, and a good model the ready row alone.
void ModelDownloadStep::refresh()
{
    const QList<WhisperModelInfo> models = m_whisper.availableModels();
    const bool downloading = m_whisper.isDownloading();
    m_loading->setVisible(models.isEmpty());
    m_card->setVisible(!models.isEmpty());
    const bool available = !models.isEmpty() && models.first().isAvailable;
    // A file that is there but is no speech model is not called ready: it is offered again instead.
    const bool damaged = isDamaged();
    if (!models.isEmpty())
        m_description->setText(models.first().description);
    const QColor colour = Theme::named(damaged ? Theme::Named::Orange : Theme::Named::Green, palette());
    m_readyMark->setPixmap(Icons::pixmap(damaged ? QStringLiteral("exclamationmark.triangle.fill")
                                                 : QStringLiteral("checkmark.circle.fill"),
                                         QSize(16, 16), colour, devicePixelRatioF()));
    m_readyText->setText(damaged ? tr("Not Ready") : tr("Model Ready"));
    QPalette readyPalette = m_readyText->palette();
    readyPalette.setColor(QPalette::WindowText, colour);
    m_readyText->setPalette(readyPalette);
    // A damaged file keeps its "Not Ready" row until its replacement starts to download; then the
    // progress line speaks for it.
    m_ready->setVisible(available && !(damaged && downloading));
    const QString download = damaged ? tr("Download Again") : tr("Download Model");
    m_download->setText(download);
    m_download->setAccessibleName(download);
    m_download->setVisible((!available || damaged) && !downloading);
    m_downloadText->setText(downloadText());
    m_downloadText->setVisible(!available || damaged);
    // The person learns why the model is still missing or cannot be used; the button above tries again.
    const QString error = m_whisper.errorMessage();
    // An error left from an earlier try stays hidden during a new download and once a good model
    // is there. When a damaged file and a failed download meet, the failure's text wins.
    const bool failed = (!available || damaged) && !downloading && !error.isEmpty();
    const bool replaceable = damaged && !downloading;
    m_failure->setText(failed        ? tr("The download failed: %1").arg(error)
                       : replaceable ? tr("The speech model file is damaged or is not a speech model. Select "
                                          "\"Download Again\" to replace it.")
                                     : QString());
    m_failure->setVisible(failed || replaceable);
    // A damaged file still counts as on disk here, so Continue can be pressed while "Download
    // Again" is offered.
    const bool canGoOn = canContinue(models, downloading);
    m_continue->setEnabled(canGoOn);
    m_hint->setVisible(!canGoOn);
    // The keyboard is on the button the person presses next: the download while it is offered, Continue once
    // it can be pressed (the button just pressed goes as the download starts, and a finished download moves
    // the buttons). A place the person chose outside the page stays theirs.
    QWidget* next = canGoOn ? m_continue : (m_download->isVisibleTo(this) ? m_download : nullptr);
    const QWidget* focused = window()->focusWidget();
    // isAncestorOf() is false for the page itself, hence the separate comparison. A focused widget
    // that is no longer visible, such as a download button just hidden above, also leaves the
    // keyboard free to move.
    const bool keyboardHere = !focused || focused == this || isAncestorOf(focused) || !focused->isVisible();
    // A page that is not on screen must not pull the keyboard away from the one that is.
    if (next && isVisible() && keyboardHere && !next->hasFocus())
        giveKeyboardTo(next);
}
