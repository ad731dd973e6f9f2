#pragma once

class QLineEdit;

// The clear button of a search field, added when the field first holds text. Qt hides the button while the
// field is empty, so a person sees no difference; but the first button made looks its picture up in the
// desktop's icon themes, which costs a start-up that shows an empty search field several milliseconds.
namespace ClearButton {

void addOnceTyped(QLineEdit* field);

} // namespace ClearButton
