#include "notes/NoteChatPanelFactory.h"

#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"
#include "chat_ui/ChatView.h"
#include "chat_ui/NoteChatPanel.h"
#include "notes/NoteManager.h"

#include <QPointer>

NoteContextItem noteContextItem(const BaseNote& note)
{
    NoteContextItem item;
    item.id = note.id();
    item.title = note.title();
    // Read when it is sent: the words on the page as they are then (typed after the chip was made), and
    // the text of a note listed without it only if it goes.
    item.readContent = [note = QPointer<const BaseNote>(&note),
                        known = note.isContentLoaded() ? note.content() : QString()] {
        return note ? note->contentForReading() : known;
    };
    item.date = note.updatedAt();
    return item;
}

QList<NoteContextItem> NotesContextSource::noteContextItems() const
{
    QList<NoteContextItem> items;
    items.reserve(m_manager.notes().size());
    for (const NotePtr& note : m_manager.notes())
        items.append(noteContextItem(*note));
    return items;
}

NoteDetailView::ChatPanelFactory
makeNoteChatPanelFactory(const ChatUiContext& context, ChatWindowOpener* windowOpener, NoteManager& manager)
{
    return [context, windowOpener, &manager](NoteChatViewModel& model, QWidget* parent) -> QWidget* {
        auto* panel = new NoteChatPanel(context, windowOpener, parent);
        auto follow = [panel, &model, &manager] {
            // The note the chat was set up for, which the page shows; the selection may still name another.
            NotePtr note = model.currentNoteId() ? manager.noteWithId(*model.currentNoteId()) : nullptr;
            if (!note)
                note = manager.selectedNote();
            panel->setChat(model.chat(), note ? std::optional(noteContextItem(*note)) : std::nullopt);
        };
        QObject::connect(&model, &NoteChatViewModel::chatChanged, panel, follow);
        // The page's chat column dims the panel while the model moves to another note's chat.
        follow();
        return panel;
    };
}
