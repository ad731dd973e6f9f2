/*
 * Builds the dictation settings pane and keeps its speech model panel and language picker in step
 * with the rest of the program. The constructor creates the widgets for all model states at once;
 * refreshModel then reads the WhisperManager afresh and decides which of them show. The manager's
 * signals and showEvent both lead to refreshModel, so no state is cached here. A language choice
 * goes into UserDefaults, and a reported change of that key comes back through onLanguageChange,
 * which updates the picker and posts a notification.
 */
#include "settings/WhisperModelSelectionView.h"

#include "main_window/ModernLoader.h"
#include "ui/Divider.h"
#include "ui/ElidedLabel.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/SpeechReadiness.h"
#include "dictation/WhisperManager.h"
#include "notifications/NotificationCenter.h"
#include "settings/SettingsStyle.h"
#include "ui/Alerts.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/StackingRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using SettingsStyle::TextStyle;

namespace {

// Gives the icon and the text the same colour and drops border and padding, so the button reads as
// a link but keeps a button's keyboard focus and clicked signal. The accessible name is fixed to
// the text given here; a later setText does not change it.
QPushButton* linkButton(const QString& symbol, const QString& text, const QColor& colour, QWidget* parent)
{
    auto* button = new QPushButton(Icons::symbol(symbol, colour), text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Fonts::system(10));
    button->setAccessibleName(text);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }").arg(colour.name()));
    return button;
}

// A bullet and a caption that wraps. The caption takes all the spare width, and the dot is aligned
// to the top so that it stays beside the first line when the text runs over several.
QWidget* noteRow(const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* dot = new QLabel(row);
    dot->setFixedSize(8, 8);
    // A radius of 4 on an 8 by 8 label makes a full circle. HexArgb keeps the alpha of 0.2 in the
    // colour's name; the default format would drop it and paint solid blue.
    dot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 4px;")
                           .arg(Theme::withAlpha(Theme::named(Theme::Named::Blue, row->palette()), 0.2)
                                    .name(QColor::HexArgb)));
    layout->addWidget(dot, 0, Qt::AlignTop);
    QLabel* label = SettingsStyle::label(text, TextStyle::caption, row, true);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

// Widgets side by side in a widget of their own, to stand as one piece of a row that stacks.
QWidget* group(const QList<QWidget*>& widgets, int spacing, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) {
        // The callers create these widgets under another parent; from here on the holder owns
        // them, and they are shown, hidden and deleted with it.
        widget->setParent(holder);
        layout->addWidget(widget);
    }
    return holder;
}

} // namespace

// Built on the first call and shared from then on, so the returned reference stays valid. The
// order matters: the picker is filled in the same order, so a position in this list is also a
// position in the picker. "Auto" stands last, at index 16.
const QList<WhisperModelSelectionView::Language>& WhisperModelSelectionView::supportedLanguages()
{
    static const QList<Language> languages{
        {QStringLiteral("English"), QStringLiteral("en")},
        {QStringLiteral("Chinese"), QStringLiteral("zh")},
        {QStringLiteral("German"), QStringLiteral("de")},
        {QStringLiteral("Spanish"), QStringLiteral("es")},
        {QStringLiteral("Russian"), QStringLiteral("ru")},
        {QStringLiteral("Korean"), QStringLiteral("ko")},
        {QStringLiteral("French"), QStringLiteral("fr")},
        {QStringLiteral("Japanese"), QStringLiteral("ja")},
        {QStringLiteral("Portuguese"), QStringLiteral("pt")},
        {QStringLiteral("Turkish"), QStringLiteral("tr")},
        {QStringLiteral("Polish"), QStringLiteral("pl")},
        {QStringLiteral("Italian"), QStringLiteral("it")},
        {QStringLiteral("Vietnamese"), QStringLiteral("vi")},
        {QStringLiteral("Dutch"), QStringLiteral("nl")},
        {QStringLiteral("Persian"), QStringLiteral("fa")},
        {QStringLiteral("Arabic"), QStringLiteral("ar")},
        {QStringLiteral("Auto"), QStringLiteral("auto")},
    };
    return languages;
}

// Finds the list position for a stored value that may be either a code or a name. Codes must match
// exactly, names in any case: "de" and "german" both give 2, while "DE" gives -1. A combo box
// given -1 shows no selection, so an unknown value leaves the picker blank instead of naming a
// wrong language.
int WhisperModelSelectionView::languageIndex(const QString& stored)
{
    const QList<Language>& languages = supportedLanguages();
    for (int i = 0; i < languages.size(); ++i) {
        if (languages[i].code == stored || languages[i].name.compare(stored, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// The two options are independent. The title, the card with the model panel and the picker, and
// the connections to the manager and the defaults exist only with showTitle. Without it the member
// pointers to those widgets are never assigned here, which is why the other methods test one of
// them before they touch the widgets.
WhisperModelSelectionView::WhisperModelSelectionView(WhisperManager& whisperManager, UserDefaults& defaults,
                                                     NotificationCenter& notifications, Options options,
                                                     QWidget* parent)
    : QWidget(parent)
    , m_whisper(whisperManager)
    , m_defaults(defaults)
    , m_notifications(notifications)
{
    const QPalette pal = palette();
    const QColor blue = Theme::named(Theme::Named::Blue, pal);
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(16);

    if (options.showTitle) {
        body->addWidget(SettingsStyle::label(tr("Dictation"), TextStyle::title, this));
        auto* card = new SettingsCard(0.1, 12, this);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(16, 16, 16, 16);
        cardLayout->setSpacing(16);

        // How to use it: three steps in a row, one under the other on a narrow pane.
        auto* steps = new StackingRow(12, card);
        auto* badge = SettingsStyle::symbol(QStringLiteral("fn"), 14, blue, card);
        badge->setFixedSize(24, 24);
        badge->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 6px;")
                                 .arg(Theme::withAlpha(blue, 0.1).name(QColor::HexArgb)));
        const QStringList texts{tr("Press hotkey and start speaking"), tr("Speak naturally"),
                                tr("Watch it type")};
        // The first step is led by the "fn" badge, the later ones by an arrow. Only the last one
        // gets a stretch of 1, so it takes the spare width and the steps before it stay close
        // together.
        for (int i = 0; i < texts.size(); ++i) {
            QLabel* step = SettingsStyle::label(texts[i], TextStyle::subheadline, card);
            QFont medium = step->font();
            medium.setWeight(QFont::Medium);
            step->setFont(medium);
            QWidget* lead = i == 0 ? badge
                                   : SettingsStyle::symbol(QStringLiteral("arrow.right"), 12,
                                                           Theme::secondaryText(pal), card);
            steps->addWidget(group({lead, step}, 12, steps), i == texts.size() - 1 ? 1 : 0);
        }
        cardLayout->addWidget(steps);
        QLabel* howTo =
            SettingsStyle::label(tr("Press the hotkey and start speaking. Talvo will detect natural pauses "
                                    "in your speech and transcribe complete phrases in real-time."),
                                 TextStyle::subheadline, card, true);
        howTo->setWordWrap(true);
        cardLayout->addWidget(howTo);

        // The model panel.
        auto* panel = new SettingsCard(0.1, 8, card);
        auto* panelLayout = new QVBoxLayout(panel);
        panelLayout->setContentsMargins(12, 12, 12, 12);
        panelLayout->setSpacing(12);
        auto* header = new QHBoxLayout;
        header->addWidget(SettingsStyle::symbol(QStringLiteral("waveform"), 14, blue, panel));
        QLabel* headerTitle = SettingsStyle::label(tr("Speech to Text Model"), TextStyle::subheadline, panel);
        QFont medium = headerTitle->font();
        medium.setWeight(QFont::Medium);
        headerTitle->setFont(medium);
        header->addWidget(headerTitle);
        header->addStretch(1);
        panelLayout->addLayout(header);

        // Holds everything that depends on the model. refreshModel hides it as a whole when there
        // is no model, and takes its pointer as the sign that the card was built.
        m_modelRow = new QWidget(panel);
        auto* modelLayout = new QVBoxLayout(m_modelRow);
        modelLayout->setContentsMargins(0, 4, 0, 4);
        modelLayout->setSpacing(8);
        // The model's name and its state side by side, or the state under the name on a narrow pane.
        auto* stateRow = new StackingRow(8, m_modelRow);
        stateRow->addWidget(
            SettingsStyle::label(tr("Multilingual Speech to Text"), TextStyle::subheadline, m_modelRow, true),
            1);

        const QColor green = Theme::named(Theme::Named::Green, pal);
        const QColor red = Theme::named(Theme::Named::Red, pal);
        // The first of three widgets that share the place beside the model's name, with
        // m_downloading and m_downloadButton. All three are added to the row, and refreshModel
        // lets at most one of them show.
        m_ready = new SettingsCard(0.1, 6, m_modelRow);
        auto* readyLayout = new QHBoxLayout(m_ready);
        readyLayout->setContentsMargins(8, 4, 8, 4);
        readyLayout->setSpacing(4);
        // The mark and the text start in their good state; refreshModel replaces the picture, the
        // wording and the colour of both when the model is there but cannot be used.
        m_readyMark = SettingsStyle::symbol(QStringLiteral("checkmark.circle.fill"), 12, green, m_ready);
        readyLayout->addWidget(m_readyMark);
        m_readyText = SettingsStyle::colouredLabel(tr("Model Ready"), TextStyle::caption, green, m_ready);
        readyLayout->addWidget(m_readyText);
        readyLayout->addWidget(SettingsStyle::colouredLabel(QStringLiteral("|"), TextStyle::caption,
                                                            Theme::withAlpha(Theme::secondaryText(pal), 0.5),
                                                            m_ready));
        m_removeButton = linkButton(QStringLiteral("trash"), tr("Remove"), red, m_ready);
        connect(m_removeButton, &QPushButton::clicked, this, [this] {
            // Hundreds of megabytes to fetch again: one stray click must not cost that. The size is kept on
            // one line, its number with its unit.
            const QString size = WhisperManager::modelDownloadSize().replace(u' ', QChar::Nbsp);
            // The model is deleted only if the user agrees. Nothing is redrawn here: the panel
            // follows when the manager reports the change through the signals connected below.
            if (Alerts::shared().confirm(this, tr("Remove the speech model?"),
                                         tr("Dictation stops until it is downloaded again (%1).").arg(size),
                                         tr("Remove")))
                m_whisper.deleteModel(QStringLiteral("Small"));
        });
        readyLayout->addWidget(m_removeButton);
        stateRow->addWidget(m_ready, 0, Qt::AlignLeft | Qt::AlignVCenter);

        m_downloading = new QWidget(m_modelRow);
        auto* downloadingLayout = new QVBoxLayout(m_downloading);
        downloadingLayout->setContentsMargins(0, 0, 0, 0);
        downloadingLayout->setSpacing(4);
        auto* downloadingRow = new QHBoxLayout;
        downloadingRow->setSpacing(4);
        m_spinner = new ModernLoader(m_downloading);
        m_spinner->setFixedSize(16, 16);
        downloadingRow->addWidget(m_spinner);
        downloadingRow->addWidget(
            SettingsStyle::label(tr("Downloading Model..."), TextStyle::caption, m_downloading, true));
        downloadingLayout->addLayout(downloadingRow);
        downloadingLayout->setAlignment(downloadingRow, Qt::AlignRight);
        m_progress = new QProgressBar(m_downloading);
        // The bar counts in thousandths, so a progress of 0.375 is the value 375. That gives more
        // steps than the bar's 200 pixels, so it moves smoothly.
        m_progress->setRange(0, 1000);
        m_progress->setTextVisible(false);
        m_progress->setFixedSize(200, 4);
        m_progress->setAccessibleName(tr("Speech model download progress"));
        downloadingLayout->addWidget(m_progress, 0, Qt::AlignRight);
        // Starts empty. refreshModel fills it and copies the same text into the bar's accessible
        // description, since the bar draws no text of its own.
        m_percent = SettingsStyle::label(QString(), TextStyle::caption, m_downloading, true);
        downloadingLayout->addWidget(m_percent, 0, Qt::AlignRight);
        stateRow->addWidget(m_downloading, 0, Qt::AlignLeft | Qt::AlignVCenter);

        m_downloadButton =
            linkButton(QStringLiteral("arrow.down.circle.fill"), tr("Download Model"), blue, m_modelRow);
        // The size is said before anyone starts a download of that length.
        m_downloadButton->setText(
            tr("Download Model (%1)").arg(WhisperManager::approximateModelDownloadSize()));
        // The accessible name stays the short "Download Model" set by linkButton, so the size is
        // given to screen readers as the description.
        m_downloadButton->setAccessibleDescription(m_downloadButton->text());
        connect(m_downloadButton, &QPushButton::clicked, this, [this] { m_whisper.downloadModel(); });
        stateRow->addWidget(m_downloadButton, 0, Qt::AlignLeft | Qt::AlignVCenter);
        modelLayout->addWidget(stateRow);
        // Why a downloaded model cannot be used yet, and what to do about it.
        m_readiness = SettingsStyle::colouredLabel(QString(), TextStyle::caption,
                                                   Theme::named(Theme::Named::Orange, pal), m_modelRow);
        m_readiness->setWordWrap(true);
        // Lets the user copy the message, for example to search for it or pass it on.
        m_readiness->setTextInteractionFlags(Qt::TextSelectableByMouse);
        modelLayout->addWidget(m_readiness);
        // At most two lines; a longer message ends in "…" and is whole in the tooltip.
        m_error = new ElidedLabel(QString(), m_modelRow);
        m_error->setFont(SettingsStyle::font(TextStyle::caption));
        SettingsStyle::setTextColour(m_error, red);
        m_error->setMaximumLines(2);
        modelLayout->addWidget(m_error);
        panelLayout->addWidget(m_modelRow);
        cardLayout->addWidget(panel);

        auto* notes = new QVBoxLayout;
        notes->setSpacing(8);
        notes->addWidget(noteRow(tr("Real-time transcription with smart pause detection"), card));
        notes->addWidget(noteRow(tr("Quick feedback with progressive accuracy improvement"), card));
        cardLayout->addLayout(notes);
        cardLayout->addWidget(Divider::horizontal(card));

        // The recognition language; the picker goes under its title on a narrow pane.
        auto* languageRow = new StackingRow(8, card);
        languageRow->addWidget(
            group({SettingsStyle::symbol(QStringLiteral("globe"), 12, blue, card),
                   SettingsStyle::label(tr("Recognition Language"), TextStyle::subheadline, card, true)},
                  8, languageRow),
            1);
        m_languagePicker = new QComboBox(card);
        m_languagePicker->setFixedWidth(150);
        m_languagePicker->setAccessibleName(tr("Language"));
        // Each entry carries its code as item data. The name is what the user sees, the code is
        // what gets stored.
        for (const Language& language : supportedLanguages())
            m_languagePicker->addItem(language.name, language.code);
        m_languagePicker->setCurrentIndex(languageIndex(m_defaults.get(DefaultsKeys::selectedLanguage)));
        // The activated signal comes only from a choice by the user, not from setCurrentIndex.
        // That keeps the line above and onLanguageChange from writing the setting back; with
        // currentIndexChanged, a blank selection would store an empty code.
        connect(m_languagePicker, &QComboBox::activated, this, [this](int index) {
            m_defaults.set(DefaultsKeys::selectedLanguage, m_languagePicker->itemData(index).toString());
        });
        languageRow->addWidget(m_languagePicker, 0, Qt::AlignLeft | Qt::AlignVCenter);
        cardLayout->addWidget(languageRow);
        QLabel* languageNote = SettingsStyle::label(tr("Select the primary language you'll be speaking in"),
                                                    TextStyle::caption, card, true);
        languageNote->setWordWrap(true);
        cardLayout->addWidget(languageNote);

        auto* hint = new StackingRow(8, card);
        hint->setContentsMargins(0, 4, 0, 0);
        hint->addWidget(group(
            {SettingsStyle::symbol(QStringLiteral("keyboard"), 12, blue, card),
             SettingsStyle::label(tr("Need a different shortcut?"), TextStyle::subheadline, card, true)},
            8, hint));
        hint->addWidget(
            SettingsStyle::colouredLabel(tr("Customize in Hotkeys"), TextStyle::subheadline, blue, card), 1);
        cardLayout->addWidget(hint);
        body->addWidget(card);

        // Four signals lead to the same full refresh. It reads every value again, so the order in
        // which the manager sends them does not matter.
        connect(&m_whisper, &WhisperManager::availableModelsChanged, this,
                &WhisperModelSelectionView::refreshModel);
        connect(&m_whisper, &WhisperManager::isDownloadingChanged, this,
                &WhisperModelSelectionView::refreshModel);
        connect(&m_whisper, &WhisperManager::downloadProgressChanged, this,
                &WhisperModelSelectionView::refreshModel);
        connect(&m_whisper, &WhisperManager::errorMessageChanged, this,
                &WhisperModelSelectionView::refreshModel);
        // The signal covers every key, so the others are filtered out here. The value is read
        // again from the defaults, because the signal brings only the key.
        connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
            if (key == DefaultsKeys::selectedLanguage.key)
                onLanguageChange(m_defaults.get(DefaultsKeys::selectedLanguage));
        });
        // The widgets above are created without regard to the state, so this first pass hides
        // those that do not apply.
        refreshModel();
    }

    if (options.showDescription) {
        QLabel* description = SettingsStyle::label(
            tr("Talvo automatically selects the best model for your needs. Quick feedback with real-time "
               "transcription and improved accuracy with longer pauses."),
            TextStyle::caption, this, true);
        description->setWordWrap(true);
        description->setContentsMargins(8, 0, 8, 0);
        body->addWidget(description);
    }
    // Takes the height left over, so the content stays at the top of a tall pane.
    body->addStretch(1);
}

// Looks at the first model in the manager's list only. The order of the tests decides: an
// available model counts as ready even while a download is running, and downloading is reported
// only for a model that is not available yet.
WhisperModelSelectionView::ModelState WhisperModelSelectionView::modelState() const
{
    const QList<WhisperModelInfo> models = m_whisper.availableModels();
    if (models.isEmpty())
        return ModelState::noModel;
    if (models.first().isAvailable)
        return ModelState::ready;
    if (m_whisper.isDownloading())
        return ModelState::downloading;
    return ModelState::notDownloaded;
}

// Brings the whole panel in line with the manager. It can run at any time and any number of times,
// since it works from current values and sets both sides of each choice, shown and hidden.
void WhisperModelSelectionView::refreshModel()
{
    if (!m_modelRow)
        return;
    const ModelState state = modelState();
    m_modelRow->setVisible(state != ModelState::noModel);
    m_ready->setVisible(state == ModelState::ready);
    m_downloading->setVisible(state == ModelState::downloading);
    m_downloadButton->setVisible(state == ModelState::notDownloaded);
    const double progress = m_whisper.downloadProgress();
    // Keeps the figure between 0 and 1, so 1.2 fills the bar and stops there. NaN has to be caught
    // first: std::clamp would let it through, and converting it to int is undefined.
    const double shown = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    const qint64 total = m_whisper.downloadTotalBytes();
    // Without an announced length there is no fraction to show: the bar only says that bytes arrive.
    if (total > 0 || !m_whisper.isDownloading()) {
        // The range is set again each time because the other branch may have changed it. The value
        // is cut, not rounded: 0.4567 becomes 456.
        m_progress->setRange(0, 1000);
        m_progress->setValue(int(shown * 1000));
    } else {
        // A range from 0 to 0 is how QProgressBar is told to show a busy indicator in place of a
        // fraction.
        m_progress->setRange(0, 0);
    }
    m_percent->setText(WhisperManager::downloadProgressText(m_whisper.downloadedBytes(), total));
    m_progress->setAccessibleDescription(m_percent->text());
    // Readiness is asked about only when the model is there. In the other states the problem is
    // none, which keeps the orange explanation hidden while the user still has to download.
    const SpeechReadiness::Problem problem =
        state == ModelState::ready ? SpeechReadiness::current(m_whisper) : SpeechReadiness::Problem::none;
    const bool usable = problem == SpeechReadiness::Problem::none;
    const QColor colour = Theme::named(usable ? Theme::Named::Green : Theme::Named::Orange, palette());
    m_readyMark->setPixmap(Icons::pixmap(usable ? QStringLiteral("checkmark.circle.fill")
                                                : QStringLiteral("exclamationmark.triangle.fill"),
                                         QSize(12, 12), colour, devicePixelRatioF()));
    m_readyText->setText(usable ? tr("Model Ready") : tr("Not Ready"));
    // The label's colour is a style sheet (a palette colour is not drawn over it).
    SettingsStyle::setTextColour(m_readyText, colour);
    m_readiness->setText(usable ? QString() : SpeechReadiness::text(problem));
    m_readiness->setVisible(!usable);
    // The error does not depend on the state, so a failed download can show its message beside the
    // download button. It sits inside m_modelRow, though, and is hidden with it when there is no
    // model.
    const QString error = m_whisper.errorMessage();
    m_error->setFullText(error);
    m_error->setVisible(!error.isEmpty());
}

// None of the connected signals is about readiness, so it may have changed while the page was
// hidden. Refreshing on each show picks that up.
void WhisperModelSelectionView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshModel();
}

// The mark's text, followed by the reason if there is one, as in "Not Ready: " and the
// explanation. Empty when the card was not built or the model is not in the ready state.
// isVisibleTo asks whether the widget would show if this view did, so the answer is right even
// while the view itself is hidden.
QString WhisperModelSelectionView::readinessText() const
{
    if (!m_readyText || !m_ready->isVisibleTo(this))
        return QString();
    return m_readiness->text().isEmpty() ? m_readyText->text()
                                         : m_readyText->text() + QStringLiteral(": ") + m_readiness->text();
}

// Follows a change of the stored language, whether it came from this picker or from elsewhere.
// After a choice in this picker the index is already right, and setting it again does nothing.
void WhisperModelSelectionView::onLanguageChange(const QString& code)
{
    if (m_languagePicker)
        m_languagePicker->setCurrentIndex(languageIndex(code));
    // Posted with the code as it was stored, even if it is not in the list and the picker has gone
    // blank.
    m_notifications.post(QStringLiteral("SelectedLanguageChanged"), {{QStringLiteral("language"), code}});
}
