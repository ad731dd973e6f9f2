#pragma once

#include "scheduler/Scheduler.h"

#include <QWidget>

class QLabel;

// The row that stands in the transcript while an answer is on its way: the avatar and zero to three dots,
// one more every half second.
class AILoadingView : public QWidget
{
    Q_OBJECT

public:
    explicit AILoadingView(Scheduler& scheduler, QWidget* parent = nullptr);
    ~AILoadingView() override;

    int dotCount() const { return m_dotCount; }
    QString dotsText() const;
    void advanceDots();

private:
    Scheduler& m_scheduler;
    Scheduler::TimerId m_timer = 0;
    int m_dotCount = 0;
    QLabel* m_dots = nullptr;
};
