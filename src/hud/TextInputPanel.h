#pragma once

#include <QString>

#include <functional>

// What the application needs of the text-input panel to open and close it from the hotkeys.
class TextInputPanel
{
public:
    virtual ~TextInputPanel() = default;

    // Stores a non-empty selected text to send with the prompt; an empty text changes nothing.
    virtual void setSelectedText(const QString& text) = 0;
    virtual void showAnimated() = 0;
    // `completion` runs once the panel is off screen (also when it already was), on a later turn of the loop.
    virtual void hideAnimated(std::function<void()> completion = {}) = 0;
    virtual bool isWindowVisible() const = 0;
};
