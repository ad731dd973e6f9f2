/*
 * Keeps the chosen section, the sign-in state and the feature switches, and answers changes in
 * them with signals and short delayed steps. A section set through setSelectedItem is announced
 * first; while signed in, the section's steps then clear other selections, seed the new one where
 * that applies and ask for the columns. Notifications and the folder manager's chat signal lead
 * into the same state.
 */
#include "main_window/ContentController.h"

#include "chat/FolderManager.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "main_window/SectionSelection.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"

ContentController::ContentController(Dependencies dependencies, bool isAuthenticated, QObject* parent)
    : QObject(parent)
    , m_deps(dependencies)
    // Taken from the account at once, so the sign-in page does not flash before the first appearance.
    , m_isLoggedIn(isAuthenticated)
{
    const bool chat = m_deps.defaults.get(DefaultsKeys::isChatEnabled);
    const bool notes = m_deps.defaults.get(DefaultsKeys::isNotesEnabled);
    // The first section switched on wins: chats off and notes on gives notes, both off gives
    // meeting notes. The member is set directly, so no signal goes out and no section steps run
    // during construction.
    m_selectedItem = chat ? SidebarItem::chats : notes ? SidebarItem::notes : SidebarItem::meetingNotes;
    m_isChatEnabled = chat;
    m_isNotesEnabled = notes;

    NotificationCenter& center = m_deps.center;
    center.observe(QStringLiteral("userDidLogout"), this,
                   [this](const Notification&) { handleUserDidLogout(); });
    center.observe(QStringLiteral("openSettingsTab"), this, [this](const Notification& notification) {
        handleOpenSettingsTab(notification.userInfo.value(QStringLiteral("object")));
    });
    center.observe(QStringLiteral("FeatureFlagsChanged"), this,
                   [this](const Notification&) { handleFeatureFlagsChanged(); });
    connect(&m_deps.folders, &FolderManager::selectedChatChanged, this,
            &ContentController::handleSelectedChatChange);
}

void ContentController::setSelectedItem(SidebarItem item)
{
    if (item == m_selectedItem)
        return;
    // The signal goes out before the section steps, so directly connected listeners have drawn the
    // new section before its selections are cleared or seeded. While signed out, the steps are
    // left out.
    assignSelection(item);
    if (m_isLoggedIn)
        handleSidebarSelectionChange(item);
}

void ContentController::assignSelection(SidebarItem item)
{
    m_selectedItem = item;
    Q_EMIT selectedItemChanged(item);
}

void ContentController::setShowSettings(bool show)
{
    if (show == m_showSettings)
        return;
    m_showSettings = show;
    Q_EMIT showSettingsChanged(show);
}

void ContentController::setSelectedSettingsItem(const QVariant& item)
{
    // Validity is compared as well, so that going between no entry and a valid one counts as a
    // change whatever QVariant's own comparison says.
    if (item == m_selectedSettingsItem && item.isValid() == m_selectedSettingsItem.isValid())
        return;
    m_selectedSettingsItem = item;
    Q_EMIT selectedSettingsItemChanged();
}

void ContentController::appear(bool isAuthenticated)
{
    // The sign-in state is taken over first, because it decides whether a move made below also
    // runs the section steps.
    setLoggedIn(isAuthenticated);
    const bool chat = m_deps.defaults.get(DefaultsKeys::isChatEnabled);
    const bool notes = m_deps.defaults.get(DefaultsKeys::isNotesEnabled);
    if (!chat && m_selectedItem == SidebarItem::chats)
        setSelectedItem(notes ? SidebarItem::notes : SidebarItem::meetingNotes);
    if (!notes && m_selectedItem == SidebarItem::notes)
        setSelectedItem(SidebarItem::meetingNotes);
}

void ContentController::handleLoginStateChange(bool isAuthenticated)
{
    setLoggedIn(isAuthenticated);
}

void ContentController::setLoggedIn(bool loggedIn)
{
    if (loggedIn == m_isLoggedIn)
        return;
    m_isLoggedIn = loggedIn;
    Q_EMIT isLoggedInChanged(loggedIn);
}

void ContentController::handleUserDidLogout()
{
    // The chosen section stays as it is; the settings entry goes back to empty, which means the
    // overview.
    setLoggedIn(false);
    setSelectedSettingsItem({});
}

void ContentController::handleOpenSettingsTab(const QVariant& tab)
{
    // A value that is not a string leaves the earlier tab name in place, and the settings still
    // open.
    if (tab.typeId() == QMetaType::QString)
        m_settingsTabToOpen = tab.toString();
    setShowSettings(true);
}

void ContentController::handleFeatureFlagsChanged()
{
    // Both copies are refreshed before the signal, since listeners read them, and before the moves
    // below, since the notes steps test the copy. A section just switched off is still selected
    // when the signal goes out; the move then sends its own.
    m_isChatEnabled = m_deps.defaults.get(DefaultsKeys::isChatEnabled);
    m_isNotesEnabled = m_deps.defaults.get(DefaultsKeys::isNotesEnabled);
    Q_EMIT featureSwitchesChanged();
    if (!m_isChatEnabled && m_selectedItem == SidebarItem::chats)
        setSelectedItem(m_isNotesEnabled ? SidebarItem::notes : SidebarItem::meetingNotes);
    if (!m_isNotesEnabled && m_selectedItem == SidebarItem::notes)
        setSelectedItem(SidebarItem::meetingNotes);
}

void ContentController::handleSidebarSelectionChange(SidebarItem item)
{
    switch (item) {
    case SidebarItem::settings:
        clearChat();
        if (m_deps.notes)
            m_deps.notes->clearSelection();
        if (m_deps.meetingNotes)
            m_deps.meetingNotes->clearSelection();
        break;
    case SidebarItem::chats:
    case SidebarItem::templates:
        break;
    case SidebarItem::notes:
        // Meeting notes take the place of notes that are switched off. assignSelection announces
        // this without entering the section rules a second time, so the meeting-notes steps are
        // called here.
        if (!m_isNotesEnabled) {
            assignSelection(SidebarItem::meetingNotes);
            runMeetingNotesSteps();
            break;
        }
        clearChat();
        if (m_deps.meetingNotes)
            m_deps.meetingNotes->clearSelection();
        seed(m_deps.notes);
        break;
    case SidebarItem::meetingNotes:
        runMeetingNotesSteps();
        return;
    }
    scheduleShowColumns();
}

void ContentController::runMeetingNotesSteps()
{
    clearChat();
    if (m_deps.notes)
        m_deps.notes->clearSelection();
    seed(m_deps.meetingNotes);
    scheduleShowColumns();
}

void ContentController::seed(SectionSelection* selection)
{
    // A selection already made is kept. Otherwise the section hands back the step that selects its
    // most recent item, and an empty function means there is nothing to schedule.
    if (!selection || selection->hasSelection())
        return;
    if (std::function<void()> select = selection->selectMostRecentLater())
        m_deps.scheduler.after(seedSelectionDelay, this, std::move(select));
}

void ContentController::clearChat()
{
    FolderManager& folders = m_deps.folders;
    if (!folders.selectedChat())
        return;
    // The manager may be gone by the time the delayed step runs, so it is held through a QPointer
    // and checked then.
    QPointer<FolderManager> target(&folders);
    m_deps.scheduler.after(clearChatDelay, this, [target] {
        if (target)
            target->setSelectedChat(nullptr);
    });
}

void ContentController::scheduleShowColumns()
{
    m_deps.scheduler.after(showColumnsDelay, this, [this] { Q_EMIT showAllColumnsRequested(); });
}

void ContentController::handleSelectedChatChange()
{
    const ChatPtr chat = m_deps.folders.selectedChat();
    // Clearing the selection also arrives here, with a null chat, and needs neither the columns
    // nor a refresh.
    if (!m_isLoggedIn || !chat)
        return;
    Q_EMIT showAllColumnsRequested();
    // The weak pointer keeps the delay from holding the chat alive; a chat that is gone or marked
    // deleted by then is not refreshed.
    std::weak_ptr<Chat> weak = chat;
    m_deps.scheduler.after(refreshChatDelay, this, [weak] {
        if (ChatPtr chat = weak.lock(); chat && !chat->isDeleted())
            chat->refreshMessages(true);
    });
}
