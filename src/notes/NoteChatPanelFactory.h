#pragma once

#include "chat_ui/ChatUiContext.h"
#include "notes/Note.h"
#include "notes/NoteDetailView.h"

#include <optional>

class ChatWindowOpener;
class NoteManager;

// The chat panel beside a note page: builds the chat views' NoteChatPanel for the page's chat model and keeps
// it on the model's chat, with the shown note offered to the composer as context.
NoteDetailView::ChatPanelFactory
makeNoteChatPanelFactory(const ChatUiContext& context, ChatWindowOpener* windowOpener, NoteManager& manager);

// A note as the chat composer offers it for attaching as context.
NoteContextItem noteContextItem(const BaseNote& note);

// Every listed note, for the composer's note picker.
class NotesContextSource : public NoteContextSource
{
public:
    explicit NotesContextSource(NoteManager& manager)
        : m_manager(manager)
    {}
    QList<NoteContextItem> noteContextItems() const override;

private:
    NoteManager& m_manager;
};
