#pragma once

#include "notes/SlashCommand.h"
#include "notes/SlashCommandMenu.h"
#include "scheduler/Scheduler.h"
#include "ui/ThemeOption.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>

class MarkdownHighlighter;
class SlashCommandMenu;

// The live Markdown editor of notes and meeting notes: plain text, styled as it is typed, with a "/" menu of
// block types. Typing, slash insertions and undo/redo all go through the editor's own edit path, so the undo
// history always matches the text. Only http, https and mailto links open (Ctrl+click).
//
// A note that holds a line tens of kilobytes long (pasted data, say) wraps at word boundaries only: a run
// without spaces, a long one in particular, stays on one line and scrolls sideways. Qt breaks such a run
// anywhere only after measuring all of it again for each line it fills, which freezes the view for seconds
// on every keystroke. Such a note is also drawn without the optional typographic features (ligatures,
// kerning by shaping) of scripts that read well without them: the view lays the whole line out again on
// every keystroke, and shaping is most of that work. Scripts that need shaping are still shaped.
class RealTimeMarkdownEditor : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit RealTimeMarkdownEditor(Scheduler& scheduler, QWidget* parent = nullptr);
    ~RealTimeMarkdownEditor() override;

    // The host's text: replaces the whole text (and the undo history) only when it differs.
    void setMarkdown(const QString& text);
    QString markdown() const { return toPlainText(); }
    MarkdownHighlighter* highlighter() const { return m_highlighter; }
    SlashCommandMenu* slashMenu() const { return m_menu; }
    // The host's Markdown theme, carried for it: the editor's own styling does not read it.
    const ThemeOption& theme() const { return m_theme; }
    void setTheme(const ThemeOption& theme) { m_theme = theme; }
    bool isInsertingCommand() const { return m_isInsertingCommand; }

    // Replaces the "/" before the caret with the command's text as one undoable edit, then places the caret
    // or selects the placeholder.
    void insertSlashCommand(const SlashCommand& command);

Q_SIGNALS:
    // The user changed the text (typing, pasting, a slash command, undo or redo).
    void textEdited(const QString& text);
    void linkActivated(const QUrl& url);

protected:
    void changeEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    static bool holdsLongLine(const QString& text);
    void setHoldsLongLine(bool holds);
    void applyDocumentFont();
    void checkForSlashCommand();
    void showSlashCommandMenu(int slashIndex);
    void applyPalette();
    std::optional<QUrl> linkAtPoint(const QPoint& point) const;

    Scheduler& m_scheduler;
    ThemeOption m_theme = ThemeOption::docC();
    MarkdownHighlighter* m_highlighter = nullptr;
    QPointer<SlashCommandMenu> m_menu;
    bool m_holdsLongLine = false;
    bool m_isProcessingHostChange = false;
    bool m_isInsertingCommand = false;
    quint64 m_menuRequest = 0;
    Scheduler::TimerId m_insertionTimer = 0;
};
