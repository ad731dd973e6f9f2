#include "chat_ui/NoteMentionPicker.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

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
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QString id = item->data(Qt::UserRole).toString();
        for (const NoteContextItem& note : std::as_const(m_notes)) {
            if (note.id != id)
                continue;
            if (m_selectedIds.contains(id))
                m_selectedIds.removeAll(id);
            else
                m_selectedIds.append(id);
            Q_EMIT noteToggled(note);
            break;
        }
        fill();
    });
    layout->addWidget(m_list);
    auto* done = new QPushButton(tr("Done"), this);
    done->setAccessibleName(tr("Done"));
    connect(done, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(done);
}

void NoteMentionPicker::setNotes(const QList<NoteContextItem>& notes, const QList<NoteContextItem>& selected)
{
    m_notes = notes;
    std::stable_sort(m_notes.begin(), m_notes.end(),
                     [](const NoteContextItem& a, const NoteContextItem& b) { return a.date > b.date; });
    m_selectedIds.clear();
    for (const NoteContextItem& note : selected)
        m_selectedIds.append(note.id);
    fill();
}

void NoteMentionPicker::setSearchQuery(const QString& query)
{
    m_search->setText(query);
}

QList<NoteContextItem> NoteMentionPicker::filteredNotes() const
{
    const QString query = m_search->text().trimmed();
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
    const QColor blue = Theme::named(Theme::Named::Blue, palette());
    for (const NoteContextItem& note : filteredNotes()) {
        const bool selected = m_selectedIds.contains(note.id);
        const QString date = QLocale().toString(note.date.date(), QLocale::ShortFormat);
        auto* item = new QListWidgetItem(
            Icons::symbol(note.isMeeting ? QStringLiteral("person.2") : QStringLiteral("note.text"),
                          selected ? blue : QColor()),
            note.title.isEmpty() ? tr("Untitled")
                                 : note.title + (date.isEmpty() ? QString() : QStringLiteral("  ·  ") + date),
            m_list);
        item->setData(Qt::UserRole, note.id);
        item->setCheckState(selected ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::AccessibleTextRole, note.title);
    }
}
