/*
 * Lists the configured hotkeys as rows and rebuilds them whenever the manager's list changes. A
 * deleted row leaves a picture of itself, which shrinks and fades while the new rows are already
 * in place. Learning a key is tied to the page: hiding or destroying it stops the learning shown
 * here, and a rebuild that falls into the hiding waits for the next show. After a rebuild, a
 * resize or a layout request, all rows switch together between one and two lines.
 */
#include "settings/HotKeysView.h"

#include "hud/TimedAnimation.h"
#include "input/HotkeyManager.h"
#include "settings/HotkeyConfigRow.h"
#include "settings/SettingsStyle.h"
#include "ui/Alerts.h"
#include "ui/Divider.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Also part of the picture's height in pictureOfLeavingRow(), so a change here reaches both the
// list and the closing animation.
constexpr int rowSpacing = 16;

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
    // The radius is half of the 32 pixel side, which makes the circle. HexArgb keeps the alpha in
    // the colour name; a plain name() would give an opaque background.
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
    // Spaced item by item, so the space of a deleted row can close up with it.
    m_listLayout->setSpacing(0);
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
    // The question arrives through the event queue: by now the learning may have ended or another
    // key may be waiting, and then there is nothing to ask.
    if (!learning || m_manager.pendingLoneModifier() != combo)
        return;
    // value(0) yields an empty string instead of failing if the list has no names.
    const QString key = KeyCombo::modifierNames(combo.hotkeyModifiers()).value(0);
    const QString acts =
        learning->action == HotkeyAction::showSelectedText
            ? tr("Every tap of %1 on its own, in every program, will open Ask Talvo.").arg(key)
            : tr("Every tap of %1 on its own, in every program, will start or stop dictation.").arg(key);
    const bool use = Alerts::shared().confirm(this, tr("Use %1 alone as a hotkey?").arg(key), acts,
                                              tr("Use %1 Alone").arg(key));
    // The state can change while the dialog is open, so the answer is passed on only if the same
    // key still waits for it.
    if (m_manager.pendingLoneModifier() == combo)
        m_manager.answerLoneModifier(use);
}

void HotKeysView::hideEvent(QHideEvent* event)
{
    // The window may be going (it hides its widgets before destroying them): a row dropped with the learning
    // is taken off the page when it is next shown, not among widgets that are going.
    m_deferRebuild = true;
    // If stopping the learning changes the list, rebuild() is called from within this line and
    // merely sets m_outOfDate.
    endLearningShownHere();
    m_deferRebuild = false;
    QWidget::hideEvent(event);
}

void HotKeysView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Reads and clears the mark in one step, so a postponed rebuild runs once and not at each
    // later show.
    if (std::exchange(m_outOfDate, false))
        rebuild();
}

void HotKeysView::endLearningShownHere()
{
    const auto learning = m_manager.currentLearningConfig();
    if (!m_manager.isRecordingHotkey() && !learning)
        return;
    // Recording without a configuration to compare counts as shown here. Otherwise a row of this
    // page must have the same id, so learning that belongs to a row elsewhere goes on.
    const bool shownHere = !learning || std::any_of(m_rows.cbegin(), m_rows.cend(), [&](const auto& row) {
        return row && row->configuration().id == learning->id;
    });
    if (shownHere)
        m_manager.stopLearning();
}

QList<HotkeyConfigRow*> HotKeysView::rows() const
{
    QList<HotkeyConfigRow*> rows;
    // Null entries are skipped, so the result can be shorter than m_rows.
    for (const auto& row : m_rows) {
        if (row)
            rows << row.data();
    }
    return rows;
}

// Returns a picture of the row whose removal was requested, or nullptr when there is nothing to
// animate: no request, a configuration that is still in the list, or no row showing it. It reads
// the old rows, so rebuild() must call it before clearing m_rows.
QWidget* HotKeysView::pictureOfLeavingRow(const QList<HotkeyConfiguration>& all)
{
    const QString id = std::exchange(m_removalRequestedId, QString());
    const auto kept = [&](const HotkeyConfiguration& configuration) {
        return configuration.id == id;
    };
    if (id.isEmpty() || std::any_of(all.cbegin(), all.cend(), kept))
        return nullptr;
    const auto leaving = std::find_if(m_rows.cbegin(), m_rows.cend(),
                                      [&](const auto& row) { return row && row->configuration().id == id; });
    if (leaving == m_rows.cend())
        return nullptr;
    const auto transcribeRows = std::count_if(m_rows.cbegin(), m_rows.cend(), [](const auto& row) {
        return row && row->configuration().action == HotkeyAction::transcribe;
    });
    // The group holds the icon as well as the row, so the picture shows both.
    QWidget* group = (*leaving)->parentWidget();
    // The row, and with a second transcription row the divider between them and its space.
    const int divider = transcribeRows >= 2 ? 1 + rowSpacing : 0;
    auto* picture = new QLabel(m_list);
    picture->setPixmap(group->grab());
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The ignored width keeps the picture from holding the page wider than its new rows need.
    picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // A group 40 pixels high with a divider gives 40 + 1 + 16 = 57.
    picture->setFixedHeight(group->height() + divider);
    picture->setGraphicsEffect(new QGraphicsOpacityEffect(picture));
    return picture;
}

// Scales spacing, height and opacity by the part that is left. At progress 0.5 a picture 57 high
// is drawn 29 high, with 8 pixels of space above it and opacity 0.5. `spacing` must already be in
// m_listLayout, because the final step takes it out of there and deletes it.
void HotKeysView::closeUpLeavingRow(QSpacerItem* spacing, int height)
{
    m_leavingSpacing = spacing;
    if (!m_leavingAnimation)
        m_leavingAnimation = new TimedAnimation(this);
    m_leavingAnimation->start(
        0, 1, removalSeconds, TimedAnimation::easeInOut(),
        [this, height](double progress) {
            // Nothing is left to shrink once dropLeavingRow() has let go of the two.
            if (!m_leavingRow || !m_leavingSpacing)
                return;
            const double left = 1 - progress;
            m_leavingSpacing->changeSize(0, qRound(rowSpacing * left), QSizePolicy::Minimum,
                                         QSizePolicy::Fixed);
            m_leavingRow->setFixedHeight(qRound(height * left));
            // The cast relies on the opacity effect that pictureOfLeavingRow() puts on the
            // picture.
            static_cast<QGraphicsOpacityEffect*>(m_leavingRow->graphicsEffect())->setOpacity(left);
            // changeSize() does not tell the layout, which would otherwise go on using the old
            // size.
            m_listLayout->invalidate();
            m_list->updateGeometry(); // the page around the list follows its new height
        },
        [this] {
            // An item taken out of a layout belongs to the caller, hence the delete.
            m_listLayout->removeItem(m_leavingSpacing);
            delete m_leavingSpacing;
            m_leavingSpacing = nullptr;
            if (m_leavingRow) {
                m_listLayout->removeWidget(m_leavingRow);
                m_leavingRow->hide();
                m_leavingRow->deleteLater();
            }
            m_leavingRow = nullptr;
        });
}

void HotKeysView::dropLeavingRow()
{
    // Whatever still closes up goes with the other items of the list.
    if (m_leavingAnimation)
        m_leavingAnimation->stop();
    // Only the pointers are cleared. The spacer and the picture are still in the layout, and
    // rebuild() removes them right after this call.
    m_leavingSpacing = nullptr;
    m_leavingRow = nullptr;
}

// Replaces all rows with new ones from the manager's list: the showSelectedText hotkeys, a
// divider, then the transcription hotkeys with a divider between each two. The picture of a
// deleted row is taken before the old rows go and is placed among the new ones.
void HotKeysView::rebuild()
{
    if (m_deferRebuild) {
        m_outOfDate = true;
        return;
    }
    const QList<HotkeyConfiguration> all = m_manager.hotkeyConfigurations();
    QString afterLeaving; // the transcription row that took the deleted one's place, none for the last
    // Copied first, because pictureOfLeavingRow() clears the member.
    const QString removed = m_removalRequestedId;
    QWidget* leaving = pictureOfLeavingRow(all);
    if (leaving) {
        // Finds the transcription row that followed the deleted one in the old order. With rows 1,
        // 2 and 3 and row 2 deleted, `passed` turns true at 2 and the id of 3 is taken; with row 3
        // deleted the id stays empty.
        bool passed = false;
        for (const auto& row : std::as_const(m_rows)) {
            if (!row || row->configuration().action != HotkeyAction::transcribe)
                continue;
            if (passed) {
                afterLeaving = row->configuration().id;
                break;
            }
            passed = row->configuration().id == removed;
        }
    }
    // Must come before the layout is emptied, or a running animation could touch a spacer that is
    // already deleted.
    dropLeavingRow();
    // A row may be running the slot that changed the list: let it finish before it goes.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden now because deleteLater() waits for the event loop, and until then the old
            // row would show among the new ones.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
    m_icons.clear();

    const auto place = [this](QWidget* widget) {
        // Space goes before an item, not after it, so the list neither starts nor ends with a gap.
        if (m_listLayout->count() > 0)
            m_listLayout->addSpacing(rowSpacing);
        m_listLayout->addWidget(widget);
    };
    QSpacerItem* leavingSpacing = nullptr;
    const auto placeLeaving = [&] {
        // The first call sets leavingSpacing, so the call after the loop places the picture only
        // if no row in the loop did.
        if (!leaving || leavingSpacing)
            return;
        // Made by hand rather than through place(), because the animation needs the spacer itself
        // to shrink it.
        leavingSpacing = new QSpacerItem(0, rowSpacing, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_listLayout->addSpacerItem(leavingSpacing);
        m_listLayout->addWidget(leaving);
    };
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
        connect(row, &HotkeyConfigRow::removalRequested, this, [this](const QString& id) {
            // Has to be set before the list changes, since rebuild() learns from it which row is
            // leaving.
            m_removalRequestedId = id;
            // Refused: the list does not change, and the request is forgotten with this turn.
            QMetaObject::invokeMethod(
                this, [this] { m_removalRequestedId.clear(); }, Qt::QueuedConnection);
        });
        place(group);
        m_rows << row;
    };

    for (const HotkeyConfiguration& configuration : all) {
        if (configuration.action == HotkeyAction::showSelectedText)
            addGroupRow(configuration);
    }
    place(Divider::horizontal(m_list));
    // Found ahead of the placing loop, so the last transcription row gets no divider below it.
    QString lastTranscribeId;
    for (const HotkeyConfiguration& configuration : all) {
        if (configuration.action == HotkeyAction::transcribe)
            lastTranscribeId = configuration.id;
    }
    for (const HotkeyConfiguration& configuration : all) {
        if (configuration.action != HotkeyAction::transcribe)
            continue;
        if (configuration.id == afterLeaving)
            placeLeaving();
        addGroupRow(configuration);
        if (configuration.id != lastTranscribeId)
            place(Divider::horizontal(m_list));
    }
    placeLeaving();
    if (leaving) {
        m_leavingRow = leaving;
        // setFixedHeight() also sets the minimum, so this gives the picture's full starting height
        // before a layout has run.
        closeUpLeavingRow(leavingSpacing, leaving->minimumHeight());
    }

    // Takes the first configuration that qualifies. If there is none, the note is hidden and its
    // old text stays unseen.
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

bool HotKeysView::event(QEvent* event)
{
    // A row's keys measure their full width only once polished, after the rebuild that placed them.
    if (event->type() == QEvent::LayoutRequest)
        fitRows();
    // The base class still gets the event, whether or not the rows were fitted.
    return QWidget::event(event);
}

void HotKeysView::fitRows()
{
    // The widest row decides for all of them, so the rows keep one shape.
    int widest = 0;
    for (const auto& row : std::as_const(m_rows)) {
        if (row)
            widest = std::max(widest, row->oneLineWidth());
    }
    const QMargins margins = layout()->contentsMargins();
    // With margins of 8 and a widest row of 400, this is 8 + 32 + 12 + 400 + 8 = 460, so a page
    // 459 wide turns compact. The 32 is the circle of groupIcon() and the 12 the spacing in
    // addGroupRow(); they must change together.
    const int oneLine = margins.left() + 32 + 12 + widest + margins.right();
    const bool compact = width() < oneLine;
    for (const auto& row : std::as_const(m_rows)) {
        if (row)
            row->setTwoLines(compact);
    }
    // The compact form hides the icons, which leaves their width to the rows.
    for (const auto& icon : std::as_const(m_icons)) {
        if (icon)
            icon->setVisible(!compact);
    }
}
