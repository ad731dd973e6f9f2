#pragma once

#include "main_window/ChatDetailView.h"
#include "main_window/ChatsView.h"
#include "main_window/SidebarView.h"

#include <QVariant>
#include <QWidget>

#include <functional>

class AuthenticationManager;
class ChatCreationService;
class ChatWindowOpener;
class ChatsController;
class ContentController;
class FolderManager;
class NotificationCenter;
class QSplitter;
class QStackedWidget;
class Scheduler;
class SectionSelection;
class UserDefaults;

// The main window's content: the sign-in page while nobody is signed in, otherwise three columns side by
// side (the sidebar, the list of the chosen section, and the chosen item). The selection rules live in the
// ContentController; this view builds the columns it names. Ctrl+N presses the list's button marked with the
// "newItem" property, and Ctrl+F goes to the list's search field where it has one.
class ContentView : public QWidget
{
    Q_OBJECT

public:
    using WidgetFactory = std::function<QWidget*()>;

    // The views of each section that other parts build. A section whose views are not given shows an
    // empty column.
    struct Sections
    {
        WidgetFactory signIn;
        SidebarView::SettingsSheetFactory settingsSheet;
        ChatDetailView::ChatViewFactory chatView;
        ChatsView::PopOutViewFactory popOutView;
        WidgetFactory notesList;
        WidgetFactory noteDetail;
        WidgetFactory meetingNotesList;
        WidgetFactory meetingNoteDetail;
        WidgetFactory templateList;
        WidgetFactory templateDetail;
        // Given the controller whose selected settings entry the list writes.
        std::function<QWidget*(ContentController& controller)> settingsList;
        // Given the selected settings entry; an empty value stands for the overview.
        std::function<QWidget*(const QVariant& item)> settingsDetail;
    };

    struct Dependencies
    {
        UserDefaults& defaults;
        NotificationCenter& center;
        Scheduler& scheduler;
        FolderManager& folders;
        ChatWindowOpener* windowOpener = nullptr;
        ChatCreationService* chatCreation = nullptr;
        // When given, the sign-in gate follows it; otherwise the host calls handleLoginStateChange.
        AuthenticationManager* auth = nullptr;
        bool isAuthenticated = false;
        SectionSelection* notes = nullptr;
        SectionSelection* meetingNotes = nullptr;
    };

    static constexpr int sidebarWidth = 220;
    static constexpr int listWidth = 300;

    ContentView(Dependencies dependencies, Sections sections, QWidget* parent = nullptr);
    ~ContentView() override;

    ContentController& controller() const { return *m_controller; }
    ChatsController& chatsController() const { return *m_chatsController; }
    SidebarView* sidebar() const { return m_sidebar; }
    QSplitter* splitter() const { return m_splitter; }
    // The widgets now in the middle and detail columns.
    QWidget* contentColumn() const { return m_content; }
    QWidget* detailColumn() const { return m_detail; }
    QString contentTitle() const { return m_contentTitle; }
    bool showsSignIn() const;

    // Rebuilds the detail column, for sections whose selection changed outside the window.
    void refreshDetail();

    // What Ctrl+N and Ctrl+F do: whether there was a new-item button or a search field in the list.
    bool createNewItem();
    bool focusSearch();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateGate();
    void rebuildColumns();
    void followFeatureSwitches();
    bool switchAllows(SidebarItem item) const;
    void rebuildContent();
    void rebuildDetail();
    void showAllColumns();
    void enterShownSection();
    QWidget* titled(const QString& title, QWidget* body);
    void replace(QStackedWidget* pane, QWidget*& current, QWidget* next);
    void installShortcuts();

    Dependencies m_deps;
    Sections m_sections;
    ContentController* m_controller = nullptr;
    ChatsController* m_chatsController = nullptr;
    QStackedWidget* m_gate = nullptr;
    QWidget* m_signIn = nullptr;
    QSplitter* m_splitter = nullptr;
    SidebarView* m_sidebar = nullptr;
    QStackedWidget* m_contentPane = nullptr;
    QStackedWidget* m_detailPane = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_detail = nullptr;
    QString m_contentTitle;
    // The section the columns were built for, and whether its feature switch let it be shown then.
    SidebarItem m_builtItem = SidebarItem::chats;
    bool m_builtAllowed = false;
    ChatPtr m_detailChat;
    bool m_detailShowsChat = false;
    // A chat being made with "New Chat" takes the keyboard in its message box when it is shown.
    bool m_keyboardToNewChat = false;
    class QShortcut* m_findShortcut = nullptr;
    QMetaObject::Connection m_focusWatch;
};
