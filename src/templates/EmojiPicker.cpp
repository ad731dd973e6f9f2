/*
 * Builds a popup in which an emoji is found by name or by group and picked with the mouse or the
 * keyboard. The catalogue fills an item model once, a filter proxy narrows it by the search text,
 * and the grid shows the proxy. Clicks, activation and Return in the search field all end in pick,
 * which closes the popup before it announces the choice. Rows are read through the proxy, so row
 * numbers are those of the filtered list.
 */
#include "templates/EmojiPicker.h"

#include "templates/EmojiCatalog.h"
#include "templates/EmojiPickerManager.h"
#include "ui/ClearButton.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The cell's display text is the emoji itself, so its name for searching and its group index need
// roles of their own.
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kGroupRole = Qt::UserRole + 2;

QFont emojiFont(int pixelSize)
{
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

EmojiPicker::EmojiPicker(NotificationCenter& center, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_center(center)
{
    setObjectName(QStringLiteral("emojiPicker"));
    setAccessibleName(tr("Emoji Picker"));
    setFrameShape(QFrame::StyledPanel);
    setMinimumSize(360, 380);
    resize(380, 420);

    const EmojiCatalog& catalog = EmojiCatalog::standard();
    m_model = new QStandardItemModel(this);
    m_model->setColumnCount(1);
    for (const EmojiCatalog::Entry& entry : catalog.entries()) {
        auto* item = new QStandardItem(entry.emoji);
        item->setData(entry.name, kNameRole);
        item->setData(entry.group, kGroupRole);
        item->setToolTip(entry.name);
        item->setData(entry.name, Qt::AccessibleTextRole);
        item->setEditable(false);
        m_model->appendRow(item);
    }
    m_filter = new QSortFilterProxyModel(this);
    m_filter->setSourceModel(m_model);
    // Typed text is matched against the name; the proxy would otherwise filter on the display
    // text, which is the emoji.
    m_filter->setFilterRole(kNameRole);
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(tr("Search emoji"));
    m_search->setAccessibleName(tr("Search Emoji"));
    ClearButton::addOnceTyped(m_search);

    auto* groupRow = new QHBoxLayout;
    groupRow->setSpacing(2);
    for (int group = 0; group < catalog.groups().size(); ++group) {
        const auto first =
            std::find_if(catalog.entries().cbegin(), catalog.entries().cend(),
                         [&](const EmojiCatalog::Entry& entry) { return entry.group == group; });
        // A group without entries gets no button, since there is no emoji to show on it and no row
        // to scroll to.
        if (first == catalog.entries().cend())
            continue;
        auto* button = new QToolButton(this);
        button->setText(first->emoji);
        button->setFont(emojiFont(18));
        button->setAutoRaise(true);
        button->setToolTip(catalog.groups()[group]);
        button->setAccessibleName(catalog.groups()[group]);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QToolButton::clicked, this, [this, group] { scrollToGroup(group); });
        groupRow->addWidget(button);
        m_groupButtons.append(button);
    }
    groupRow->addStretch(1);

    m_grid = new QListView(this);
    m_grid->setAccessibleName(tr("Emoji"));
    m_grid->setModel(m_filter);
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    m_grid->setUniformItemSizes(true);
    m_grid->setGridSize(QSize(40, 40));
    m_grid->setFont(emojiFont(26));
    m_grid->setMouseTracking(true);
    m_grid->setCursor(Qt::PointingHandCursor);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setFrameShape(QFrame::NoFrame);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->addWidget(m_search);
    layout->addLayout(groupRow);
    layout->addWidget(m_grid, 1);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // A fixed string takes characters such as "." or "(" literally rather than as a pattern.
        // Outer spaces are dropped, so " cat " searches for "cat" and spaces alone show the whole
        // list.
        m_filter->setFilterFixedString(text.trimmed());
        // A search can hide all the rows of a group, so the group buttons work only while the
        // search is empty.
        for (QToolButton* button : std::as_const(m_groupButtons))
            button->setEnabled(text.trimmed().isEmpty());
    });
    connect(m_grid, &QListView::clicked, this,
            [this](const QModelIndex& index) { pick(index.data(Qt::DisplayRole).toString()); });
    // Activation brings Enter on the current cell, which is no click. Where one click causes both
    // signals, pick drops the second.
    connect(m_grid, &QListView::activated, this,
            [this](const QModelIndex& index) { pick(index.data(Qt::DisplayRole).toString()); });
    m_search->installEventFilter(this);
    // Return takes the first match, so typing a name and pressing Return is enough; with no match
    // it does nothing.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        if (m_filter->rowCount() > 0)
            pick(m_filter->index(0, 0).data(Qt::DisplayRole).toString());
    });
}

bool EmojiPicker::eventFilter(QObject* watched, QEvent* event)
{
    // Down from the search field moves into the grid, so a pick needs no pointer.
    if (watched == m_search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && m_filter->rowCount() > 0) {
        m_grid->setFocus(Qt::TabFocusReason);
        m_grid->setCurrentIndex(m_filter->index(0, 0));
        // The key is used up here and does not reach the search field as well.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void EmojiPicker::popup(QWidget* anchor)
{
    // Clearing a used search also runs the textChanged handler, which restores the full list and
    // the group buttons before the grid is scrolled to its top.
    m_search->clear();
    m_grid->scrollToTop();
    if (anchor) {
        QPoint position = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
        if (const QScreen* screen = anchor->screen()) {
            const QRect available = screen->availableGeometry();
            // Keeps the popup within the screen's width: with 0 to 1919 available and a width of
            // 380, x is at most 1539.
            position.setX(std::clamp(position.x(), available.left(), available.right() - width()));
            // Too low for the screen, the popup goes above the anchor instead. An anchor at y 500
            // and 50 high puts a popup of height 420 at 554; its end at 974 is past an available
            // bottom of 900, so it moves to 500 - 420 - 4 = 76.
            if (position.y() + height() > available.bottom())
                position.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height() - 4);
        }
        move(position);
    }
    show();
    m_search->setFocus(Qt::PopupFocusReason);
}

void EmojiPicker::pick(const QString& emoji)
{
    // A style that activates a cell on one click reports the click twice, as a click and as an activation;
    // the picker closes on the first, and a closed picker picks nothing more.
    if (emoji.isEmpty() || !isVisible())
        return;
    // Hidden before anything is announced, so a second call made while the receivers run finds the
    // picker closed and returns.
    hide();
    Q_EMIT emojiSelected(emoji);
    EmojiPickerManager::postSelection(m_center, emoji);
}

QStringList EmojiPicker::visibleEmoji() const
{
    QStringList result;
    for (int row = 0; row < m_filter->rowCount(); ++row)
        result.append(m_filter->index(row, 0).data(Qt::DisplayRole).toString());
    return result;
}

void EmojiPicker::scrollToGroup(int group)
{
    // The proxy is not sorted, so rows keep the catalogue's order and the first row of the group
    // is where it starts.
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        const QModelIndex index = m_filter->index(row, 0);
        if (index.data(kGroupRole).toInt() == group) {
            m_grid->scrollTo(index, QAbstractItemView::PositionAtTop);
            return;
        }
    }
}
