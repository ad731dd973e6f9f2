#pragma once

#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

// The shared measures of the key set-up and quick test pages: a centred column with the header 40 px from
// the top, the content with 40 px side margins and the buttons 40 px above the bottom.
namespace StepPageLook {

QVBoxLayout* pageLayout(QWidget* page);
QVBoxLayout* contentLayout(QVBoxLayout* page);
QVBoxLayout* buttonLayout(QVBoxLayout* page);

// A 100 px circle in light blue with the symbol in blue.
QLabel* iconBadge(const QString& symbol, QWidget* parent, const QString& colourName = {},
                  int symbolSize = 40);
QLabel* subtitle(const QString& text, QWidget* parent);
// Body text in the secondary colour, centred, at most 400 px wide.
QLabel* bodyText(const QString& text, QWidget* parent);
QLabel* caption(const QString& text, QWidget* parent);
// A centred row of a blue symbol and a text; the text label is handed back through `text`.
QWidget* instructionRow(const QString& symbol, QLabel** text, QWidget* parent);

} // namespace StepPageLook
