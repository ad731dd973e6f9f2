#pragma once

#include <QList>
#include <QString>

// One block the slash menu can insert: the Markdown text that replaces the typed "/", and where the caret
// (or the selected placeholder) lands, counted from the start of the inserted text.
struct SlashCommand
{
    QString title;
    QString description;
    QString insertText;
    QString icon;
    QString sectionTitle;
    int cursorOffset = 0;
    int selectionLength = 0;

    friend bool operator==(const SlashCommand&, const SlashCommand&) = default;

    // The catalogue, in menu order, in three sections.
    static const QList<SlashCommand>& catalogue();
    static QStringList sectionTitles();
    // Commands whose title, description or section contains the text, ignoring case; all for an empty text.
    static QList<SlashCommand> filtered(const QString& searchText);
};
