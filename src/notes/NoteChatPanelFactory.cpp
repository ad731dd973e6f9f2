#include "notes/NoteChatPanelFactory.h"

#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"
#include "chat_ui/ChatView.h"
#include "chat_ui/NoteChatPanel.h"
#include "notes/NoteManager.h"

#include <QGraphicsOpacityEffect>

NoteContextItem noteContextItem(const BaseNote& note)
{
    NoteContextItem item;
    item.id = note.id();
    item.title = note.title();
    item.content = note.contentForReading();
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
        // Half opacity while the model moves from one note's chat to the next.
        QObject::connect(&model, &NoteChatViewModel::isTransitioningChanged, panel, [panel, &model] {
            if (!model.isTransitioning()) {
                panel->setGraphicsEffect(nullptr);
                return;
            }
            auto* fade = new QGraphicsOpacityEffect(panel);
            fade->setOpacity(0.5);
            panel->setGraphicsEffect(fade);
        });
        follow();
        return panel;
    };
}
