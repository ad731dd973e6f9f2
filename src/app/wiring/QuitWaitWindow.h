#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// Says that quitting waits for words said before the quit (a meeting's last words, a dictation's last
// phrases): what it waits for, and how long at most (counted down on the application's scheduler). "Quit Now"
// ends the wait: nothing is lost, what is not done yet is kept, and the window says where it goes.
class QuitWaitWindow : public QWidget
{
    Q_OBJECT

public:
    // What the window says.
    struct Wording
    {
        // The window's and its progress bar's name for assistive technology.
        QString name;
        QString waitsFor;
        // What Quit Now does with what is not done yet.
        QString quitNow;
    };
    // `titles`: those of the meetings waited for.
    static Wording forMeetings(const QStringList& titles);
    static Wording forDictation();

    // `waitLimit`: seconds from now at most.
    QuitWaitWindow(const Wording& wording, double waitLimit, QWidget* parent = nullptr);

    QPushButton* quitNowButton() const { return m_quitNow; }
    QString remainingText() const;

Q_SIGNALS:
    void quitNowRequested();

private:
    void showRemaining();

    int m_limitSeconds;
    int m_remainingSeconds;
    QLabel* m_remaining = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_quitNow = nullptr;
};
