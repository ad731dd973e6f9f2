/*
 * Builds the settings page for language models on this computer and keeps it in step with two
 * sources, the stored defaults and the model service. A click writes a default or asks the service
 * for work. Their change signals and the service's answers then lead back to the rebuild and
 * refresh methods, which read the current state again and redraw the widgets. What the page itself
 * remembers is small: ticked boxes, the selected model, deletions and downloads under way, and the
 * last errors. Downloads run one after another, each started from the answer to the one before.
 */
#include "settings/LLMSettingsView.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "settings/LocalModelTestPanel.h"
#include "settings/SettingsStyle.h"
#include "settings/ToggleRow.h"
#include "ui/Divider.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/PaletteFollower.h"
#include "ui/PlainText.h"
#include "ui/WrappingCheckBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

using SettingsStyle::TextStyle;

TALVO_LOGGING_CATEGORY(lcLLMSettings, "LLMSettingsView")

namespace {

// An entry equal to this word is a column heading that came in with the names, not a model. The
// match is exact and case-sensitive.
const QString kHeaderWord = QStringLiteral("NAME");

// Hands the new switch back through the reference argument and returns the row that owns it. The
// visible title is a separate label, so the switch needs the same text as its accessible name, or
// a screen reader would have nothing to read for it.
QWidget* switchRow(ToggleSwitch*& toggle, const QString& title, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    toggle = new ToggleSwitch(row);
    toggle->setAccessibleName(title);
    layout->addWidget(toggle);
    layout->addWidget(SettingsStyle::label(title, TextStyle::body, row));
    layout->addStretch(1);
    return row;
}

// Returns the label it was given, so that a label can be made, set to wrap and added to a layout
// in one expression.
QLabel* wrapped(QLabel* label)
{
    label->setWordWrap(true);
    return label;
}

// The row of downloaded models: a model past the right edge is reached with the wheel as well as with a
// scroll bar, which shows only while the row is wider than the page and adds its own height below the chips.
class ChipStrip : public QScrollArea
{
public:
    // Height without the scroll bar. The delete buttons are 28 high and the chip layout adds 4
    // above and 4 below, 36 in all, which fits in 40; a taller button or margin needs a larger
    // value here.
    static constexpr int rowHeight = 40;

    explicit ChipStrip(QWidget* parent)
        : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The inner widget is stretched to the full width of the view when the chips are narrower,
        // and the stretch at the end of the chip layout takes up the spare room.
        setWidgetResizable(true);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Without this flag the surrounding layout would not ask heightForWidth, and the scroll
        // bar would have to share the 40 pixels with the chips.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // The chips changed, or the width: the page asks again how high the row is.
        connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateGeometry(); });
    }

    // Room for the scroll bar exactly when the chips are wider than the row, known before the row is laid
    // out, so that the page does not move a second time.
    bool hasHeightForWidth() const override { return true; }
    // With chips 700 wide, a width of 500 gives 40 plus the scroll bar's height and a width of 800
    // gives 40. Chips exactly as wide as the row need no bar. Before a widget is set the answer is
    // the bare row height.
    int heightForWidth(int width) const override
    {
        const QWidget* chips = widget();
        const bool scrolls = chips && chips->sizeHint().width() > width;
        return rowHeight + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0);
    }
    // Worked out for the present width, so that the hint and heightForWidth agree; the hint
    // therefore goes stale when the chips change, until updateGeometry is called.
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {QScrollArea::minimumSizeHint().width(), rowHeight}; }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        // The row has nothing to scroll up or down: an ordinary wheel turn moves it sideways.
        QScrollBar* bar = horizontalScrollBar();
        // Only a purely vertical turn is translated, and only when there is something to scroll. A
        // sideways movement, as from a touchpad, goes to the base class unchanged.
        const QPoint delta = event->angleDelta();
        if (delta.x() == 0 && delta.y() != 0 && bar->maximum() > 0) {
            const int before = bar->value();
            // One notch is 120 units, so this moves three single steps: with a step of 20, 120 *
            // 20 * 3 / 120 is 60 pixels. Multiplying before dividing keeps the small turns of fine
            // wheels, as 15 units still give 7. Turning up has a positive delta and moves left.
            // The bar clamps the value to its range, which is how the check below notices an end.
            bar->setValue(before - delta.y() * bar->singleStep() * 3 / 120);
            // At either end the turn goes on to the page around it.
            if (bar->value() != before) {
                event->accept();
                return;
            }
            // An ignored wheel event is passed on to the parent widget, which lets the page scroll
            // when the pointer happens to rest on this row.
            event->ignore();
            return;
        }
        QScrollArea::wheelEvent(event);
    }
};

} // namespace

// The id is the key for everything else: the service is asked for it, the ticked set stores it,
// and the check boxes and progress bars are looked up by it. The order here is both the order on
// the page and the order of downloading. The list is built on the first call and lives until the
// program ends, so references into it stay valid.
const QList<LLMSettingsView::AvailableModel>& LLMSettingsView::availableModels()
{
    // Sizes are the downloads as the model library lists them, so nobody starts a 20 GB download unawares.
    static const QList<AvailableModel> models{
        {QStringLiteral("Llama 3.2 3B"), QStringLiteral("llama3.2:latest"), QStringLiteral("2.0 GB")},
        {QStringLiteral("Mistral 7B"), QStringLiteral("mistral:7b"), QStringLiteral("4.1 GB")},
        {QStringLiteral("Mistral 7B Instruct"), QStringLiteral("mistral:7b-instruct"),
         QStringLiteral("4.1 GB")},
        {QStringLiteral("QWQ 32B"), QStringLiteral("qwq:32b"), QStringLiteral("20 GB")},
        {QStringLiteral("DeepSeek R1 8B"), QStringLiteral("deepseek-r1:8b"), QStringLiteral("5.2 GB")},
        {QStringLiteral("DeepSeek Coder v2 16B"), QStringLiteral("deepseek-coder-v2"),
         QStringLiteral("8.9 GB")},
        {QStringLiteral("DeepSeek LLM 7B"), QStringLiteral("deepseek-llm"), QStringLiteral("4.0 GB")},
        {QStringLiteral("DeepSeek v2 16B"), QStringLiteral("deepseek-v2"), QStringLiteral("8.9 GB")},
        {QStringLiteral("LLaVA Multimodal Model 7B"), QStringLiteral("llava"), QStringLiteral("4.7 GB")},
        {QStringLiteral("LLaVA Multimodal Model 13B"), QStringLiteral("llava:13b"), QStringLiteral("8.0 GB")},
        {QStringLiteral("Llama 3.2 Vision"), QStringLiteral("llama3.2-vision"), QStringLiteral("7.8 GB")},
        {QStringLiteral("MiniCPM-V"), QStringLiteral("minicpm-v"), QStringLiteral("5.5 GB")},
        {QStringLiteral("Nomic Embed Text (Embedding)"), QStringLiteral("nomic-embed-text"),
         QStringLiteral("274 MB")},
    };
    return models;
}

// Both sides are brought to the tagged form before they are compared. The id "foo" matches a
// listed "foo" or "foo:latest" but not "foo:13b", and the id "foo:latest" matches a listed "foo".
bool LLMSettingsView::isDownloaded(const QString& id, const QStringList& downloaded)
{
    // A name without a tag is the ":latest" one.
    const auto full = [](const QString& name) {
        return name.contains(u':') ? name : name + QStringLiteral(":latest");
    };
    const QString wanted = full(id);
    return std::any_of(downloaded.cbegin(), downloaded.cend(),
                       [&](const QString& name) { return full(name) == wanted; });
}

// Keeps the service's order, which decides what firstListedModel returns. Code that shows names or
// picks a default goes through here, so that the heading can never become a chip or the default
// model.
QStringList LLMSettingsView::shownModels(const QStringList& downloaded)
{
    QStringList shown;
    for (const QString& name : downloaded) {
        if (name != kHeaderWord)
            shown << name;
    }
    return shown;
}

// Creates every widget once; later changes only show, hide or refill them, apart from the chips,
// which are made anew. The service and the defaults are held by reference and must outlive the
// page.
LLMSettingsView::LLMSettingsView(LocalModelService& service, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_service(service)
    , m_defaults(defaults)
{
    const QPalette pal = palette();
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(16, 16, 16, 16);
    page->setSpacing(16);
    page->addWidget(SettingsStyle::label(tr("Local LLM Settings"), TextStyle::title, this));

    auto* inner = new SettingsCard(0.1, 12, this);
    auto* innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(16, 16, 16, 16);
    innerLayout->setSpacing(16);
    page->addWidget(inner);

    // The enable card.
    auto* enableCard = new SettingsCard(0.1, 8, inner);
    auto* enableLayout = new QVBoxLayout(enableCard);
    enableLayout->setContentsMargins(12, 12, 12, 12);
    enableLayout->setSpacing(12);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_cpuIcon = new QLabel(enableCard);
    statusRow->addWidget(m_cpuIcon);
    statusRow->addWidget(
        SettingsStyle::label(tr("Local Language Models"), TextStyle::subheadline, enableCard, true));
    statusRow->addStretch(1);
    m_statusLabel = SettingsStyle::label(QString(), TextStyle::caption, enableCard);
    statusRow->addWidget(m_statusLabel);
    enableLayout->addLayout(statusRow);
    enableLayout->addWidget(switchRow(m_enableSwitch, tr("Enable Local LLM"), enableCard));
    // Listens to clicked rather than toggled, because refreshState sets the switch from the stored
    // value. That emits toggled but not clicked, so a redraw cannot start or stop the server.
    connect(m_enableSwitch, &QAbstractButton::clicked, this, [this](bool on) { setLocalLLMEnabled(on); });
    enableLayout->addWidget(wrapped(SettingsStyle::label(
        tr("Run AI models locally on your machine for enhanced privacy and offline capability"),
        TextStyle::subheadline, enableCard, true)));
    m_serverStatus = wrapped(SettingsStyle::label(QString(), TextStyle::caption, enableCard));
    enableLayout->addWidget(m_serverStatus);

    innerLayout->addWidget(enableCard);

    // The default-use block.
    m_defaultUseBlock = new QWidget(inner);
    auto* defaultUse = new QVBoxLayout(m_defaultUseBlock);
    defaultUse->setContentsMargins(0, 0, 0, 0);
    defaultUse->setSpacing(12);
    auto* starRow = new QHBoxLayout;
    starRow->setSpacing(8);
    m_starIcon = new QLabel(m_defaultUseBlock);
    starRow->addWidget(m_starIcon);
    starRow->addWidget(SettingsStyle::label(tr("Use Local LLM by Default"), TextStyle::subheadline,
                                            m_defaultUseBlock, true));
    starRow->addStretch(1);
    // The one switch for this preference.
    m_preferSwitch = new ToggleSwitch(m_defaultUseBlock);
    m_preferSwitch->setAccessibleName(tr("Use Local LLM by Default"));
    // Only stores the preference. The redraw and the choice of a default model follow from the
    // change signal in onDefaultsChanged, so they also happen when the preference is changed
    // elsewhere.
    connect(m_preferSwitch, &QAbstractButton::clicked, this,
            [this](bool on) { m_defaults.set(DefaultsKeys::preferLocalLLM, on); });
    starRow->addWidget(m_preferSwitch);
    defaultUse->addLayout(starRow);
    defaultUse->addWidget(wrapped(
        SettingsStyle::label(tr("When enabled, new chats will use local LLM by default instead of cloud AI"),
                             TextStyle::subheadline, m_defaultUseBlock, true)));
    m_defaultRow = new QWidget(m_defaultUseBlock);
    auto* defaultRow = new QHBoxLayout(m_defaultRow);
    defaultRow->setContentsMargins(0, 0, 0, 0);
    defaultRow->setSpacing(8);
    defaultRow->addWidget(
        SettingsStyle::label(tr("Default Model:"), TextStyle::subheadline, m_defaultRow, true));
    m_defaultPicker = new QComboBox(m_defaultRow);
    m_defaultPicker->setAccessibleName(tr("Default Model"));
    // As wide as the longest name where there is room; on a narrow page the name shown is shortened (the
    // list that opens is as wide as its names), rather than pushing the page past the window's side.
    m_defaultPicker->setMinimumWidth(120);
    // The activated signal comes only from a choice by the user, so refilling the list from code
    // does not overwrite the stored default.
    connect(m_defaultPicker, &QComboBox::activated, this, [this](int index) {
        m_defaults.set(DefaultsKeys::defaultLocalLLMModel, m_defaultPicker->itemText(index));
    });
    defaultRow->addWidget(m_defaultPicker);
    defaultRow->addStretch(1);
    defaultUse->addWidget(m_defaultRow);
    innerLayout->addWidget(m_defaultUseBlock);
    innerLayout->addWidget(Divider::horizontal(inner));

    // The downloaded models.
    m_downloadedBlock = new QWidget(inner);
    auto* downloaded = new QVBoxLayout(m_downloadedBlock);
    downloaded->setContentsMargins(0, 0, 0, 8);
    downloaded->setSpacing(12);
    downloaded->addWidget(SettingsStyle::headerRow(QStringLiteral("checkmark.circle.fill"),
                                                   Theme::Named::Green, tr("Downloaded Models"),
                                                   m_downloadedBlock));
    auto* strip = new ChipStrip(m_downloadedBlock);
    m_strip = strip;
    auto* chips = new QWidget(strip);
    // The style sheet below selects this widget and the viewport by object name. Without the names
    // their backgrounds would not be made transparent, and a selector for all widgets would also
    // catch the buttons and the scroll bar.
    chips->setObjectName(QStringLiteral("modelChips"));
    chips->setAutoFillBackground(false);
    strip->viewport()->setObjectName(QStringLiteral("modelChipsViewport"));
    strip->viewport()->setAutoFillBackground(false);
    // The row and what it holds are see-through; its scroll bar keeps the style's own look.
    strip->setStyleSheet(QStringLiteral("QScrollArea, QWidget#modelChipsViewport, QWidget#modelChips "
                                        "{ background: transparent; }"));
    m_chipsLayout = new QHBoxLayout(chips);
    m_chipsLayout->setContentsMargins(0, 4, 0, 4);
    m_chipsLayout->setSpacing(8);
    strip->setWidget(chips);
    downloaded->addWidget(strip);
    m_selectedLabel = wrapped(SettingsStyle::label(QString(), TextStyle::caption, m_downloadedBlock, true));
    downloaded->addWidget(m_selectedLabel);
    downloaded->addWidget(Divider::horizontal(m_downloadedBlock));
    innerLayout->addWidget(m_downloadedBlock);

    // Available models.
    innerLayout->addWidget(SettingsStyle::headerRow(QStringLiteral("square.stack.3d.down.right.fill"),
                                                    Theme::Named::Blue, tr("Available Models"), inner));
    auto* group = new QGroupBox(tr("Recommended Models"), inner);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setSpacing(8);
    for (const AvailableModel& model : availableModels()) {
        auto* row = new QWidget(group);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        rowLayout->setSpacing(4);
        // A long name goes on to a second line on a narrow page.
        auto* box = new WrappingCheckBox(tr("%1 (%2)").arg(model.displayName, model.downloadSize), row);
        box->setFont(Fonts::system(11, QFont::Medium));
        const QString id = model.id;
        // Here toggled is needed rather than clicked: refreshDownloadState unticks the box of a
        // model that has arrived, and that must take the id out of the ticked set as well.
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (on)
                m_selectedModels.insert(id);
            else
                m_selectedModels.remove(id);
            refreshDownloadState();
        });
        rowLayout->addWidget(box);
        auto* bar = new QProgressBar(row);
        // The service reports a fraction from 0 to 1, and the bar counts in thousandths, so 0.256
        // is shown as 256.
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        bar->setAccessibleName(tr("Download progress of %1").arg(model.displayName));
        bar->hide();
        rowLayout->addWidget(bar);
        groupLayout->addWidget(row);
        // Both maps get the same ids in the same pass. refreshDownloadState relies on it when it
        // takes the bar for a box's id without checking for null.
        m_checkBoxes.insert(id, box);
        m_progressBars.insert(id, bar);
    }
    innerLayout->addWidget(group);

    // Test Model.
    m_testSection = new QWidget(inner);
    auto* testLayout = new QVBoxLayout(m_testSection);
    testLayout->setContentsMargins(0, 0, 0, 0);
    testLayout->setSpacing(16);
    testLayout->addWidget(Divider::horizontal(m_testSection));
    m_testPanel = new LocalModelTestPanel(m_service, m_testSection);
    testLayout->addWidget(m_testPanel);
    innerLayout->addWidget(m_testSection);

    // Process logs.
    innerLayout->addWidget(SettingsStyle::headerRow(QStringLiteral("terminal.fill"), Theme::Named::Blue,
                                                    tr("Process Logs"), inner));
    m_processLog = new QPlainTextEdit(inner);
    m_processLog->setReadOnly(true);
    m_processLog->setFont(Fonts::monospaced(10));
    m_processLog->setFixedHeight(100);
    m_processLog->setAccessibleName(tr("Process Logs"));
    innerLayout->addWidget(m_processLog);

    m_downloadButton = new QPushButton(Icons::symbol(QStringLiteral("arrow.down.circle.fill"), Qt::white),
                                       tr("Download Selected Models"), inner);
    m_downloadButton->setAccessibleName(tr("Download Selected Models"));
    const QColor blue = Theme::named(Theme::Named::Blue, pal);
    m_downloadButton->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background-color: %1; border: none; "
                       "border-radius: 10px; padding: 10px; }"
                       "QPushButton:disabled { background-color: %2; }")
            .arg(blue.name(), Theme::withAlpha(blue, 0.5).name(QColor::HexArgb)));
    connect(m_downloadButton, &QPushButton::clicked, this, &LLMSettingsView::downloadSelectedModels);
    innerLayout->addWidget(m_downloadButton);
    m_errorLabel = wrapped(SettingsStyle::colouredLabel(QString(), TextStyle::caption,
                                                        Theme::named(Theme::Named::Red, pal), inner));
    innerLayout->addWidget(m_errorLabel);
    m_disabledNote = wrapped(SettingsStyle::label(tr("Enable Local LLM to download and manage models"),
                                                  TextStyle::caption, inner, true));
    innerLayout->addWidget(m_disabledNote);

    page->addWidget(wrapped(SettingsStyle::label(
        tr("Models are stored locally on your machine. Selected models provide a balance of performance and "
           "efficiency."),
        TextStyle::caption, this, true)));
    page->addStretch(1);

    // Changes made by this page come back through the same signal as changes made elsewhere, so
    // one path handles both.
    connect(&m_defaults, &UserDefaults::changed, this, &LLMSettingsView::onDefaultsChanged);
    connect(&m_service, &LocalModelService::downloadedModelsChanged, this, &LLMSettingsView::onModelsChanged);
    connect(&m_service, &LocalModelService::downloadStateChanged, this,
            &LLMSettingsView::refreshDownloadState);
    connect(&m_service, &LocalModelService::processLogChanged, this,
            [this] { m_processLog->setPlainText(m_service.processLog()); });
    // The first fill comes after all blocks are built, because the refresh methods write to
    // widgets from nearly every one of them without checking that they exist.
    m_processLog->setPlainText(m_service.processLog());
    rebuildDownloadedStrip();
    rebuildDefaultPicker();
    refreshState();
    refreshDownloadState();
    // The chips and symbols take their colours from the palette.
    PaletteFollower::onChange(this, [this] {
        // Restyles the chips that are there instead of rebuilding them, so a change of colours
        // leaves the keyboard focus where it is.
        styleChips();
        refreshState();
    });
}

// Read from the store each time instead of being kept in a member, so there is no second copy that
// could disagree with it.
bool LLMSettingsView::localEnabled() const
{
    return m_defaults.get(DefaultsKeys::localLLMEnabled);
}

// Gives an empty string when nothing is listed, since value(0) returns a default for a missing
// index. Callers use that to tell that there is no model to offer.
QString LLMSettingsView::firstListedModel() const
{
    return shownModels(m_service.downloadedModels()).value(0);
}

// Walks the fixed list rather than the ticked set, which has no order of its own. Ticking the
// fifth model and then the second still gives the second first.
QStringList LLMSettingsView::selectedModels() const
{
    QStringList ids;
    for (const AvailableModel& model : availableModels()) {
        if (m_selectedModels.contains(model.id))
            ids << model.id;
    }
    return ids;
}

void LLMSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, as when a minimised window is restored.
    // Only a show from within the program asks for the list again.
    if (!event->spontaneous())
        refreshOnShow();
}

void LLMSettingsView::refreshOnShow()
{
    if (localEnabled())
        m_service.refreshDownloadedModels();
}

// The stored flag is written first, since refreshState and the other methods read it from the
// store. Any earlier start error is dropped in both directions, so an old message does not sit
// beside a new state.
void LLMSettingsView::setLocalLLMEnabled(bool on)
{
    m_defaults.set(DefaultsKeys::localLLMEnabled, on);
    m_serverError.reset();
    if (on) {
        // The service follows it up when the first model is listed, whether this page is still open or not.
        m_service.localModelsSwitchedOn();
        // The start waits for the server for up to half a minute: the page stays usable and says so.
        m_startingServer = true;
        // Drawn before the request goes out, so that the starting message is on the page while the
        // answer is awaited.
        refreshState();
        m_service.startServer(this, [this](const Result<void>& outcome) {
            m_startingServer = false;
            if (!outcome)
                m_serverError = tr("The local model server could not start: %1").arg(outcome.error().message);
            // Asked for after a failed start as well as a good one, so the list is brought up to
            // date whatever the outcome.
            m_service.refreshDownloadedModels();
            refreshState();
        });
        return;
    }
    m_startingServer = false;
    m_service.stopAllProcesses();
    // Switching local models off here also withdraws the preference for them, so switching them on
    // again later does not silently bring it back. The default model's name is kept.
    m_defaults.set(DefaultsKeys::preferLocalLLM, false);
    refreshState();
}

// Fills an empty default with the first listed model when the preference is switched on. A default
// already chosen is left alone, and with no model listed it stays empty. The write raises its own
// change signal, which refills the picker.
void LLMSettingsView::onPreferLocalLLMChange(bool on)
{
    if (!on || !m_defaults.get(DefaultsKeys::defaultLocalLLMModel).isEmpty())
        return;
    const QString first = firstListedModel();
    if (first.isEmpty())
        return;
    m_defaults.set(DefaultsKeys::defaultLocalLLMModel, first);
    Log::console(lcLLMSettings(), QStringLiteral("Set default local LLM model to: ") + first);
}

// The selection is what the test panel uses and is separate from the default model. It becomes the
// default only if none is stored while local models are preferred.
void LLMSettingsView::selectDownloadedModel(const QString& name)
{
    m_selectedDownloadedModel = name;
    if (m_defaults.get(DefaultsKeys::defaultLocalLLMModel).isEmpty() &&
        m_defaults.get(DefaultsKeys::preferLocalLLM))
        m_defaults.set(DefaultsKeys::defaultLocalLLMModel, name);
    rebuildDownloadedStrip();
    // Also brings up the test section and gives the panel the new model name.
    refreshState();
}

// Returns as soon as the box is open; the deletion, if any, starts later from the finished signal.
void LLMSettingsView::confirmDeleteModel(const QString& name)
{
    // Titled with the program's name, as every question of Talvo's is: the question is the box's first line.
    auto* alert = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                                  tr("Delete Model"), QMessageBox::NoButton, this);
    alert->setInformativeText(
        tr("Are you sure you want to delete the model '%1'? This action cannot be undone.").arg(name));
    alert->setObjectName(QStringLiteral("deleteModelAlert"));
    PlainText::messageBox(alert);
    QPushButton* remove = alert->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // A destructive action is never the answer to a stray Return.
    alert->setDefaultButton(cancel);
    // The box frees itself once closed, so no pointer to it is kept in the page. The handler below
    // still runs first and can ask which button was clicked.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // Anything but the Delete button, including Escape, leaves the model alone. The name is
    // captured by value because the chip it came from may be rebuilt while the box is open.
    connect(alert, &QMessageBox::finished, this, [this, alert, remove, name] {
        if (alert->clickedButton() == remove)
            deleteModel(name);
    });
    alert->open();
}

// The name goes into the deleting set and the strip is rebuilt at once, which disables the button
// and stops a second request for the same model from there. The set outlives rebuilds, so the
// button stays disabled if the list changes in the meantime.
void LLMSettingsView::deleteModel(const QString& name)
{
    m_deletingModels.insert(name);
    rebuildDownloadedStrip();
    m_service.deleteModel(name, this, [this, name](const Result<bool>& result) {
        // Taken out before the outcome is looked at, so that a failed deletion gives the button
        // back and the user can try again.
        m_deletingModels.remove(name);
        if (!result) {
            // Deletion shares the error label with downloads. The message stays until another
            // replaces it or a new download run clears it.
            m_downloadError = tr("Error deleting model: %1").arg(result.error().message);
        } else if (!*result) {
            m_downloadError = tr("Failed to delete model %1").arg(name);
        } else {
            if (m_selectedDownloadedModel == name)
                m_selectedDownloadedModel.reset();
            // The default is not replaced yet, because the service's list may still hold the
            // deleted name and could offer it as the first model. The flag leaves the choice to
            // onModelsChanged and so is set before the refresh is asked for.
            if (m_defaults.get(DefaultsKeys::defaultLocalLLMModel) == name)
                m_defaultWasDeleted = true;
            m_service.refreshDownloadedModels();
        }
        rebuildDownloadedStrip();
        refreshState();
    });
}

void LLMSettingsView::downloadSelectedModels()
{
    // One run at a time, also in the moment before the downloader reports that it has started.
    if (m_downloadRunInProgress || m_service.isDownloading() || m_selectedModels.isEmpty() || !localEnabled())
        return;
    m_downloadError.reset();
    m_downloadRunInProgress = true;
    refreshState();
    // The list is fixed at this point and handed over by value, so the run does not depend on the
    // ticked set, which shrinks as models arrive.
    downloadNext(selectedModels());
}

// Takes the first id, downloads it and calls itself with the rest from the answer: A, B, C becomes
// A with B, C waiting, then B with C waiting. An empty list is the end of the run and the place
// where the busy flag is cleared after success.
void LLMSettingsView::downloadNext(QStringList remaining)
{
    if (remaining.isEmpty()) {
        m_downloadRunInProgress = false;
        refreshState();
        return;
    }
    const QString id = remaining.takeFirst();
    m_service.downloadModel(id, this, [this, id, remaining](const Result<bool>& result) {
        // A result without a value carries an error message, while a value of false has none,
        // hence the fixed text for that case. Either one ends the run: the remaining models are
        // not tried, but their boxes stay ticked so that the button can start them again.
        if (!result || !*result) {
            m_downloadError = tr("Failed to download %1: %2")
                                  .arg(id, result ? tr("Unknown error") : result.error().message);
            m_downloadRunInProgress = false;
            refreshState();
            return;
        }
        // The new list is what makes refreshDownloadState untick and disable the box of the
        // finished model while the next one loads.
        m_service.refreshDownloadedModels();
        downloadNext(remaining);
    });
}

// Setting a default in here leads back into this method for that key. It ends there, because the
// name written is not empty and the refill condition no longer holds.
void LLMSettingsView::onDefaultsChanged(const QString& key)
{
    if (key == DefaultsKeys::preferLocalLLM.key) {
        // Redrawn first, so that the default row is already shown when the next call stores a
        // default.
        refreshState();
        onPreferLocalLLMChange(m_defaults.get(DefaultsKeys::preferLocalLLM));
    } else if (key == DefaultsKeys::defaultLocalLLMModel.key) {
        // While the default row is shown the default never stays empty when a model is listed.
        if (m_defaultRow->isVisibleTo(this) && m_defaults.get(DefaultsKeys::defaultLocalLLMModel).isEmpty() &&
            !firstListedModel().isEmpty())
            m_defaults.set(DefaultsKeys::defaultLocalLLMModel, firstListedModel());
        rebuildDefaultPicker();
    } else if (key == DefaultsKeys::localLLMEnabled.key) {
        refreshState();
    }
}

void LLMSettingsView::onModelsChanged()
{
    if (m_defaultWasDeleted) {
        m_defaultWasDeleted = false;
        // The list no longer comes from before the deletion, so its first entry is a fair
        // replacement. If no model is left this stores an empty name. The flag is cleared
        // beforehand so that this runs once per deletion.
        m_defaults.set(DefaultsKeys::defaultLocalLLMModel, firstListedModel());
    }
    rebuildDownloadedStrip();
    rebuildDefaultPicker();
    refreshState();
    refreshDownloadState();
}

// Throws all chips and delete buttons away and makes them again from the service's list, the
// deleting set and the current selection. Nothing may be kept only in a chip, since it would be
// lost here.
void LLMSettingsView::rebuildDownloadedStrip()
{
    // A chip that goes while it has the focus would hand it on along the window's chain, out of the page:
    // the new chip of the same model takes it instead.
    QString focusedChip;
    for (QPushButton* chip : std::as_const(m_chips)) {
        if (chip && chip->hasFocus()) {
            focusedChip = chip->accessibleName();
            chip->clearFocus();
        }
    }
    // Items taken out of a layout belong to the caller, so each is deleted here. The stretch at
    // the end has no widget, hence the check.
    while (QLayoutItem* item = m_chipsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The old widget lives on until the event loop runs again; without hiding it would be
            // drawn among the new chips until then.
            widget->hide();
            // Not deleted directly, because this method can be running inside the clicked signal
            // of the very chip being removed, by way of selectDownloadedModel.
            widget->deleteLater();
        }
        delete item;
    }
    // Emptied before styleChips runs, which must not touch the widgets that are about to go.
    m_chips.clear();
    m_deleteButtons.clear();
    QWidget* chips = m_chipsLayout->parentWidget();
    const QPalette pal = palette();
    const QColor red = Theme::named(Theme::Named::Red, pal);
    for (const QString& name : shownModels(m_service.downloadedModels())) {
        auto* chip = new QPushButton(name, chips);
        chip->setFont(Fonts::system(10));
        chip->setAccessibleName(name);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QPushButton::clicked, this, [this, name] { selectDownloadedModel(name); });
        m_chipsLayout->addWidget(chip);
        m_chips << chip;
        if (name == focusedChip)
            chip->setFocus(Qt::OtherFocusReason);

        const bool deleting = m_deletingModels.contains(name);
        auto* remove = new QPushButton(chips);
        remove->setFixedSize(28, 28);
        remove->setAccessibleName(tr("Delete %1").arg(name));
        remove->setToolTip(tr("Delete this model"));
        if (deleting) {
            remove->setText(QStringLiteral("…"));
        } else {
            remove->setIcon(Icons::symbol(QStringLiteral("trash"), red));
        }
        remove->setEnabled(!deleting);
        connect(remove, &QPushButton::clicked, this, [this, name] { confirmDeleteModel(name); });
        m_chipsLayout->addWidget(remove);
        m_deleteButtons.insert(name, remove);
    }
    m_chipsLayout->addStretch(1);
    styleChips();
    // The chips' total width decides whether the strip needs room for a scroll bar, so the page
    // has to ask for its height again.
    m_strip->updateGeometry();
}

void LLMSettingsView::styleChips()
{
    const QPalette pal = palette();
    const QColor blue = Theme::named(Theme::Named::Blue, pal);
    for (QPushButton* chip : std::as_const(m_chips)) {
        if (!chip)
            continue;
        // The accessible name doubles as the record of which model a chip stands for. With no
        // selection the optional is empty and equals no name, so no chip is highlighted.
        const bool selected = m_selectedDownloadedModel == chip->accessibleName();
        // The colour is written with its alpha part, as the plain form of name() would drop it and
        // turn the 20 percent grey into a solid one.
        chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background-color: %2; border: none; "
                                           "border-radius: 13px; padding: 6px 12px; }")
                                .arg(selected ? QStringLiteral("white") : Theme::primaryText(pal).name(),
                                     (selected ? blue : Theme::withAlpha(Theme::secondaryText(pal), 0.2))
                                         .name(QColor::HexArgb)));
    }
    for (QPushButton* remove : std::as_const(m_deleteButtons))
        remove->setStyleSheet(
            QStringLiteral("QPushButton { background-color: %1; border: none; border-radius: 12px; }")
                .arg(Theme::withAlpha(Theme::secondaryText(pal), 0.1).name(QColor::HexArgb)));
}

// Adding items to an empty combo box makes the first one current, so the index has to be set
// afterwards even if nothing matches. A stored default that is not in the list gives -1, and the
// picker then shows no name instead of a wrong one.
void LLMSettingsView::rebuildDefaultPicker()
{
    const QSignalBlocker block(m_defaultPicker);
    m_defaultPicker->clear();
    m_defaultPicker->addItems(shownModels(m_service.downloadedModels()));
    m_defaultPicker->setCurrentIndex(
        m_defaultPicker->findText(m_defaults.get(DefaultsKeys::defaultLocalLLMModel)));
}

// Derives the look of the page from the stored values, the service and the page's members, and
// changes none of them directly. It can be called after any change and as often as needed; methods
// here change their members first and then call it.
void LLMSettingsView::refreshState()
{
    const bool enabled = localEnabled();
    const bool prefer = m_defaults.get(DefaultsKeys::preferLocalLLM);
    const bool hasModels = !shownModels(m_service.downloadedModels()).isEmpty();
    const QPalette pal = palette();

    m_enableSwitch->setChecked(enabled);
    m_cpuIcon->setPixmap(Icons::pixmap(enabled ? QStringLiteral("cpu.fill") : QStringLiteral("cpu"),
                                       QSize(12, 12), Theme::named(Theme::Named::Blue, pal),
                                       devicePixelRatioF()));
    m_statusLabel->setText(enabled ? tr("Enabled") : tr("Disabled"));
    if (enabled)
        SettingsStyle::setTextColour(m_statusLabel, Theme::named(Theme::Named::Green, pal));
    else
        SettingsStyle::setTextColour(m_statusLabel, &Theme::secondaryText);
    QFont statusFont = m_statusLabel->font();
    statusFont.setWeight(QFont::Medium);
    m_statusLabel->setFont(statusFont);

    // A start under way takes precedence over an error. When neither applies the old text stays in
    // the label, which is hidden below.
    if (m_startingServer) {
        m_serverStatus->setText(tr("Starting the local model server…"));
        SettingsStyle::setTextColour(m_serverStatus, &Theme::secondaryText);
    } else if (m_serverError) {
        m_serverStatus->setText(*m_serverError);
        SettingsStyle::setTextColour(m_serverStatus, Theme::named(Theme::Named::Red, pal));
    }
    m_serverStatus->setVisible(m_startingServer || m_serverError.has_value());

    m_preferSwitch->setChecked(prefer);
    m_defaultUseBlock->setVisible(enabled);
    m_starIcon->setPixmap(Icons::pixmap(prefer ? QStringLiteral("star.fill") : QStringLiteral("star"),
                                        QSize(12, 12), Theme::named(Theme::Named::Yellow, pal),
                                        devicePixelRatioF()));
    // Needs both the preference and a model to choose, or the picker would open on an empty list.
    // onDefaultsChanged uses this row's visibility to decide whether an empty default must be
    // filled.
    m_defaultRow->setVisible(prefer && hasModels);
    m_downloadedBlock->setVisible(hasModels);
    m_selectedLabel->setVisible(m_selectedDownloadedModel.has_value());
    m_selectedLabel->setText(tr("Selected model: %1").arg(m_selectedDownloadedModel.value_or(QString())));

    const bool showTest = hasModels && m_selectedDownloadedModel.has_value();
    m_testSection->setVisible(showTest);
    // Told on every refresh, also while the section is hidden; an empty name stands for no
    // selection.
    m_testPanel->setModel(m_selectedDownloadedModel.value_or(QString()));
    m_testPanel->setLocalModelsEnabled(enabled);

    m_errorLabel->setVisible(m_downloadError.has_value());
    m_errorLabel->setText(m_downloadError.value_or(QString()));
    m_disabledNote->setVisible(!enabled);
    // The download button depends on the enabled flag and the run flag, so a caller that changes
    // either needs only refreshState.
    refreshDownloadState();
}

// Also called on its own for progress reports and ticks, which need only the boxes, bars and
// button brought up to date.
void LLMSettingsView::refreshDownloadState()
{
    // The page's own flag covers the gaps between two models of a run, when the service may report
    // that nothing is being downloaded.
    const bool busy = m_downloadRunInProgress || m_service.isDownloading();
    const LocalModelService::ProgressMap progress = m_service.downloadProgress();
    const QStringList downloaded = m_service.downloadedModels();
    for (auto it = m_checkBoxes.cbegin(); it != m_checkBoxes.cend(); ++it) {
        // A model that is already here is not offered again.
        const bool installed = isDownloaded(it.key(), downloaded);
        // Unticking emits toggled, which removes the id from the ticked set and enters this method
        // again. The inner call finds the box unticked and so does not repeat it; without the
        // isChecked test the intent would be less plain but the set must still be updated before
        // the button is judged below.
        if (installed && it.value()->isChecked())
            it.value()->setChecked(false);
        it.value()->setEnabled(!busy && !installed);
        it.value()->setToolTip(installed ? tr("Already downloaded") : QString());
        QProgressBar* bar = m_progressBars.value(it.key());
        const auto value = progress.constFind(it.key());
        // A bar is shown exactly while the service has an entry for its model, and it disappears
        // once the entry is gone.
        bar->setVisible(value != progress.cend());
        // Clamped before scaling, so a report of 1.02 gives 1000 and a negative one gives 0; a
        // value outside the bar's range would otherwise be ignored by it.
        if (value != progress.cend())
            bar->setValue(int(qBound(0.0, *value, 1.0) * 1000));
    }
    // The same conditions as the guard in downloadSelectedModels, so the button is not offered
    // when a click would do nothing. The two need to change together.
    m_downloadButton->setEnabled(!m_selectedModels.isEmpty() && !busy && localEnabled());
}
