#include "chat_ui/NoteMentionPicker.h"

#include "ui/Icons.h"
#include "ui/PlainText.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

namespace {
// The desktop style draws a tick box's frame in a shade of the window colour, which a dark scheme loses
// against the list: there the rows draw it again in a faint text colour, so a note not attached still shows
// the box it can be ticked in, and a ticked one the same box around its tick.
class TickBoxDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        if (!Theme::isDark(option.palette) || !index.data(Qt::CheckStateRole).isValid())
            return;
        QStyleOptionViewItem row(option);
        initStyleOption(&row, index);
        const QWidget* widget = row.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const QRectF box = QRectF(style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &row, widget))
                               .adjusted(0.5, 0.5, -1.5, -1.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(Theme::withAlpha(row.palette.color(QPalette::Text), 0.45), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box, 2, 2);
        painter->restore();
    }
};
} // namespace

NoteMentionPicker::NoteMentionPicker(QWidget* parent)
    : QFrame(parent, Qt::Popup)
{
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(tr("Add notes as context"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(tr("Search notes..."));
    m_search->setAccessibleName(tr("Search notes"));
    m_search->addAction(Icons::symbol(QStringLiteral("magnifyingglass")), QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textChanged, this, &NoteMentionPicker::fill);
    layout->addWidget(m_search);
    m_list = new QListWidget(this);
    m_list->setAccessibleName(tr("Notes"));
    m_list->setMinimumSize(300, 240);
    // A long name (a kept version's "(edited in Talvo) <date time>") is read whole on two lines, never
    // scrolled sideways out of sight.
    m_list->setWordWrap(true);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setItemDelegate(new TickBoxDelegate(m_list));
    m_list->installEventFilter(this);
    connect(m_list, &QListWidget::itemClicked, this, &NoteMentionPicker::toggle);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // A screenful before the end, the next page joins.
        if (value >= m_list->verticalScrollBar()->maximum() - m_list->viewport()->height())
            addRows(pageSize);
    });
    layout->addWidget(m_list);
    auto* done = new QPushButton(tr("Done"), this);
    done->setAccessibleName(tr("Done"));
    // White on blue across the popup's width, in rounded corners.
    done->setObjectName(QStringLiteral("mentionDone"));
    done->setStyleSheet(QStringLiteral("#mentionDone { background-color: %1; color: white; border: none; "
                                       "border-radius: 6px; padding: 6px 0px; }")
                            .arg(Theme::named(Theme::Named::Blue, palette()).name()));
    connect(done, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(done);
    m_done = done;
    // Return in the search field presses "Done", as it does on the list and on the button.
    connect(m_search, &QLineEdit::returnPressed, done, &QPushButton::click);
    done->installEventFilter(this);
    // Arrows from the search field go on into the list.
    m_search->installEventFilter(this);
}

void NoteMentionPicker::toggle(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString id = item->data(Qt::UserRole).toString();
    for (const NoteContextItem& note : std::as_const(m_notes)) {
        if (note.id != id)
            continue;
        if (m_selectedIds.contains(id))
            m_selectedIds.removeAll(id);
        else
            m_selectedIds.append(id);
        showSelection(item, m_selectedIds.contains(id));
        Q_EMIT noteToggled(note);
        break;
    }
}

bool NoteMentionPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == m_list) {
        // Space ticks the row and attaches its note, as a click does; Return is "Done".
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            toggle(m_list->currentItem());
            return true;
        }
        if (returnKey) {
            m_done->click();
            return true;
        }
    } else if (watched == m_done && returnKey) {
        m_done->click();
        return true;
    } else if (watched == m_search && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) &&
               m_list->count() > 0) {
        m_list->setFocus(Qt::TabFocusReason);
        if (!m_list->currentItem())
            m_list->setCurrentRow(0);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void NoteMentionPicker::setNotes(const QList<NoteContextItem>& notes, const QList<NoteContextItem>& selected)
{
    // Newest first, by a key read once per note; equal dates keep their order.
    QList<std::pair<qint64, qsizetype>> order;
    order.reserve(notes.size());
    for (qsizetype i = 0; i < notes.size(); ++i)
        order.append({notes.at(i).date.isValid() ? notes.at(i).date.toMSecsSinceEpoch()
                                                 : std::numeric_limits<qint64>::min(),
                      i});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    m_notes.clear();
    m_notes.reserve(notes.size());
    for (const auto& [date, i] : std::as_const(order))
        m_notes.append(notes.at(i));
    m_selectedIds.clear();
    for (const NoteContextItem& note : selected)
        m_selectedIds.append(note.id);
    fill();
}

void NoteMentionPicker::setSelectedNotes(const QList<NoteContextItem>& selected)
{
    m_selectedIds.clear();
    for (const NoteContextItem& note : selected)
        m_selectedIds.append(note.id);
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        const bool selected = m_selectedIds.contains(item->data(Qt::UserRole).toString());
        if ((item->checkState() == Qt::Checked) != selected)
            showSelection(item, selected);
    }
}

void NoteMentionPicker::setSearchQuery(const QString& query)
{
    m_search->setText(query);
}

QList<NoteContextItem> NoteMentionPicker::filteredNotes() const
{
    const QString query = m_search->text().trimmed();
    if (query.isEmpty())
        return m_notes;
    QList<NoteContextItem> shown;
    for (const NoteContextItem& note : m_notes) {
        if (query.isEmpty() || note.title.contains(query, Qt::CaseInsensitive))
            shown.append(note);
    }
    return shown;
}

void NoteMentionPicker::fill()
{
    m_list->clear();
    m_shown = filteredNotes();
    addRows(pageSize);
}

void NoteMentionPicker::addRows(int count)
{
    const int first = m_list->count();
    const int end = std::min<int>(first + count, int(m_shown.size()));
    const QLocale locale;
    for (int i = first; i < end; ++i) {
        const NoteContextItem& note = m_shown.at(i);
        const QString date = locale.toString(note.date.date(), QLocale::ShortFormat);
        auto* item = new QListWidgetItem(
            note.title.isEmpty() ? tr("Untitled")
                                 : note.title + (date.isEmpty() ? QString() : QStringLiteral("  ·  ") + date),
            m_list);
        item->setData(Qt::UserRole, note.id);
        item->setData(Qt::UserRole + 1, note.isMeeting);
        item->setData(Qt::AccessibleTextRole, note.title);
        item->setToolTip(PlainText::toolTip(note.title));
        showSelection(item, m_selectedIds.contains(note.id));
    }
}

void NoteMentionPicker::showSelection(QListWidgetItem* item, bool selected)
{
    const bool meeting = item->data(Qt::UserRole + 1).toBool();
    item->setIcon(Icons::symbol(meeting ? QStringLiteral("person.2") : QStringLiteral("note.text"),
                                selected ? Theme::named(Theme::Named::Blue, palette()) : QColor()));
    // The tick shows what is attached; only the picker changes it, so that a tick always means a note sent.
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    item->setCheckState(selected ? Qt::Checked : Qt::Unchecked);
}
