#pragma once

#include "meetings/MeetingNote.h"
#include "meetings/TemplateApplyCoordinator.h"
#include "notes/NoteDetailPage.h"
#include "templates/MeetingNoteTemplate.h"
#include "ui/ElidingComboBox.h"
#include "ui/ThemeOption.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

#include <optional>

class ChatCreationService;
class FolderManager;
class LocalLLMChatService;
class MeetingNoteManager;
class MeetingTranscriptTab;
class NoteChatViewModel;
class Notice;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class RealTimeMarkdownEditor;
class Scheduler;
class TemplateListViewModel;
class TemplateStorage;
class UserDefaults;

// The page of one meeting note: its title (click to rename), the template picker with "Apply" (the local
// model rewrites the note along the template), the meeting's length, the button that starts or stops
// recording the meeting into the note, and the tabs Notes (live Markdown editor), Transcript (follows a
// recording, editable on request) and Summary, with the note's chat beside it. It shows the manager's
// selected note and follows the selection; without a note it shows a hint.
class MeetingNoteDetailView : public QWidget
{
    Q_OBJECT

public:
    enum class MeetingTab
    {
        notes,
        transcript,
        summary,
    };

    // Builds the chat panel beside the note from the page's chat model; without one the page keeps a
    // placeholder in the panel's place.
    using ChatPanelFactory = NoteDetailPage::ChatPanelFactory;

    struct Dependencies
    {
        MeetingNoteManager& manager;
        TemplateStorage& templates;
        LocalLLMChatService* llm = nullptr;
        UserDefaults& defaults;
        Scheduler& scheduler;
        FolderManager* folderManager = nullptr;
        ChatCreationService* chatCreation = nullptr;
        ChatPanelFactory chatPanelFactory = {};
        // The local models installed, listed once the model server answers; a template runs on the first
        // when no default model was chosen.
        TemplateApplyCoordinator::InstalledModels installedModels = {};
    };

    explicit MeetingNoteDetailView(Dependencies dependencies, QWidget* parent = nullptr);
    ~MeetingNoteDetailView() override;

    void setMeetingNote(const MeetingNotePtr& note);
    MeetingNotePtr meetingNote() const { return m_note; }

    MeetingTab selectedTab() const { return m_selectedTab; }
    void selectTab(MeetingTab tab);
    void beginTitleEdit();
    void commitTitleEdit();
    // Chooses the template with this id for the note (none clears the choice).
    void chooseTemplate(const std::optional<QUuid>& id);
    void applySelectedTemplate();
    void toggleRecording();

    // The width of the header and content column for a page column of width w.
    static double columnWidth(double w);
    // The model of "Apply": the user default; empty when none was chosen.
    QString templateModelName() const;

    const ThemeOption& themeOption() const { return m_themeOption; }
    TemplateListViewModel& templateListViewModel() const { return *m_templateModel; }
    TemplateApplyCoordinator& templateApplyCoordinator() const { return *m_coordinator; }
    NoteChatViewModel& chatViewModel() const { return *m_chatModel; }
    QPushButton* titleButton() const { return m_titleButton; }
    QLineEdit* titleField() const { return m_titleField; }
    QLabel* recordingBadge() const { return m_badge; }
    ElidingComboBox* templatePicker() const { return m_templatePicker; }
    QPushButton* applyButton() const { return m_applyButton; }
    QLabel* applyError() const { return m_applyError; }
    QLabel* durationLabel() const { return m_duration; }
    QToolButton* recordingButton() const { return m_recordButton; }
    QLabel* recordingProblem() const { return m_problem; }
    QLabel* saveProblem() const { return m_saveProblem; }
    QLabel* readOnlyNotice() const { return m_readOnlyNotice; }
    // What became of a note whose file another program changed while it was edited here.
    Notice* notice() const { return m_notice; }
    QTabBar* tabBar() const { return m_tabs; }
    RealTimeMarkdownEditor* editor() const { return m_editor; }
    // Built when first asked for.
    MeetingTranscriptTab* transcriptTab();
    QLabel* summaryText();
    QToolButton* chatToggle() const { return m_page->chatToggle(); }
    QWidget* chatPanelArea() const { return m_page->chatArea(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // An open transcript editor saves what was typed into the note shown, and closes.
    void closeTranscriptEdit();
    QWidget* buildHeader(QWidget* parent);
    QWidget* buildTabs(QWidget* parent);
    void placeTab(MeetingTab tab, QWidget* page);
    void onAppearSetup();
    void refresh();
    void refreshTitle();
    void refreshTemplates();
    void refreshTemplateRow();
    void refreshRecording();
    void refreshSummary();
    void refreshChatPanel();
    void updateColumnWidth();
    // The template row on one line where it fits the header column, else its trailing group on a line of its
    // own.
    void arrangeTemplateRow();
    void applyLook();
    QList<MeetingNoteTemplate> pickerTemplates() const;
    // The listed template the note names, if any.
    std::optional<MeetingNoteTemplate> templateOfNote(const MeetingNote& note) const;

    MeetingNoteManager& m_manager;
    UserDefaults& m_defaults;
    Scheduler& m_scheduler;
    QPointer<FolderManager> m_folderManager;
    ThemeOption m_themeOption = ThemeOption::docC();
    TemplateListViewModel* m_templateModel = nullptr;
    TemplateApplyCoordinator* m_coordinator = nullptr;
    NoteChatViewModel* m_chatModel = nullptr;

    MeetingNotePtr m_note;
    // The note shown is the person's version of the one shown before it.
    bool m_goesOn = false;
    QList<QMetaObject::Connection> m_noteConnections;
    // By note id: the text an applied template replaced in a note that was not shown when the answer came.
    // Showing the note again puts it in the editor's undo history, so Ctrl+Z still brings it back.
    QHash<QString, QString> m_replacedByTemplate;
    MeetingTab m_selectedTab = MeetingTab::notes;
    bool m_isEditingTitle = false;
    bool m_fillingPicker = false;

    QStackedWidget* m_pages = nullptr;
    NoteDetailPage* m_page = nullptr;
    QWidget* m_headerColumn = nullptr;
    QWidget* m_contentColumn = nullptr;
    QPushButton* m_titleButton = nullptr;
    QLineEdit* m_titleField = nullptr;
    QLabel* m_badge = nullptr;
    QBoxLayout* m_templateRow = nullptr;
    QHBoxLayout* m_templateGroup = nullptr;
    QLabel* m_templateIcon = nullptr;
    ElidingComboBox* m_templatePicker = nullptr;
    QPushButton* m_applyButton = nullptr;
    QProgressBar* m_spinner = nullptr;
    QLabel* m_applyError = nullptr;
    QWidget* m_durationBox = nullptr;
    QLabel* m_durationIcon = nullptr;
    QLabel* m_duration = nullptr;
    QToolButton* m_recordButton = nullptr;
    QLabel* m_problem = nullptr;
    QLabel* m_saveProblem = nullptr;
    QLabel* m_readOnlyNotice = nullptr;
    Notice* m_notice = nullptr;
    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_tabPages = nullptr;
    RealTimeMarkdownEditor* m_editor = nullptr;
    MeetingTranscriptTab* m_transcript = nullptr;
    QLabel* m_summaryHeading = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_summaryPlaceholder = nullptr;
};
