#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The application that owns the active window.
struct FrontmostApplication
{
    QString name;       // e.g. "Kate"; empty when unknown
    QString identifier; // WM_CLASS class or desktop id; empty when unknown
};

// What the hotkeys need of the selected-text capture: the text selected in the active application.
class SelectedTextCapture
{
public:
    virtual ~SelectedTextCapture() = default;

    virtual FrontmostApplication frontmostApplication() const = 0;

    // Reads the selection without blocking the caller. `done` runs once, on the main thread, with the text,
    // or with nothing when no selection was found; never after `context` is destroyed. The hotkeys start one
    // capture at a time.
    virtual void captureSelectedText(QObject* context,
                                     std::function<void(const std::optional<QString>&)> done) = 0;
};
