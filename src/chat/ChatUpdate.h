#pragma once

#include <QString>

// One update of an answer on its way: a status to show while the model gets ready ("Loading model...",
// "Thinking..."), the answer's text so far, or the reason it failed. The kind says which, so an answer whose
// text happens to begin with "Error:" is still an answer.
struct ChatUpdate
{
    enum class Kind
    {
        Status,
        Text,
        Error,
    };

    Kind kind = Kind::Text;
    QString text;

    static ChatUpdate status(const QString& text) { return {Kind::Status, text}; }
    static ChatUpdate answer(const QString& text) { return {Kind::Text, text}; }
    static ChatUpdate error(const QString& text) { return {Kind::Error, text}; }

    friend bool operator==(const ChatUpdate&, const ChatUpdate&) = default;
};
