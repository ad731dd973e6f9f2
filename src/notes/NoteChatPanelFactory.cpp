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
    // The composers list every note: the text of a note listed without it is read only when it is sent.
    if (note.isContentLoaded()) {
        item.content = note.content();
    } else {
        item.readContent = [note = QPointer<const BaseNote>(&note)] {
            return note ? note->contentForReading() : QString();
        };
    }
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
            const NotePtr note = manager.selectedNote();
            panel->setChat(model.chat(), note ? std::optional(noteContextItem(*note)) : std::nullopt);
        };
        QObject::connect(&model, &NoteChatViewModel::chatChanged, panel, follow);
        // The page's chat column dims the panel while the model moves to another note's chat.
        follow();
        return panel;
    };
}
