#pragma once

#include "chat_ui/ChatUiContext.h"

#include <QList>

// The composer's note picker over several stores: the plain notes first, then the meeting notes (the picker
// orders them by date itself).
class AllNotesContextSource : public NoteContextSource
{
public:
    explicit AllNotesContextSource(QList<const NoteContextSource*> sources)
        : m_sources(std::move(sources))
    {}

    QList<NoteContextItem> noteContextItems() const override
    {
        QList<NoteContextItem> items;
        for (const NoteContextSource* source : m_sources)
            items.append(source->noteContextItems());
        return items;
    }

private:
    QList<const NoteContextSource*> m_sources;
};
