/*
 * Shows the note manager's notes as a searchable list and turns clicks, keys and menu choices into
 * calls on the manager. Answers come back as signals: a model reset or a change of the selected
 * note makes the view choose its page again or move the highlight, and failures appear as text
 * above the list. The selected note belongs to the manager, and the list mirrors it. Loading
 * starts when the view is shown with no notes, and a flag carries the choice of a first note over
 * to the moment they arrive.
 */
#include "notes/NotesView.h"

#include "notes/NoteManager.h"
#include "notes/NotesListModel.h"
#include "ui/Alerts.h"
#include "ui/ClearButton.h"
#include "ui/Dates.h"
#include "ui/Icons.h"
#include "ui/Notice.h"
#include "ui/PlainText.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// A row: the title on one line over the date, on a rounded tint when selected.
class NoteRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Depends on the font alone, not on the row, which the list's uniform item sizes rely on. The
    // height is both text lines, a gap of 4, the padding of 6 above and below, and the inset of 2
    // on each side that paint() takes off: two lines of 16 give 16 + 16 + 4 + 12 + 4 = 52. A
    // change to the offsets in paint() needs the same change here.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        QFont title = option.font;
        title.setBold(true);
        return {200, QFontMetrics(title).height() + QFontMetrics(option.font).height() + 4 + 12 + 4};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The painter is shared by all rows, so pen, brush, font and antialiasing are put back at
        // the end.
        painter->save();
        const QPalette& palette = option.palette;
        const QRect box = option.rect.adjusted(2, 2, -2, -2);
        if (option.state & QStyle::State_Selected) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(Theme::isDark(palette) ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 13));
            painter->drawRoundedRect(box, 6, 6);
        }
        // A row 300 wide leaves a box of 296 and a content width of 276 for the title.
        const QRect content = box.adjusted(10, 6, -10, -6);
        QFont title = option.font;
        title.setBold(true);
        painter->setFont(title);
        painter->setPen(Theme::primaryText(palette));
        const QFontMetrics titleMetrics(title);
        // drawText() at a point takes the baseline, not the top of the text, hence the ascent.
        painter->drawText(content.topLeft() + QPoint(0, titleMetrics.ascent()),
                          PlainText::elidedName(index.data(NotesListModel::TitleRole).toString(),
                                                titleMetrics, content.width()));
        QFont small = option.font;
        small.setPointSizeF(option.font.pointSizeF() * 0.85);
        painter->setFont(small);
        painter->setPen(Theme::secondaryText(palette));
        const QDateTime date = index.data(NotesListModel::UpdatedAtRole).toDateTime().toLocalTime();
        // The second baseline lies one full title line and the gap of 4 below the top; the smaller
        // font fits in the line sizeHint() reserved at full size.
        painter->drawText(content.topLeft() +
                              QPoint(0, titleMetrics.height() + 4 + QFontMetrics(small).ascent()),
                          NotesView::dateText(date));
        painter->restore();
    }
};

} // namespace

QString NotesView::dateText(const QDateTime& date)
{
    // Local time comes before the day is taken: 23:30 UTC on the 3rd is 01:30 on the 4th at UTC+2,
    // so the row shows the 4th. A date that is local already is left as it is.
    return Dates::medium(date.toLocalTime().date());
}

NotesView::NotesView(NoteManager& manager, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_model(new NotesListModel(manager, this))
{
    setObjectName(QStringLiteral("notesView"));
    setAccessibleName(tr("Notes"));
    setWindowTitle(tr("Notes"));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto* bar = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(tr("Search notes"));
    m_search->setAccessibleName(tr("Search notes"));
    ClearButton::addOnceTyped(m_search);
    applyPlaceholderColour();
    bar->addWidget(m_search, 1);
    m_newNote = new QToolButton(this);
    m_newNote->setIcon(Icons::symbol(QStringLiteral("square.and.pencil")));
    m_newNote->setToolTip(tr("New Note"));
    m_newNote->setAccessibleName(tr("New Note"));
    m_newNote->setProperty("newItem", true); // the main window's Ctrl+N
    m_newNote->setAutoRaise(true);
    bar->addWidget(m_newNote);
    layout->addLayout(bar);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("notesMessage"));
    // Error texts and note titles may hold characters that look like markup; they are shown as
    // they are.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::named(Theme::Named::Red).name()));
    m_message->hide();
    layout->addWidget(m_message);
    m_notice = new Notice(this);
    layout->addWidget(m_notice);

    m_stack = new QStackedWidget(this);
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("notesList"));
    m_list->setAccessibleName(tr("Notes list"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new NoteRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_stack->addWidget(m_list);
    m_empty = new QLabel(tr("No notes found"), m_stack);
    m_empty->setAlignment(Qt::AlignCenter);
    // HexArgb keeps the colour's transparency, which the default form of name() would drop.
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText().name(QColor::HexArgb)));
    m_stack->addWidget(m_empty);
    m_loading = new QLabel(tr("Loading notes..."), m_stack);
    m_loading->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_loading);
    layout->addWidget(m_stack, 1);

    // The model takes the text first, as updateState() reads the filtered notes and the search
    // state from it.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model->setSearchText(text);
        updateState();
    });
    connect(m_newNote, &QToolButton::clicked, this, &NotesView::createNewNote);
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { m_manager.openNote(m_model->noteAt(index.row())); });
    // Covers the keyboard as well, where Return opens the current row without a click.
    connect(m_list, &QListView::activated, this,
            [this](const QModelIndex& index) { m_manager.openNote(m_model->noteAt(index.row())); });
    connect(m_list, &QListView::customContextMenuRequested, this, &NotesView::showContextMenu);
    // A reset drops the list's selection, so it is set again from the manager. This connection is
    // made after setModel(), so the list has done its own reset by the time it runs.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        updateState();
        syncSelection();
    });
    connect(&m_manager, &NoteManager::selectedNoteChanged, this, &NotesView::syncSelection);
    connect(&m_manager, &NoteManager::isLoadingChanged, this, &NotesView::updateState);
    // Completes a showEvent() that came during loading. The flag is taken down before selecting,
    // so later changes to the notes do not select again; if the view was hidden meanwhile, the
    // next show decides afresh.
    connect(&m_manager, &NoteManager::notesChanged, this, [this] {
        if (!m_appearWhenLoaded || m_manager.isLoading())
            return;
        m_appearWhenLoaded = false;
        if (isVisible())
            selectNewestWhenNoneSelected();
    });
    connect(&m_manager, &NoteManager::createFailed, this,
            [this](const QString& why) { showMessage(tr("Could not create note: %1").arg(why)); });
    connect(&m_manager, &NoteManager::deleteFailed, this, [this](const QString&, const QString& why) {
        showMessage(tr("Could not delete note: %1").arg(why));
    });
    // A note the page shows says so there; one changed from the list only (a rename) says so here.
    connect(&m_manager, &NoteManager::keptAsNewNote, this,
            [this](const NotePtr& original, const NotePtr& kept, const QString& message) {
                if (m_manager.selectedNote() != original && m_manager.selectedNote() != kept)
                    m_notice->say(message);
            });
    connect(
        &m_manager, &NoteManager::loadProblems, this,
        [this](const QStringList& damaged, const QStringList& unreadable) {
            QStringList lines;
            if (!damaged.isEmpty())
                lines << tr("%n note file(s) are not valid UTF-8 text; they are listed as far as they could "
                            "be read and kept as they are.",
                            nullptr, int(damaged.size()));
            if (!unreadable.isEmpty())
                lines << tr("%n note file(s) could not be read; they are not listed and kept as they are.",
                            nullptr, int(unreadable.size()));
            // With both lists empty the joined text is empty, which hides the label.
            showMessage(lines.join(u' '));
            m_message->setToolTip(PlainText::toolTip((damaged + unreadable).join(u'\n')));
        });
    auto* deleteKey = new QShortcut(QKeySequence::Delete, m_list);
    // Works only while the list itself has the focus, so Delete in the search field still deletes
    // text.
    deleteKey->setContext(Qt::WidgetShortcut);
    // One stray press away from losing a note: the key asks once; the menu's "Delete" does not.
    connect(deleteKey, &QShortcut::activated, this, [this] {
        const NotePtr note = m_model->noteAt(m_list->currentIndex().row());
        if (note &&
            Alerts::askBeforeDeleting(this, note->title().isEmpty() ? tr("Untitled note") : note->title()))
            deleteNote(note);
    });
    updateState();
}

void NotesView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change can arrive while the constructor is still running, before the search field
    // exists.
    if (event->type() == QEvent::PaletteChange && m_search)
        applyPlaceholderColour();
}

void NotesView::applyPlaceholderColour()
{
    // The field has a palette of its own and so does not simply follow the view's; it is worked
    // out again at each palette change.
    m_search->setPalette(Theme::fieldPalette(palette()));
}

void NotesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_manager.notes().isEmpty() && !m_manager.isLoading())
        m_manager.loadNotes();
    // Read after loadNotes(): a load still under way leaves the choice to the notesChanged
    // handler, while one that finished at once is served by the next line.
    m_appearWhenLoaded = m_manager.isLoading();
    selectNewestWhenNoneSelected();
}

void NotesView::selectNewestWhenNoneSelected()
{
    // With nothing selected, the newest note of the whole list is, whatever the search shows.
    if (!m_manager.selectedNote() && !m_manager.notes().isEmpty()) {
        // The emptiness check above matters, as max_element() would otherwise return the end,
        // which must not be dereferenced. Of notes with equal times the first wins: for 9:00,
        // 11:00, 11:00 it is the second note.
        const QList<NotePtr>& notes = m_manager.notes();
        m_manager.setSelectedNote(
            *std::max_element(notes.cbegin(), notes.cend(), [](const NotePtr& a, const NotePtr& b) {
                return a->updatedAt() < b->updatedAt();
            }));
    }
}

// The order of the cases counts: the first load has no notes either and would otherwise show the
// empty page. A reload with notes present keeps the list in view, and so does an empty result
// while the model is searching.
void NotesView::updateState()
{
    if (m_manager.isLoading() && m_manager.notes().isEmpty())
        m_stack->setCurrentWidget(m_loading);
    else if (m_model->filteredNotes().isEmpty() && !m_model->isSearching())
        m_stack->setCurrentWidget(m_empty);
    else
        m_stack->setCurrentWidget(m_list);
}

void NotesView::syncSelection()
{
    const NotePtr selected = m_manager.selectedNote();
    int row = selected ? m_model->rowOf(selected->id()) : -1;
    // The model hands out its rows in portions, so the note's row may not be there yet: for row
    // 250 with 100 rows present, more are fetched until the count passes 250 or none are left. A
    // row of -1 skips the loop.
    while (row >= m_model->rowCount() && m_model->canFetchMore({}))
        m_model->fetchMore({});
    if (row < 0) {
        m_list->clearSelection();
        return;
    }
    const QModelIndex index = m_model->index(row);
    // Makes the row current as well as selected, since the Delete key acts on the current row.
    // This sends neither clicked nor activated, so the note is not opened again from here.
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void NotesView::showMessage(const QString& text)
{
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

void NotesView::createNewNote()
{
    showMessage({});
    // The answer may come after the view is gone; the guarded pointer is then null. A null note is
    // passed over here, as createFailed brings the message.
    QPointer<NotesView> self(this);
    m_manager.createNote(tr("New Note"), {}, [self](const NotePtr& note) {
        if (self && note)
            self->m_manager.setSelectedNote(note);
    });
}

// Deletes without asking; a caller that wants a question, as the Delete key does, asks first. A
// failure comes back through deleteFailed.
void NotesView::deleteNote(const NotePtr& note)
{
    if (note)
        m_manager.deleteNote(note);
}

// Returns while the dialog is still open; the renaming happens in the click handler. That handler
// holds the note weakly, so an open dialog does not keep a deleted note alive, and if the note is
// gone the dialog just closes.
void NotesView::startRename(const NotePtr& note)
{
    if (!note)
        return;
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Rename Note"));
    dialog->setAccessibleName(tr("Rename Note"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(16);
    auto* heading = new QLabel(tr("Rename Note"), dialog);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    auto* field = new QLineEdit(note->title(), dialog);
    field->setPlaceholderText(tr("Note Title"));
    field->setAccessibleName(tr("Note Title"));
    field->setMinimumWidth(300);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setAccessibleName(tr("Cancel"));
    QPushButton* rename = buttons->addButton(tr("Rename"), QDialogButtonBox::AcceptRole);
    rename->setAccessibleName(tr("Rename"));
    rename->setDefault(true);
    layout->addWidget(buttons);
    auto refresh = [field, rename] {
        rename->setEnabled(!field->text().isEmpty());
    };
    connect(field, &QLineEdit::textChanged, dialog, refresh);
    // The starting title sends no textChanged, so the button is set once by hand: it starts
    // disabled for an untitled note.
    refresh();
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), dialog);
    // Goes through click(), which does nothing on a disabled button, so an empty title is refused
    // here too.
    connect(shortcut, &QShortcut::activated, rename, &QPushButton::click);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    std::weak_ptr<Note> weak = note;
    connect(rename, &QPushButton::clicked, dialog, [this, dialog, field, weak] {
        const NotePtr target = weak.lock();
        if (field->text().isEmpty())
            return;
        if (target && target->title() != field->text()) {
            // The first answer of this rename's save is shown here: the note may be open nowhere.
            auto answered = std::make_shared<bool>(false);
            // Both connections are made before the rename, so an answer sent at once is not
            // missed. They belong to the view, not the dialog, which closes before a later answer.
            // If the save succeeds, the flag is set, and a failure of some later save uses up this
            // connection without blaming the rename.
            connect(
                target.get(), &Note::saveFailed, this,
                [this, answered](const QString&, const QString& why) {
                    if (!std::exchange(*answered, true))
                        showMessage(tr("Could not rename note: %1").arg(why));
                },
                Qt::SingleShotConnection);
            connect(
                target.get(), &Note::saved, this, [answered] { *answered = true; }, Qt::SingleShotConnection);
            // Cleared before the rename, so that a failure reported during it stays visible.
            showMessage({});
            target->renameFromList(field->text());
            m_manager.announceChange();
        }
        dialog->accept();
    });
    dialog->open();
    field->selectAll();
    field->setFocus();
}

void NotesView::showContextMenu(const QPoint& position)
{
    // The position is in the viewport's coordinates, as indexAt() expects and as mapToGlobal()
    // below uses it. Over empty space the row is -1.
    const NotePtr note = m_model->noteAt(m_list->indexAt(position).row());
    if (!note)
        return;
    // The view may be deleted while its menu is open (its page replaced), and the menu with it: the actions
    // are then gone too and run nothing.
    const QPointer<QMenu> menu = new QMenu(this);
    // Each action holds the note itself, not its row, so it still means the same note if the list
    // changes while the menu is open.
    menu->addAction(Icons::symbol(QStringLiteral("pencil")), tr("Rename"), this,
                    [this, note] { startRename(note); });
    menu->addAction(Icons::symbol(QStringLiteral("trash")), tr("Delete"), this,
                    [this, note] { deleteNote(note); });
    menu->exec(m_list->viewport()->mapToGlobal(position));
    // exec() runs events, so the view may be gone by now: no member may be used after it. If the
    // menu went with the view, the pointer is null and the delete does nothing.
    delete menu.data();
}
