/*
 * Builds the map a chat sends for an attached note, fetching the note's text at that moment.
 */
#include "chat_ui/ChatUiContext.h"

QString NoteContextItem::text() const
{
    // A set reader wins over content and runs again on each call, as nothing is cached.
    return readContent ? readContent() : content;
}

QVariantMap NoteContextItem::contextDictionary() const
{
    QVariantMap dictionary{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("content"), text()},
        {QStringLiteral("type"), isMeeting ? QStringLiteral("meeting") : QStringLiteral("note")},
    };
    // A plain note's map lacks these keys altogether.
    if (isMeeting) {
        dictionary.insert(QStringLiteral("transcript"), transcript);
        dictionary.insert(QStringLiteral("summary"), summary);
        dictionary.insert(QStringLiteral("attendees"), attendees);
    }
    return dictionary;
}
