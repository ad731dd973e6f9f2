#pragma once

#include <QObject>

#include <functional>

class MainWindow;
class QWidget;

// Decides which page the main window shows (the loading screen until start-up is done, then the first-run
// guide, the sign-in page or the content) and switches to it. The pages themselves come from the builder
// the application gives, so this controller needs none of the subsystems they show.
class MainWindowController : public QObject
{
    Q_OBJECT

public:
    enum class Page
    {
        Loading,
        Onboarding,
        SignIn,
        Content
    };
    Q_ENUM(Page)

    using PageBuilder = std::function<QWidget*(Page)>;

    MainWindowController(MainWindow& window, PageBuilder builder, QObject* parent = nullptr);

    static Page pageFor(bool initialized, bool firstTimeUser, bool authenticated);

    // Shows the page the state calls for; the page already shown stays as it is.
    void update(bool initialized, bool firstTimeUser, bool authenticated);
    // Builds the page shown once more, for a builder that would now make it otherwise.
    void rebuild();
    Page currentPage() const { return m_page; }

Q_SIGNALS:
    void pageChanged(MainWindowController::Page page);

private:
    MainWindow& m_window;
    PageBuilder m_builder;
    Page m_page = Page::Loading;
    bool m_shownOnce = false;
};
