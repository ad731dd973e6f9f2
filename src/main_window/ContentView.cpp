/*
 * Shows either the sign-in page or three columns: sidebar, section list and detail. The content
 * controller holds the state; its signals make this view switch the gate or build the list and
 * detail pages anew from the section factories. The current pages are kept in m_content and
 * m_detail, where the shortcuts and keyboard handling look up their targets at the moment of use.
 * Either may be replaced on a change of section, so no pointer to a page should be kept across
 * one.
 */
#include "main_window/ContentView.h"

#include "account/AuthenticationManager.h"
#include "chat/FolderManager.h"
#include "main_window/ChatsController.h"
#include "main_window/ColumnHeader.h"
#include "main_window/ContentController.h"
#include "main_window/ListColumn.h"
#include "main_window/ListRowDelegate.h"
#include "scheduler/Scheduler.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

ContentView::ContentView(Dependencies dependencies, Sections sections, QWidget* parent)
    : QWidget(parent)
    , m_deps(dependencies)
    , m_sections(std::move(sections))
{
    // The account object decides when there is one, otherwise the flag passed in. Both controllers
    // are made before the sidebar and columns, which are given references to them.
    const bool signedIn = m_deps.auth ? m_deps.auth->isAuthenticated() : m_deps.isAuthenticated;
    m_controller = new ContentController(
        {m_deps.defaults, m_deps.center, m_deps.scheduler, m_deps.folders, m_deps.notes, m_deps.meetingNotes},
        signedIn, this);
    m_chatsController =
        new ChatsController(m_deps.folders, m_deps.center, m_deps.scheduler, m_deps.chatCreation, this);

    m_gate = new QStackedWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_gate);

    m_splitter = new QSplitter(Qt::Horizontal, m_gate);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_sidebar =
        new SidebarView(*m_controller, m_deps.defaults, m_deps.center, m_sections.settingsSheet, m_splitter);
    m_contentPane = new QStackedWidget(m_splitter);
    m_contentPane->setMinimumWidth(220);
    m_detailPane = new QStackedWidget(m_splitter);
    m_detailPane->setMinimumWidth(400);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_contentPane);
    m_splitter->addWidget(m_detailPane);
    // The detail column alone stretches, so a wider window leaves the sidebar and the list at
    // their widths.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setStretchFactor(2, 1);
    m_splitter->setSizes({sidebarWidth, listWidth, 800});
    m_gate->addWidget(m_splitter);

    if (m_deps.auth)
        connect(m_deps.auth, &AuthenticationManager::isAuthenticatedChanged, m_controller,
                &ContentController::handleLoginStateChange);
    connect(m_controller, &ContentController::isLoggedInChanged, this, &ContentView::updateGate);
    connect(m_controller, &ContentController::selectedItemChanged, this, &ContentView::rebuildColumns);
    connect(m_controller, &ContentController::featureSwitchesChanged, this,
            &ContentView::followFeatureSwitches);
    connect(m_controller, &ContentController::selectedSettingsItemChanged, this, [this] {
        // In other sections the detail does not depend on the settings entry; rebuildDetail reads
        // the current entry when the settings section is opened.
        if (m_controller->selectedItem() == SidebarItem::settings)
            rebuildDetail();
    });
    connect(m_controller, &ContentController::showAllColumnsRequested, this, &ContentView::showAllColumns);
    connect(m_sidebar, &SidebarView::sectionClicked, this, &ContentView::enterShownSection);
    connect(&m_deps.folders, &FolderManager::selectedChatChanged, this, [this] {
        // The page is rebuilt before the keyboard is handed over, so that takeKeyboard reaches the
        // page of the new chat and not the one being replaced. A signal for the chat already shown
        // rebuilds nothing, which keeps its page as it is.
        if (m_detailShowsChat && m_deps.folders.selectedChat() != m_detailChat)
            rebuildDetail();
        // The first question is typed at once, while the list still has the keyboard.
        if (auto* detail = qobject_cast<ChatDetailView*>(m_detail);
            m_keyboardToNewChat && detail && detail->chat()) {
            // The promise is used up by the first page that has a chat; left standing, it would
            // pull the keyboard away at a later selection.
            m_keyboardToNewChat = false;
            detail->takeKeyboard();
        }
    });
    // The controller took its first state before these connections existed, so the columns and the
    // gate are brought in line with it by hand.
    rebuildColumns();
    updateGate();
    installShortcuts();
}

ContentView::~ContentView()
{
    // Focus moves while the children go, after this object is no longer a ContentView.
    disconnect(m_focusWatch);
}

bool ContentView::showsSignIn() const
{
    return m_signIn && m_gate->currentWidget() == m_signIn;
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Without an account object the controller is given its own sign-in state back, so just the
    // check of the feature switches has an effect.
    m_controller->appear(m_deps.auth ? m_deps.auth->isAuthenticated() : m_controller->isLoggedIn());
}

void ContentView::updateGate()
{
    if (m_controller->isLoggedIn()) {
        m_gate->setCurrentWidget(m_splitter);
        if (m_signIn) {
            // The page is dropped on sign-in, so a later sign-out gets a fresh one from the
            // factory. deleteLater keeps it valid until control is back in the event loop, as the
            // change may have started in a handler of that very page.
            m_gate->removeWidget(m_signIn);
            m_signIn->deleteLater();
            m_signIn = nullptr;
        }
        return;
    }
    if (!m_signIn) {
        // A missing factory, or one that returns null, gives a blank page, so the columns are
        // still covered while signed out.
        m_signIn = m_sections.signIn ? m_sections.signIn() : nullptr;
        if (!m_signIn)
            m_signIn = new QWidget;
        m_gate->addWidget(m_signIn);
    }
    m_gate->setCurrentWidget(m_signIn);
}

void ContentView::rebuildColumns()
{
    rebuildContent();
    rebuildDetail();
}

bool ContentView::switchAllows(SidebarItem item) const
{
    switch (item) {
    case SidebarItem::chats:
        return m_controller->isChatEnabled();
    case SidebarItem::notes:
        return m_controller->isNotesEnabled();
    case SidebarItem::settings:
    case SidebarItem::meetingNotes:
    case SidebarItem::templates:
        break;
    }
    return true;
}

void ContentView::followFeatureSwitches()
{
    // Only a section behind a switch changes with it. The page of any other section stays as it is, with its
    // scroll position and the keyboard's place in it: the App Settings page, say, where the switches are.
    const SidebarItem item = m_controller->selectedItem();
    // With chats shown, switching notes off leaves both the section and its answer the same, and
    // nothing is rebuilt. Switching chats off turns the answer from true to false, and the columns
    // are rebuilt.
    if (item == m_builtItem && switchAllows(item) == m_builtAllowed)
        return;
    rebuildColumns();
}

QWidget* ContentView::titled(const QString& title, QWidget* body)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new ColumnHeader(title, column));
    auto* divider = ColumnHeader::divider(column);
    layout->addWidget(divider);
    // Without a body the stretch fills the rest of the column and holds the header at the top.
    if (body)
        layout->addWidget(body, 1);
    else
        layout->addStretch(1);
    column->setAccessibleName(title);
    return column;
}

void ContentView::replace(QStackedWidget* pane, QWidget*& current, QWidget* next)
{
    // removeWidget leaves the old page a child of the pane, so it is hidden at once and deleted
    // later, since the change may come from a handler inside it. A null `next` leaves `current`
    // null and adds no page, which is why users of m_content test it first.
    if (current) {
        pane->removeWidget(current);
        current->hide();
        current->deleteLater();
    }
    current = next;
    if (current) {
        pane->addWidget(current);
        pane->setCurrentWidget(current);
    }
}

void ContentView::installShortcuts()
{
    auto* create = new QShortcut(QKeySequence::New, this);
    connect(create, &QShortcut::activated, this, [this] { createNewItem(); });
    // Ctrl+, as the tray menu names it: the settings section, with its list ready for the keyboard.
    auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(settings, &QShortcut::activated, this, [this] {
        if (!m_controller->isLoggedIn())
            return;
        m_controller->setSelectedItem(SidebarItem::settings);
    });
    // F2 renames the item chosen in the section's list, also from its page (the chat's message box takes the
    // keyboard when a chat is clicked).
    auto* rename = new QShortcut(QKeySequence(Qt::Key_F2), this);
    connect(rename, &QShortcut::activated, this, [this] {
        if (!m_content || !m_controller->isLoggedIn())
            return;
        // The page may itself be the list column, as the chats view is, or hold one inside a
        // titled wrapper, so both are tried.
        auto* column = qobject_cast<ListColumn*>(m_content);
        if (!column)
            column = m_content->findChild<ListColumn*>();
        if (column)
            column->renameCurrentRow();
    });
    m_findShortcut = new QShortcut(QKeySequence::Find, this);
    connect(m_findShortcut, &QShortcut::activated, this, [this] { focusSearch(); });
    // A text with a find of its own (the note editor) keeps Ctrl+F while it has the keyboard.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Two enabled shortcuts with the same key are ambiguous to Qt and neither is activated, so
        // this one steps aside. The walk goes from the focused widget up to this view and looks at
        // direct children alone; a deeper search would also count shortcuts of neighbouring
        // widgets that do not have the keyboard.
        bool ownFind = false;
        for (QWidget* w = now; w && w != this && !ownFind; w = w->parentWidget()) {
            for (const QShortcut* shortcut : w->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
                ownFind =
                    ownFind || (shortcut != m_findShortcut && shortcut->keys().contains(QKeySequence::Find));
        }
        m_findShortcut->setEnabled(!ownFind);
    });
}

bool ContentView::createNewItem()
{
    if (!m_content || !m_controller->isLoggedIn())
        return false;
    // The button is recognised by its "newItem" property, so this works for any section's page
    // that marks one. A real click runs the same path as the mouse; in the chats section that
    // includes newChatRequested. False means no visible, enabled button was found.
    for (QAbstractButton* button : m_content->findChildren<QAbstractButton*>()) {
        if (button->property("newItem").toBool() && button->isVisible() && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return false;
}

bool ContentView::focusSearch()
{
    if (!m_content || !m_controller->isLoggedIn())
        return false;
    for (QLineEdit* field : m_content->findChildren<QLineEdit*>()) {
        if (field->isVisible() && field->isEnabled()) {
            field->setFocus(Qt::ShortcutFocusReason);
            // The old search text is selected so that typing replaces it.
            field->selectAll();
            return true;
        }
    }
    return false;
}

void ContentView::rebuildContent()
{
    const SidebarItem item = m_controller->selectedItem();
    // followFeatureSwitches compares against these two values, so they must be recorded with each
    // build of the list.
    m_builtItem = item;
    m_builtAllowed = switchAllows(item);
    QWidget* next = nullptr;
    QString title;
    // Calling an empty std::function would throw, so a missing factory yields a null page instead.
    const auto build = [](const WidgetFactory& factory) {
        return factory ? factory() : nullptr;
    };
    switch (item) {
    case SidebarItem::settings:
        title = tr("Settings");
        next = titled(title, m_sections.settingsList ? m_sections.settingsList(*m_controller) : nullptr);
        break;
    case SidebarItem::chats:
        // With the switch off `next` stays null and the column is left empty until the selection
        // moves to another section.
        if (m_controller->isChatEnabled()) {
            title = tr("Chats");
            auto* chats = new ChatsView(m_deps.folders, *m_chatsController, m_sections.popOutView);
            // The page is looked up at the click and not captured: ChatsView selects the chat
            // before it sends this signal, and that selection may have replaced the detail page.
            connect(chats, &ChatsView::chatClicked, this, [this] {
                if (auto* detail = qobject_cast<ChatDetailView*>(m_detail))
                    detail->takeKeyboard();
            });
            // ChatsView connects this signal ahead of the creation call, so the flag is already up
            // when the new chat gets selected. The selectedChatChanged handler uses it up, and a
            // failure takes it back.
            connect(chats, &ChatsView::newChatRequested, this, [this] { m_keyboardToNewChat = true; });
            connect(chats, &ChatsView::newChatFailed, this, [this] { m_keyboardToNewChat = false; });
            next = chats;
        }
        break;
    case SidebarItem::notes:
        if (m_controller->isNotesEnabled()) {
            title = tr("Notes");
            next = titled(title, build(m_sections.notesList));
        }
        break;
    case SidebarItem::meetingNotes:
        title = tr("Meeting Notes");
        // The list brings its own header with its tool buttons.
        next = m_sections.meetingNotesList ? m_sections.meetingNotesList() : titled(title, nullptr);
        break;
    case SidebarItem::templates:
        title = tr("Templates");
        next = m_sections.templateList ? m_sections.templateList() : titled(title, nullptr);
        break;
    }
    m_contentTitle = title;
    replace(m_contentPane, m_content, next);
}

void ContentView::rebuildDetail()
{
    const SidebarItem item = m_controller->selectedItem();
    QWidget* next = nullptr;
    const auto build = [](const WidgetFactory& factory) {
        return factory ? factory() : nullptr;
    };
    // Both are reset before the section is looked at, so outside the chats section a change of the
    // selected chat does not rebuild the detail.
    m_detailShowsChat = false;
    m_detailChat = nullptr;
    switch (item) {
    case SidebarItem::settings:
        if (m_sections.settingsDetail)
            next = m_sections.settingsDetail(m_controller->selectedSettingsItem());
        break;
    case SidebarItem::chats:
        if (m_controller->isChatEnabled()) {
            // The page is made even when no chat is selected. The chat it was built for is
            // remembered, so the selection handler can tell whether the page is out of date.
            m_detailShowsChat = true;
            m_detailChat = m_deps.folders.selectedChat();
            next = new ChatDetailView(m_detailChat, m_deps.windowOpener, m_sections.chatView);
        }
        break;
    case SidebarItem::notes:
        if (m_controller->isNotesEnabled())
            next = build(m_sections.noteDetail);
        break;
    case SidebarItem::meetingNotes:
        next = build(m_sections.meetingNoteDetail);
        break;
    case SidebarItem::templates:
        next = build(m_sections.templateDetail);
        break;
    }
    // The detail column gets a blank page where a section has none to give, so m_detail is not
    // null after a rebuild.
    if (!next)
        next = new QWidget;
    replace(m_detailPane, m_detail, next);
}

void ContentView::enterShownSection()
{
    // A section chosen with the mouse is one to work in: the keyboard goes to the open chat's message box, or
    // else to the section's list. (The arrow keys leave it on the sidebar, to go on through the sections.)
    if (auto* detail = qobject_cast<ChatDetailView*>(m_detail); detail && detail->chat()) {
        detail->takeKeyboard();
        return;
    }
    if (!m_content)
        return;
    for (QAbstractItemView* list : m_content->findChildren<QAbstractItemView*>()) {
        // Visibility is asked relative to the page, so a list counts even if the window itself is
        // not on screen. The focus test looks for the click bit: StrongFocus contains it, while
        // TabFocus and NoFocus do not, and such lists are passed over.
        if (list->isVisibleTo(m_content) && list->isEnabled() && (list->focusPolicy() & Qt::ClickFocus)) {
            ListRowDelegate::giveKeyboard(list);
            return;
        }
    }
}

void ContentView::refreshDetail()
{
    // Makes the detail page anew for the same section and selection; the list column and its
    // scroll position are not touched.
    rebuildDetail();
}

void ContentView::showAllColumns()
{
    for (int i = 0; i < m_splitter->count(); ++i)
        m_splitter->widget(i)->setVisible(true);
    // Widths are reset when a column has none, as a visible column of width 0 still could not be
    // seen; otherwise the widths the person dragged are kept. The detail column asks for what the
    // other two leave, but at least 400: if they leave 250, it asks for 400, and the splitter fits
    // the three to the room there is.
    const QList<int> sizes = m_splitter->sizes();
    if (std::any_of(sizes.begin(), sizes.end(), [](int size) { return size <= 0; }))
        m_splitter->setSizes({sidebarWidth, listWidth, std::max(400, width() - sidebarWidth - listWidth)});
}
