#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// Says that quitting waits for the last words of meetings: which meetings, and how long at most (counted down
// on the application's scheduler). "Quit Now" ends the wait: nothing is lost, what is not transcribed yet is
// kept and reaches its note at the next start.
class QuitWaitWindow : public QWidget
{
    Q_OBJECT

public:
    // `meetings`: the titles of the meetings waited for; `waitLimit`: seconds from now at most.
    QuitWaitWindow(const QStringList& meetings, double waitLimit, QWidget* parent = nullptr);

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
