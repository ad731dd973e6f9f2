#pragma once

#include "input/TextSelectionService.h"
#include "scheduler/ManualScheduler.h"

#include <QElapsedTimer>
#include <QObject>
#include <QtTest>

#include <optional>

// Asks for the text selected in the program in front and waits for the answer, moving the manual clock on
// while that program and the desktop's buses answer. Nothing once `limitMs` of real time have gone by; an
// answer after that is dropped.
inline std::optional<QString> captureSelectedText(TextSelectionService& service, ManualScheduler& scheduler,
                                                  int limitMs)
{
    QObject waiting;
    std::optional<QString> result;
    bool done = false;
    service.getSelectedText(&waiting, [&](const std::optional<QString>& text) {
        result = text;
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < limitMs) {
        scheduler.advance(0.01);
        QTest::qWait(10);
    }
    return result;
}
