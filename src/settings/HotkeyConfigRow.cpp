/*
 * Shows one hotkey as a row of widgets and turns clicks on them into calls to the HotkeyManager.
 * After a call, the menu and the switch are set again from m_configuration, the copy taken at
 * construction, so a refused change leaves no trace. Recording state returns through
 * currentLearningConfigChanged to syncLearning, which refills the shortcut box. Filling has two
 * stages: rebuildShortcutBox creates the parts, and layBoxParts spreads them over lines and sets
 * the row's height. A resize or a switch between one and two lines repeats only the second stage.
 */
#include "settings/HotkeyConfigRow.h"

#include "input/HotkeyManager.h"
#include "settings/SettingsStyle.h"
#include "settings/ToggleRow.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/PaletteFollower.h"
#include "ui/Theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace {

// Codes that displayKeys leaves out of the key list, because the modifier mask already supplies
// their words. A code that is not in this array gets a cap of its own.
constexpr std::array<qint64, 5> kModifierKeyCodes{KeyCodes::leftCommand, KeyCodes::leftShift,
                                                  KeyCodes::leftControl, KeyCodes::leftOption, KeyCodes::fn};

// The height of one line of key caps in the shortcut box, and the space between two caps.
constexpr int kLineHeight = 28;
// Used both as the spacing of each line's layout and in the width sums, so that the computed line
// breaks match what the layout draws.
constexpr int kCapSpacing = 8;

bool isModifierKey(qint64 code)
{
    return std::find(kModifierKeyCodes.begin(), kModifierKeyCodes.end(), code) != kModifierKeyCodes.end();
}

// Every action other than showSelectedText reads as "Transcribe". The text goes through
// HotkeyConfigRow::tr because a free function has no translation context of its own.
QString modeLabel(HotkeyAction action)
{
    return action == HotkeyAction::showSelectedText ? HotkeyConfigRow::tr("Chat Input")
                                                    : HotkeyConfigRow::tr("Transcribe");
}

// HexArgb keeps the alpha channel in the colour text; without it a fill made with Theme::withAlpha
// would turn opaque.
QString roundedStyle(const QColor& fill, int radius, const QString& extra = {})
{
    return QStringLiteral("background-color: %1; border-radius: %2px; %3")
        .arg(fill.name(QColor::HexArgb))
        .arg(radius)
        .arg(extra);
}

} // namespace

HotkeyConfigRow::HotkeyConfigRow(HotkeyManager& manager, const HotkeyConfiguration& configuration,
                                 QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_configuration(configuration)
{
    // One snapshot of the list serves both canToggle and canDelete, so the switch and the delete
    // button are judged against the same state.
    const QList<HotkeyConfiguration> all = m_manager.hotkeyConfigurations();
    m_layout = new QGridLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setHorizontalSpacing(12);
    m_layout->setVerticalSpacing(8);
    setFixedHeight(32);

    m_modeButton = new QToolButton(this);
    m_modeButton->setText(modeLabel(configuration.action));
    m_modeButton->setFixedSize(120, 28);
    m_modeButton->setPopupMode(QToolButton::InstantPopup);
    m_modeButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_modeButton->setFont(Fonts::system(10));
    m_modeButton->setAccessibleName(tr("Hotkey mode: %1").arg(modeLabel(configuration.action)));
    auto* menu = new QMenu(m_modeButton);
    for (const HotkeyAction action : {HotkeyAction::transcribe, HotkeyAction::showSelectedText}) {
        QAction* item = menu->addAction(modeLabel(action));
        item->setCheckable(true);
        item->setChecked(action == configuration.action);
        // Kept on the item so that selectAction can later tell which entry belongs to the action
        // in force.
        item->setData(QVariant::fromValue(static_cast<int>(action)));
        // Connected to triggered, which setChecked does not emit, so selectAction can correct the
        // check marks without calling itself again.
        connect(item, &QAction::triggered, this, [this, action] { selectAction(action); });
    }
    m_modeButton->setMenu(menu);

    m_shortcutBox = new QWidget(this);
    m_shortcutBox->setObjectName(QStringLiteral("shortcutBox"));
    m_shortcutBox->setAttribute(Qt::WA_StyledBackground);
    m_shortcutBox->setFixedHeight(kLineHeight);
    // Fills worked out from the palette, again when it changes (light or dark).
    PaletteFollower::follow(this, [this] {
        m_modeButton->setStyleSheet(
            roundedStyle(Theme::controlBackground(), 6,
                         QStringLiteral("text-align: left; padding-left: 8px; border: none;")));
        // The #shortcutBox selector keeps the border on the box itself; a bare declaration would
        // pass down to the key caps inside it.
        m_shortcutBox->setStyleSheet(
            QStringLiteral("#shortcutBox { %1 border: 1px solid %2; }")
                .arg(roundedStyle(Theme::controlBackground(), 6),
                     Theme::withAlpha(Theme::secondaryText(), 0.2).name(QColor::HexArgb)));
    });
    m_shortcutLayout = new QVBoxLayout(m_shortcutBox);
    m_shortcutLayout->setContentsMargins(8, 0, 8, 0);
    m_shortcutLayout->setSpacing(0);

    m_switch = new ToggleSwitch(this);
    m_switch->setChecked(configuration.isEnabled);
    const bool toggleAllowed = canToggle(configuration, all);
    m_switch->setEnabled(toggleAllowed);
    m_switch->setAccessibleName(tr("Enable hotkey"));
    if (!toggleAllowed)
        m_switch->setToolTip(lastDictationKeyText());
    // clicked follows a press and is not emitted by setChecked, so putting the switch back cannot
    // ask the manager a second time.
    connect(m_switch, &QAbstractButton::clicked, this, [this] {
        m_manager.toggleEnabled(m_configuration);
        // The switch follows the list: when the manager refused, it springs back.
        if (m_switch)
            m_switch->setChecked(m_configuration.isEnabled);
    });

    const bool deleteAllowed = canDelete(configuration, all);
    m_deleteButton = new QToolButton(this);
    m_deleteButton->setFixedSize(28, 28);
    const QColor red = Theme::named(Theme::Named::Red, palette());
    m_deleteButton->setIcon(Icons::symbol(QStringLiteral("trash"), deleteAllowed ? red : QColor(Qt::gray)));
    m_deleteButton->setStyleSheet(
        roundedStyle(Theme::withAlpha(red, deleteAllowed ? 0.1 : 0.05), 6, QStringLiteral("border: none;")));
    m_deleteButton->setEnabled(deleteAllowed);
    m_deleteButton->setAccessibleName(tr("Delete hotkey"));
    m_deleteButton->setToolTip(deleteAllowed ? tr("Delete hotkey") : lastDictationKeyText());
    connect(m_deleteButton, &QToolButton::clicked, this, [this] {
        // Emitted before the manager is called, so a listener knows which id is leaving before the
        // list changes.
        Q_EMIT removalRequested(m_configuration.id);
        m_manager.removeConfiguration(m_configuration);
    });
    // Needs all four widgets and m_shortcutLayout, hence its place after their creation. There are
    // no caps yet, so the box gets the height of one empty line.
    placeParts(false);

    connect(&m_manager, &HotkeyManager::currentLearningConfigChanged, this, &HotkeyConfigRow::syncLearning);
    // Picks up a recording that was already running when this row was created. The new row is not
    // visible yet, so this sets only the flags, and the call below fills the box to match; the
    // width methods need those parts before the first showing.
    syncLearning();
    rebuildShortcutBox();
    // Cap fills and the icon colour are fixed when the parts are created, so a new palette needs
    // new parts.
    PaletteFollower::onChange(this, [this] { rebuildShortcutBox(); });
}

// Moves the same four widgets between the two arrangements. Each is taken out of the grid first,
// since it goes back into a different cell; removeWidget neither hides nor deletes it.
void HotkeyConfigRow::placeParts(bool twoLines)
{
    m_twoLines = twoLines;
    for (QWidget* part :
         std::initializer_list<QWidget*>{m_modeButton, m_shortcutBox, m_switch, m_deleteButton})
        m_layout->removeWidget(part);
    m_layout->addWidget(m_modeButton, 0, 0);
    if (twoLines) {
        // A narrow page: the switch and the delete button stay beside the mode menu, and the keys take the
        // second line, wrapping where even that is too narrow for them.
        m_layout->addWidget(m_switch, 0, 1, Qt::AlignLeft);
        m_layout->addWidget(m_deleteButton, 0, 2, Qt::AlignLeft);
        // Spans columns 0 to 3, so the box gets the full width of the row, which layBoxParts
        // counts on when it wraps.
        m_layout->addWidget(m_shortcutBox, 1, 0, 1, 4);
    } else {
        m_layout->addWidget(m_shortcutBox, 0, 1);
        m_layout->addWidget(m_switch, 0, 2);
        m_layout->addWidget(m_deleteButton, 0, 3);
    }
    // Stretch factors outlive the widgets in a column, so those of the previous arrangement are
    // cleared first.
    for (int column = 0; column < 5; ++column)
        m_layout->setColumnStretch(column, 0);
    // The spare width goes to a column without a widget of its own: column 4 on one line, and
    // column 3 on two lines, where only the spanning box reaches. The buttons therefore stay
    // together at the left.
    m_layout->setColumnStretch(twoLines ? 3 : 4, 1);
    layBoxParts();
}

void HotkeyConfigRow::layBoxParts()
{
    // takeAt hands the item to the caller, who must delete it. Deleting a layout item leaves its
    // widget alive, so the same caps can be placed again below.
    while (QLayoutItem* line = m_shortcutLayout->takeAt(0)) {
        if (QLayout* parts = line->layout()) {
            while (QLayoutItem* part = parts->takeAt(0))
                delete part;
        }
        delete line;
    }
    const QMargins margins = m_shortcutLayout->contentsMargins();
    // On two lines the box is as wide as the row, so the row's width less the box margins is the
    // limit. On one line there is no limit and the parts never wrap.
    const int room =
        m_twoLines ? width() - margins.left() - margins.right() : std::numeric_limits<int>::max();
    QHBoxLayout* line = nullptr;
    int used = 0;
    int lines = 0;
    for (QWidget* part : std::as_const(m_boxParts)) {
        const int wide = part->sizeHint().width();
        // With room for 200 and parts 90, 80 and 60 wide, the second fits (90 + 8 + 80 = 178), but
        // the third would reach 246 and starts a new line. A part wider than the room still gets a
        // line to itself.
        if (!line || used + kCapSpacing + wide > room) {
            if (line)
                line->addStretch(1);
            line = new QHBoxLayout;
            line->setSpacing(kCapSpacing);
            m_shortcutLayout->addLayout(line);
            ++lines;
            used = wide;
        } else {
            used += kCapSpacing + wide;
        }
        line->addWidget(part);
    }
    if (line)
        line->addStretch(1);
    // An empty box keeps the height of one line.
    m_shortcutBox->setFixedHeight(kLineHeight * std::max(lines, 1));
    // Two lines of caps make the box 56 high and the row 32 + 8 + 56 = 96.
    setFixedHeight(m_twoLines ? 32 + m_layout->verticalSpacing() + m_shortcutBox->height() : 32);
}

// Line breaks depend on the width alone, while layBoxParts changes only heights. The resize it may
// cause therefore gives the same breaks again and the process settles.
void HotkeyConfigRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_twoLines)
        layBoxParts();
}

int HotkeyConfigRow::boxOneLineWidth() const
{
    const QMargins margins = m_shortcutLayout->contentsMargins();
    int wide = margins.left() + margins.right();
    for (QWidget* part : m_boxParts)
        wide += part->sizeHint().width();
    // Caps of 70 and 60 with the 16 wide record button give 16 for the margins + 146 + 2 * 8 =
    // 178. The lower bound of 0 keeps an empty box from subtracting a gap.
    return wide + kCapSpacing * std::max<int>(0, m_boxParts.size() - 1);
}

// Does not depend on the present arrangement, so a row on two lines still reports the width at
// which it would fit on one. The three spacings are the gaps between the four widgets.
int HotkeyConfigRow::oneLineWidth() const
{
    const int spacing = m_layout->horizontalSpacing();
    return m_modeButton->width() + boxOneLineWidth() + m_switch->sizeHint().width() +
           m_deleteButton->width() + 3 * spacing;
}

QSize HotkeyConfigRow::minimumSizeHint() const
{
    // Narrower than one line, the row takes two, and its keys wrap: the widest key is what it cannot go
    // below.
    int widest = 0;
    for (QWidget* part : m_boxParts)
        widest = std::max(widest, part->sizeHint().width());
    const QMargins margins = m_shortcutLayout->contentsMargins();
    const int spacing = m_layout->horizontalSpacing();
    // The first line needs 120 + 12 + the switch + 12 + 28, the second the widest part plus 8 on
    // each side; the larger of the two counts.
    const int twoLines = std::max(m_modeButton->width() + spacing + m_switch->sizeHint().width() + spacing +
                                      m_deleteButton->width(),
                                  margins.left() + widest + margins.right());
    return QSize(twoLines, 32);
}

void HotkeyConfigRow::setTwoLines(bool twoLines)
{
    if (twoLines != m_twoLines)
        placeParts(twoLines);
}

QStringList HotkeyConfigRow::displayKeys(const KeyCombo& combo)
{
    if (combo.keyCode == KeyCodes::none && combo.modifiers == 0 && combo.additionalKeyCodes.isEmpty())
        return {tr("Unassigned")};
    QStringList keys = KeyCombo::modifierNames(combo.modifiers);
    // A main key that is itself a modifier is left to the mask, which keeps its word from
    // appearing twice.
    if (combo.keyCode != KeyCodes::none && !isModifierKey(combo.keyCode))
        keys << KeyCombo::keyName(combo.keyCode);
    for (const qint64 code : combo.additionalKeyCodes) {
        if (!isModifierKey(code))
            keys << KeyCombo::keyName(code);
    }
    return keys;
}

bool HotkeyConfigRow::canToggle(const HotkeyConfiguration& configuration,
                                const QList<HotkeyConfiguration>& all)
{
    // Switching off the only key that starts dictation would leave none; a row without keys starts nothing
    // and does not count.
    return !HotkeyManager::isLastDictationKey(configuration, all);
}

bool HotkeyConfigRow::canDelete(const HotkeyConfiguration& configuration,
                                const QList<HotkeyConfiguration>& all)
{
    // Chat Input hotkeys and rows without keys can go at any time, as removing them takes away no
    // way to start dictation.
    if (configuration.action != HotkeyAction::transcribe || HotkeyManager::isUnassigned(configuration))
        return true;
    const auto transcribe = std::count_if(all.begin(), all.end(), [](const HotkeyConfiguration& c) {
        return c.action == HotkeyAction::transcribe && !HotkeyManager::isUnassigned(c);
    });
    // The count includes hotkeys that are switched off. A single assigned transcription hotkey is
    // refused by the count alone; from two upwards canToggle decides.
    return transcribe > 1 && canToggle(configuration, all);
}

QString HotkeyConfigRow::lastDictationKeyText()
{
    return tr("The only hotkey that starts dictation: record or add another before switching this one off "
              "or deleting it.");
}

QStringList HotkeyConfigRow::shownKeyCaps() const
{
    if (m_isLearning)
        return {};
    return displayKeys(m_configuration.keyCombo);
}

// The flag and the box change before the manager is told. When its signal comes back, syncLearning
// finds nothing different and does not build the box twice. The manager learns which hotkey is
// meant before recording is turned on.
void HotkeyConfigRow::startRecording()
{
    m_isLearning = true;
    rebuildShortcutBox();
    m_manager.setCurrentLearningConfig(m_configuration);
    m_manager.setIsRecordingHotkey(true);
}

void HotkeyConfigRow::selectAction(HotkeyAction action)
{
    // The manager takes an index, so the row looks up its present position by id. If the id is no
    // longer in the list, nothing is updated and only the check marks are restored.
    const QList<HotkeyConfiguration> all = m_manager.hotkeyConfigurations();
    for (int index = 0; index < all.size(); ++index) {
        if (all[index].id == m_configuration.id) {
            m_manager.updateAction(index, action);
            break;
        }
    }
    // The menu checks an item as it is chosen; a refused choice must not leave two modes checked. An
    // accepted one rebuilds the row.
    for (QAction* item : m_modeButton->menu()->actions())
        item->setChecked(item->data().toInt() == static_cast<int>(m_configuration.action));
}

void HotkeyConfigRow::syncLearning()
{
    const auto learning = m_manager.currentLearningConfig();
    // No learning configuration counts as not learning, so the end of a recording brings the caps
    // back in the row that showed the prompt.
    const bool isLearning = learning && learning->id == m_configuration.id;
    if (isLearning == m_isLearning)
        return;
    m_isLearning = isLearning;
    // A hidden row builds its box when it is shown again: its page may be hiding because the window is
    // being destroyed, and new widgets must not join a window that is going.
    if (!isVisible()) {
        m_boxOutOfDate = true;
        return;
    }
    rebuildShortcutBox();
}

void HotkeyConfigRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The flag is cleared as it is read, so one missed change leads to one rebuild, however often
    // the row is shown afterwards.
    if (std::exchange(m_boxOutOfDate, false))
        rebuildShortcutBox();
}

void HotkeyConfigRow::rebuildShortcutBox()
{
    // Hidden at once: a part waiting for its deletion must not show under the new ones meanwhile.
    for (QWidget* part : std::as_const(m_boxParts)) {
        part->hide();
        // Deleted later because startRecording runs from the click of the record button, which is
        // one of these parts; it has to outlive its own signal.
        part->deleteLater();
    }
    m_boxParts.clear();
    // Stays null while the prompt is shown, so callers of recordButton() must expect that.
    m_recordButton = nullptr;
    // Named for what it shows, so a screen reader tells the rows apart: "Transcribe shortcut: Control
    // Option".
    const QString keys =
        m_isLearning ? tr("Record Shortcut") : displayKeys(m_configuration.keyCombo).join(u' ');
    m_shortcutBox->setAccessibleName(tr("%1 shortcut: %2").arg(modeLabel(m_configuration.action), keys));
    if (m_isLearning) {
        QLabel* prompt =
            SettingsStyle::label(tr("Record Shortcut"), SettingsStyle::TextStyle::body, m_shortcutBox, true);
        QFont italic = prompt->font();
        italic.setItalic(true);
        prompt->setFont(italic);
        prompt->setAccessibleName(tr("Record Shortcut"));
        m_boxParts << prompt;
    } else {
        const QString capStyle =
            roundedStyle(Theme::windowBackground(), 6, QStringLiteral("padding: 2px 8px;"));
        for (const QString& key : displayKeys(m_configuration.keyCombo)) {
            QLabel* cap = SettingsStyle::label(key, SettingsStyle::TextStyle::body, m_shortcutBox);
            cap->setStyleSheet(capStyle);
            m_boxParts << cap;
        }
        m_recordButton = new QToolButton(m_shortcutBox);
        m_recordButton->setIcon(Icons::symbol(QStringLiteral("xmark"), Theme::secondaryText()));
        m_recordButton->setIconSize(QSize(9, 9));
        m_recordButton->setFixedSize(16, 16);
        m_recordButton->setStyleSheet(
            roundedStyle(Theme::windowBackground(), 8, QStringLiteral("border: none;")));
        m_recordButton->setAccessibleName(tr("Record a new shortcut"));
        m_recordButton->setToolTip(tr("Record a new shortcut"));
        connect(m_recordButton, &QToolButton::clicked, this, &HotkeyConfigRow::startRecording);
        m_boxParts << m_recordButton;
    }
    // Measured with their style sheets' padding.
    for (QWidget* part : std::as_const(m_boxParts))
        part->ensurePolished();
    layBoxParts();
    // Shown with the box; new parts of a box already on screen are shown here.
    if (m_shortcutBox->isVisible()) {
        for (QWidget* part : std::as_const(m_boxParts))
            part->show();
    }
}
