#pragma once

#include "notes/Note.h"
#include "notes/NoteDetailPage.h"
#include "ui/ThemeOption.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class ChatCreationService;
class FolderManager;
class MarkdownGuideSheet;
class NoteChatViewModel;
class NoteManager;
class Notice;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class RealTimeMarkdownEditor;
class Scheduler;

// The page of one note: its title (click to rename in place), the date of its last change, the live
// Markdown editor, and the chat about the note beside it. Content is saved 0.2 s after the user stops
// typing, and at once when the page is given another note or goes away. Without a note it shows a hint.
// It starts with the manager's selected note and follows the selection; setNote() shows any other note.
class NoteDetailView : public QWidget
{
    Q_OBJECT

public:
    // Builds the chat panel beside the note from the page's chat model; without one the page keeps a
    // placeholder in the panel's place.
    using ChatPanelFactory = NoteDetailPage::ChatPanelFactory;
    // The header's least height; it is 10 higher while the title is edited.
    static constexpr int headerHeight = 120;

    // The note's chat needs the folder manager and the chat-creation service; without them the page has none.
    NoteDetailView(NoteManager& manager, FolderManager* folderManager, ChatCreationService* chatCreation,
                   Scheduler& scheduler, ChatPanelFactory chatPanelFactory = {}, QWidget* parent = nullptr);
    ~NoteDetailView() override;

    void setNote(const NotePtr& note);
    NotePtr note() const { return m_note; }

    RealTimeMarkdownEditor* editor() const { return m_editor; }
    // The Markdown theme handed to the editor; the page never changes it.
    const ThemeOption& themeOption() const { return m_themeOption; }
    NoteChatViewModel& chatViewModel() const { return *m_chatModel; }
    QWidget* chatPanelArea() const { return m_page->chatArea(); }
    QToolButton* chatToggle() const { return m_page->chatToggle(); }
    QToolButton* helpButton() const { return m_page->helpButton(); }
    QPushButton* titleButton() const { return m_titleButton; }
    QLineEdit* titleField() const { return m_titleField; }
    // The title, date and file lines above the text.
    QWidget* header() const { return m_header; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* readOnlyNotice() const { return m_readOnlyNotice; }
    // What became of a file another program changed.
    Notice* notice() const { return m_notice; }

    void startTitleEdit();
    void commitTitleEdit();
    void showMarkdownGuide();
    // Writes an edit still waiting for its delay.
    void flushPendingEdit();

    // The width of the text column for a page column of width w.
    static double columnWidth(double w);
    // "Today", "Yesterday", or the date in the locale's medium form.
    static QString formatDate(const QDateTime& date, const QDate& today);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The page follows the note's saves, its title and its reloads.
    void connectNote(const NotePtr& note);
    void onEditorContentChange();
    void saveEditedContent(quint64 edit, const std::weak_ptr<Note>& note);
    void refreshHeader();
    void applyLook();
    void updateColumnWidth();

    NoteManager& m_manager;
    QPointer<FolderManager> m_folderManager;
    Scheduler& m_scheduler;
    NotePtr m_note;
    // Where the caret was left in each note opened before, by note id: a note opened again gets it back.
    QHash<QString, int> m_carets;
    ThemeOption m_themeOption = ThemeOption::docC();
    // Edits made in the editor since the page was built; only the save asked after the latest one writes.
    quint64 m_edits = 0;
    bool m_hasPendingEdit = false;
    NoteChatViewModel* m_chatModel = nullptr;

    QStackedWidget* m_pages = nullptr;
    NoteDetailPage* m_page = nullptr;
    QWidget* m_column = nullptr;
    QPushButton* m_titleButton = nullptr;
    QLineEdit* m_titleField = nullptr;
    QWidget* m_header = nullptr;
    QLabel* m_calendar = nullptr;
    QLabel* m_date = nullptr;
    // A save that failed, in red, until a later save goes through.
    QLabel* m_status = nullptr;
    QLabel* m_readOnlyNotice = nullptr;
    Notice* m_notice = nullptr;
    RealTimeMarkdownEditor* m_editor = nullptr;
    QPointer<MarkdownGuideSheet> m_guide;
    QList<QMetaObject::Connection> m_noteConnections;
};
