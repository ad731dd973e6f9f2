/*
 * Keeps the hover state of the recording card in two forms: a flag for each group of areas and the
 * one area entered last. Widgets report through beginHover and endHover, and listeners read the
 * getters after a change signal. Several areas share a flag, so the flags are coarser than the
 * active area.
 */
#pragma once

#include <QObject>

#include <optional>

// Which part of the recording card the pointer is over.
class HUDInteractionState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isModeButtonHovered READ isModeButtonHovered NOTIFY isModeButtonHoveredChanged)
    Q_PROPERTY(bool isClearButtonHovered READ isClearButtonHovered NOTIFY isClearButtonHoveredChanged)
    Q_PROPERTY(bool isCopyButtonHovered READ isCopyButtonHovered NOTIFY isCopyButtonHoveredChanged)
    Q_PROPERTY(bool isWindowHovered READ isWindowHovered NOTIFY isWindowHoveredChanged)

public:
    // An area with a "Background" ending sets the same flag as its button.
    enum class InteractionArea
    {
        modeButton,
        dragArea,
        iconArea,
        textArea,
        clearButton,
        clearButtonBackground,
        copyButton,
        copyButtonBackground,
        // A real value, distinct from the empty optional that activeInteractionArea returns when
        // no area is active.
        none
    };
    // Registers the names with Qt's meta-object system, so values can be turned into text and
    // back.
    Q_ENUM(InteractionArea)

    using QObject::QObject;

    bool isModeButtonHovered() const { return m_modeButton; }
    bool isClearButtonHovered() const { return m_clearButton; }
    bool isCopyButtonHovered() const { return m_copyButton; }
    bool isWindowHovered() const { return m_window; }
    std::optional<InteractionArea> activeInteractionArea() const { return m_active; }

    void beginHover(InteractionArea area);
    void endHover(InteractionArea area);

Q_SIGNALS:
    void isModeButtonHoveredChanged();
    void isClearButtonHoveredChanged();
    void isCopyButtonHoveredChanged();
    void isWindowHoveredChanged();
    void activeInteractionAreaChanged();

private:
    void setFlag(InteractionArea area, bool hovered);
    void setActive(std::optional<InteractionArea> area);

    bool m_modeButton = false;
    bool m_clearButton = false;
    bool m_copyButton = false;
    bool m_window = false;
    std::optional<InteractionArea> m_active;
};
