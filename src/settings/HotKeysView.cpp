#include "settings/HotKeysView.h"

#include "input/HotkeyManager.h"
#include "settings/HotkeyConfigRow.h"
#include "settings/SettingsStyle.h"
#include "ui/Alerts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The circle with the group's symbol before each row.
QWidget* groupIcon(HotkeyAction action, bool enabled, QWidget* parent)
{
    const bool chat = action == HotkeyAction::showSelectedText;
    const QColor colour = Theme::named(chat ? Theme::Named::Purple : Theme::Named::Blue, parent->palette());
    auto* circle = new QLabel(parent);
    circle->setFixedSize(32, 32);
    circle->setAlignment(Qt::AlignCenter);
    circle->setPixmap(Icons::pixmap(
        chat ? QStringLiteral("bubble.left.and.text.bubble.right") : QStringLiteral("character.cursor.ibeam"),
        QSize(16, 16), enabled ? colour : QColor(Qt::gray), parent->devicePixelRatioF()));
    circle->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 16px;")
                              .arg(Theme::withAlpha(colour, 0.1).name(QColor::HexArgb)));
    return circle;
}

} // namespace

HotKeysView::HotKeysView(HotkeyManager& manager, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(16);
    m_list = new QWidget(this);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(16);
    layout->addWidget(m_list);
    m_lastKeyNote = SettingsStyle::label({}, SettingsStyle::TextStyle::caption, this, true);
    m_lastKeyNote->setWordWrap(true);
    m_lastKeyNote->hide();
    layout->addWidget(m_lastKeyNote);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    const QColor blue = Theme::named(Theme::Named::Blue, palette());
    m_resetButton = new QPushButton(Icons::symbol(QStringLiteral("arrow.counterclockwise"), blue),
                                    tr("Reset to Defaults"), this);
    m_resetButton->setFlat(true);
    m_resetButton->setCursor(Qt::PointingHandCursor);
    m_resetButton->setAccessibleName(tr("Reset to Defaults"));
    m_resetButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background-color: %2; border: none; "
                       "border-radius: 6px; padding: 4px 8px; }")
            .arg(blue.name(), Theme::withAlpha(blue, 0.1).name(QColor::HexArgb)));
    connect(m_resetButton, &QPushButton::clicked, this, [this] { m_manager.resetToDefaults(); });
    buttons->addWidget(m_resetButton);
    m_addButton =
        new QPushButton(Icons::symbol(QStringLiteral("keyboard"), Qt::white), tr("Add New Hotkey"), this);
    m_addButton->setDefault(false);
    m_addButton->setAccessibleName(tr("Add New Hotkey"));
    m_addButton->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background-color: %1; border: none; "
                       "border-radius: 6px; padding: 4px 10px; }")
            .arg(Theme::accent(palette()).name()));
    connect(m_addButton, &QPushButton::clicked, this, [this] { m_manager.createNewHotkey(); });
    buttons->addWidget(m_addButton);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(&m_manager, &HotkeyManager::hotkeyConfigurationsChanged, this, &HotKeysView::rebuild);
    // Asked from the event loop, not from inside the key listener's delivery of the tap.
    connect(&m_manager, &HotkeyManager::loneModifierNeedsConfirmation, this,
            &HotKeysView::askAboutLoneModifier, Qt::QueuedConnection);
    rebuild();
}

HotKeysView::~HotKeysView()
{
    // Ending the learning may drop a row without keys: no rebuild of a page that is going.
    disconnect(&m_manager, nullptr, this, nullptr);
    endLearningShownHere();
}

void HotKeysView::askAboutLoneModifier(const KeyCombo& combo)
{
    const auto learning = m_manager.currentLearningConfig();
    if (!learning || m_manager.pendingLoneModifier() != combo)
        return;
    const QString key = KeyCombo::modifierNames(combo.hotkeyModifiers()).value(0);
    const QString acts =
        learning->action == HotkeyAction::showSelectedText
            ? tr("Every tap of %1 on its own, in every program, will open Ask Talvo.").arg(key)
            : tr("Every tap of %1 on its own, in every program, will start or stop dictation.").arg(key);
    const bool use = Alerts::shared().confirm(this, tr("Use %1 alone as a hotkey?").arg(key), acts,
                                              tr("Use %1 Alone").arg(key));
    if (m_manager.pendingLoneModifier() == combo)
        m_manager.answerLoneModifier(use);
}

void HotKeysView::hideEvent(QHideEvent* event)
{
    endLearningShownHere();
    QWidget::hideEvent(event);
}

void HotKeysView::endLearningShownHere()
{
    const auto learning = m_manager.currentLearningConfig();
    if (!m_manager.isRecordingHotkey() && !learning)
        return;
    const bool shownHere = !learning || std::any_of(m_rows.cbegin(), m_rows.cend(), [&](const auto& row) {
        return row && row->configuration().id == learning->id;
    });
    if (shownHere)
        m_manager.stopLearning();
}

QList<HotkeyConfigRow*> HotKeysView::rows() const
{
    QList<HotkeyConfigRow*> rows;
    for (const auto& row : m_rows) {
        if (row)
            rows << row.data();
    }
    return rows;
}

void HotKeysView::rebuild()
{
    // A row may be running the slot that changed the list: let it finish before it goes.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
    m_icons.clear();

    const QList<HotkeyConfiguration> all = m_manager.hotkeyConfigurations();
    auto addGroupRow = [&](const HotkeyConfiguration& configuration) {
        auto* group = new QWidget(m_list);
        auto* layout = new QHBoxLayout(group);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        QWidget* icon = groupIcon(configuration.action, configuration.isEnabled, group);
        layout->addWidget(icon);
        m_icons << icon;
        auto* row = new HotkeyConfigRow(m_manager, configuration, group);
        layout->addWidget(row, 1);
        if (!configuration.isEnabled) {
            auto* dim = new QGraphicsOpacityEffect(group);
            dim->setOpacity(0.6);
            group->setGraphicsEffect(dim);
        }
        m_listLayout->addWidget(group);
        m_rows << row;
    };

    for (const HotkeyConfiguration& configuration : all) {
        if (configuration.action == HotkeyAction::showSelectedText)
            addGroupRow(configuration);
    }
    m_listLayout->addWidget(SettingsStyle::divider(m_list));
    QString lastTranscribeId;
    for (const HotkeyConfiguration& configuration : all) {
        if (configuration.action == HotkeyAction::transcribe)
            lastTranscribeId = configuration.id;
    }
    for (const HotkeyConfiguration& configuration : all) {
        if (configuration.action != HotkeyAction::transcribe)
            continue;
        addGroupRow(configuration);
        if (configuration.id != lastTranscribeId)
            m_listLayout->addWidget(SettingsStyle::divider(m_list));
    }

    const auto last = std::find_if(all.cbegin(), all.cend(), [&](const HotkeyConfiguration& configuration) {
        return HotkeyManager::isLastDictationKey(configuration, all);
    });
    if (last != all.cend()) {
        m_lastKeyNote->setText(
            tr("Dictation always needs a hotkey: %1 can be neither switched off nor deleted while no other "
               "hotkey starts dictation.")
                .arg(HotkeyConfigRow::displayKeys(last->keyCombo).join(QStringLiteral("+"))));
    }
    m_lastKeyNote->setVisible(last != all.cend());
    fitRows();
}

void HotKeysView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitRows();
}

void HotKeysView::fitRows()
{
    int widest = 0;
    for (const auto& row : std::as_const(m_rows)) {
        if (row)
            widest = std::max(widest, row->oneLineWidth());
    }
    const QMargins margins = layout()->contentsMargins();
    const int oneLine = margins.left() + 32 + 12 + widest + margins.right();
    const bool compact = width() < oneLine;
    for (const auto& row : std::as_const(m_rows)) {
        if (row)
            row->setTwoLines(compact);
    }
    for (const auto& icon : std::as_const(m_icons)) {
        if (icon)
            icon->setVisible(!compact);
    }
}
