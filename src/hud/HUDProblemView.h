#pragma once

#include <QPointer>
#include <QWidget>

class ProblemStateSource;
class QLabel;
class QProgressBar;
class QPushButton;

// The recording panel's face when dictation cannot work: the reason, and a download button with its
// progress where a download fixes it.
class HUDProblemView : public QWidget
{
    Q_OBJECT

public:
    explicit HUDProblemView(ProblemStateSource* source, QWidget* parent = nullptr);

    QString message() const;
    QPushButton* downloadButton() const { return m_download; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* messageLabel() const { return m_message; }

Q_SIGNALS:
    // What is shown changed, and with it possibly the height the message needs.
    void contentChanged();

private:
    void update();

    QPointer<ProblemStateSource> m_source;
    QLabel* m_icon;
    QLabel* m_message;
    QPushButton* m_download;
    QProgressBar* m_progress;
};
