/*
 * Turns enter and leave reports for single areas into four hover flags and one active area. Both
 * entry points update the flag first and the active area second, and a signal goes out only on a
 * real change.
 */
#include "hud/HUDInteractionState.h"

void HUDInteractionState::beginHover(InteractionArea area)
{
    setFlag(area, true);
    setActive(area);
}

void HUDInteractionState::endHover(InteractionArea area)
{
    setFlag(area, false);
    // When the pointer enters a new area before the old one reports its leave, the late leave must
    // not clear the new active area.
    if (m_active && *m_active == area)
        setActive(std::nullopt);
}

void HUDInteractionState::setFlag(InteractionArea area, bool hovered)
{
    bool* flag = nullptr;
    void (HUDInteractionState::*signal)() = nullptr;
    switch (area) {
    case InteractionArea::modeButton:
        flag = &m_modeButton;
        signal = &HUDInteractionState::isModeButtonHoveredChanged;
        break;
    case InteractionArea::dragArea:
    case InteractionArea::iconArea:
    case InteractionArea::textArea:
        flag = &m_window;
        signal = &HUDInteractionState::isWindowHoveredChanged;
        break;
    case InteractionArea::clearButton:
    case InteractionArea::clearButtonBackground:
        flag = &m_clearButton;
        signal = &HUDInteractionState::isClearButtonHoveredChanged;
        break;
    case InteractionArea::copyButton:
    case InteractionArea::copyButtonBackground:
        flag = &m_copyButton;
        signal = &HUDInteractionState::isCopyButtonHoveredChanged;
        break;
    // This value has no flag, yet beginHover still records it as the active area.
    case InteractionArea::none:
        return;
    }
    if (*flag == hovered)
        return;
    *flag = hovered;
    Q_EMIT(this->*signal)();
}

void HUDInteractionState::setActive(std::optional<InteractionArea> area)
{
    if (m_active == area)
        return;
    m_active = area;
    Q_EMIT activeInteractionAreaChanged();
}
