/*
 * Maps three state flags to one page and puts it into the window. update acts only when the result
 * differs from the page shown; the builder makes the widget and setPage takes it over, deleting
 * the previous one.
 */
#include "main_window/MainWindowController.h"

#include "log/Log.h"
#include "main_window/MainWindow.h"

TALVO_LOGGING_CATEGORY(lcMainWindowController, "TalvoApp")

MainWindowController::MainWindowController(MainWindow& window, PageBuilder builder, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_builder(std::move(builder))
{}

MainWindowController::Page MainWindowController::pageFor(bool initialized, bool firstTimeUser,
                                                         bool authenticated)
{
    if (!initialized)
        return Page::Loading;
    if (firstTimeUser)
        return Page::Onboarding;
    if (!authenticated)
        return Page::SignIn;
    return Page::Content;
}

void MainWindowController::update(bool initialized, bool firstTimeUser, bool authenticated)
{
    const Page page = pageFor(initialized, firstTimeUser, authenticated);
    // m_page starts as Loading, so without m_shownOnce a first call that yields Loading would show
    // nothing.
    if (page == m_page && m_shownOnce)
        return;
    m_page = page;
    m_shownOnce = true;
    // Indexed by the value of Page, so both must keep the same order.
    static const char* const names[] = {"the loading screen", "the first-run guide", "the sign-in page",
                                        "the content"};
    Log::console(lcMainWindowController(),
                 QStringLiteral("📱 APP: Showing ") + QLatin1String(names[int(page)]));
    m_window.setPage(m_builder(page));
    Q_EMIT pageChanged(page);
}

void MainWindowController::rebuild()
{
    m_window.setPage(m_builder(m_page));
}
