#pragma once

class QWidget;

// Brings a top-level window in front of the person, whatever its state: shown, a minimised window restored
// (maximised again if it was), raised and given the keyboard. show() and raise() alone leave a minimised
// window minimised.
namespace WindowFront {

void bring(QWidget* window);

} // namespace WindowFront
