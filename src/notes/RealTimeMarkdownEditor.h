#pragma once

#include "notes/SlashCommand.h"
#include "notes/SlashCommandMenu.h"
#include "scheduler/Scheduler.h"
#include "ui/ThemeOption.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QUrl>

class MarkdownHighlighter;
class SlashCommandMenu;

// The live Markdown editor of notes and meeting notes: plain text, styled as it is typed, with a "/" menu of
// block types. Typing, slash insertions and undo/redo all go through the editor's own edit path, so the undo
// history always matches the text. Only http, https and mailto links open (Ctrl+click).
//
// A line tens of kilobytes long (pasted data, say) is held in pieces (see LongLinePieces), each shown as a
// paragraph of its own, so that a keystroke lays out one piece rather than the whole line. The note's text,
// the caret's steps, deleting, copying, pasting and finding pass over the seams between pieces as if they
// were not there. Whatever changes the document, the pieces are settled as soon as it has changed, so what is
// drawn is what is saved.
class RealTimeMarkdownEditor : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit RealTimeMarkdownEditor(Scheduler& scheduler, QWidget* parent = nullptr);
    ~RealTimeMarkdownEditor() override;

    // The host's text: replaces the whole text (and the undo history) only when it differs.
    void setMarkdown(const QString& text);
    // Another note's text: replaces the text as setMarkdown does, and the undo history starts afresh even
    // when the text is the same, so undo never brings back another note's text.
    void openNote(const QString& text);
    // Puts the caret at `position` (clamped to the text) as the host, not as typing: a "/" before it opens no
    // menu.
    void placeCaret(int position);
    QString markdown() const;
    // Replaces the whole text as one edit the person can undo (Ctrl+Z brings the earlier text back), and
    // reports the new text through textEdited, as a typed change is.
    void replaceMarkdown(const QString& text);
    MarkdownHighlighter* highlighter() const { return m_highlighter; }
    SlashCommandMenu* slashMenu() const { return m_menu; }
    // The host's Markdown theme, carried for it: the editor's own styling does not read it.
    const ThemeOption& theme() const { return m_theme; }
    void setTheme(const ThemeOption& theme) { m_theme = theme; }
    bool isInsertingCommand() const { return m_isInsertingCommand; }

    // Selects the next match of the text after the selection (or the previous one, which begins before it);
    // false when there is none. Case is ignored unless the flags say otherwise.
    bool findText(const QString& text, QTextDocument::FindFlags flags = {});

    // Replaces the "/" before the caret with the command's text as one undoable edit, then places the caret
    // or selects the placeholder.
    void insertSlashCommand(const SlashCommand& command);

Q_SIGNALS:
    // The user changed the text (typing, pasting, a slash command, undo or redo). The text is built only when
    // asked for (markdown()): in a note of megabytes a key would otherwise cost a copy of all of it.
    void textEdited();
    void linkActivated(const QUrl& url);

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Seams next to a selection holding a real line break, kept track of while an edit may remove it.
    struct SeamWatch
    {
        QTextCursor from;
        QTextCursor to;
        QList<QTextCursor> seams;
    };

    template <typename Edit>
    void settled(Edit&& edit);
    SeamWatch watchSeams() const;
    void settlePieces();
    void noteChange(int from, int removed, int added);
    void forgetChanges();
    // The note's line breaks, once the seams are followed.
    qsizetype countLineBreaks() const;
    bool isSeamAt(int position) const;
    // The positions of the seams followed that are still seams, in order.
    QList<int> liveSeams() const;
    // Follows the seams through the edits since they were last followed, which were all made in the range.
    void followSeams(int from, int to);
    bool seamsStay(int from, int to) const;
    void insertMimeText(const QMimeData* source);
    bool stepWord(QKeyEvent* event);
    bool deleteToLineEnd(QKeyEvent* event);
    void moveAcrossSeam(QKeyEvent* event);
    void checkForSlashCommand();
    void showSlashCommandMenu(int slashIndex);
    void keepTypedWords(const QTextCursor& slash, const QString& typed);
    void applyPalette();
    std::optional<QUrl> linkAtPoint(const QPoint& point) const;

    Scheduler& m_scheduler;
    // None until the host hands over its option.
    ThemeOption m_theme;
    MarkdownHighlighter* m_highlighter = nullptr;
    QPointer<SlashCommandMenu> m_menu;
    bool m_holdsPieces = false;
    bool m_isProcessingHostChange = false;
    bool m_isInsertingCommand = false;
    // How deep in the editor's own handlers the edit under way is; where the changes not yet settled were
    // made (-1 for none); the seams beside the selection, and those whose line break an edit took away.
    int m_editDepth = 0;
    int m_changedFrom = -1;
    int m_changedTo = -1;
    SeamWatch m_watch;
    QList<QTextCursor> m_strandedSeams;
    // Where the seams are (a cursor at the start of the piece after each): the document carries them along
    // with the edits, so a change's line breaks are counted from what it touched, not from the whole note.
    QList<QTextCursor> m_seams;
    // The paragraphs when the seams were last followed (-1 for never).
    int m_followedBlocks = -1;
    // The note's line breaks when the pieces were last settled (-1 for not known).
    qsizetype m_lineBreaks = -1;
    quint64 m_menuRequest = 0;
    Scheduler::TimerId m_insertionTimer = 0;
};
