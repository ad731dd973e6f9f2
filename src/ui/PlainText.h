#pragma once

#include <QString>

class QFontMetrics;
class QMessageBox;

// Texts that come from a file, a model, a prompt or the person are shown as they are, never read as markup:
// a name like `<img src="...">` would otherwise make the view open and read that file.
namespace PlainText {

// The text as a tooltip shows it as it is: Qt takes a tooltip that looks like markup for rich text.
QString toolTip(const QString& text);
// Sets the box's text and its informative text to plain text. Call it after setInformativeText.
void messageBox(QMessageBox* box);
// The text broken at spaces into at most `lines` lines of at most `width` pixels, joined by "\n"; what does
// not fit ends the last line with "…". A word longer than a line is cut there.
QString elidedLines(const QString& text, const QFontMetrics& metrics, int width, int lines);
// A name in a list as it fits `width` pixels: cut in the middle, so that names which differ only at their end
// (a version kept as "<name> (edited in Talvo) <date time>") stay told apart.
QString elidedName(const QString& name, const QFontMetrics& metrics, int width);

} // namespace PlainText
