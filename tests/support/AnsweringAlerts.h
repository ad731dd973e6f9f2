#pragma once

#include "ui/Alerts.h"

#include <QStringList>

#include <functional>

// Stands in for the message boxes: answers every question as told and keeps what was shown. Install it
// with Alerts::setShared, or hand it to a view that takes its alerts.
class AnsweringAlerts : public Alerts
{
public:
    void warning(QWidget*, const QString& message, const QString&) override { asked << message; }
    bool confirm(QWidget*, const QString& message, const QString& informativeText,
                 const QString& confirmText) override
    {
        asked << message;
        details << informativeText;
        buttons << confirmText;
        if (whileAsking)
            whileAsking();
        return answer;
    }

    bool answer = false;
    // Runs while a question is open, as whatever else goes on meanwhile would (the program's own work, the
    // person's doings elsewhere).
    std::function<void()> whileAsking;
    QStringList asked;
    QStringList details;
    QStringList buttons;
};
