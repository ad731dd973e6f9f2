#pragma once

#include "ui/Theme.h"

#include <QFrame>
#include <QString>

class QBoxLayout;
class QLabel;
class QWidget;

// A rounded panel filled with the secondary text colour at a low opacity, the look every settings card
// shares.
class SettingsCard : public QFrame
{
    Q_OBJECT

public:
    explicit SettingsCard(double opacity = 0.1, int radius = 12, QWidget* parent = nullptr);
    void setFillOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_opacity;
    int m_radius;
};

// Small builders of the settings pages' texts and header rows.
namespace SettingsStyle {

enum class TextStyle
{
    title,    // page titles
    headline, // section titles
    subheadline,
    body,
    caption,
};

// A colour as a style sheet value.
QString css(const QColor& colour);
void setTextColour(QLabel* label, const QColor& colour);
// A colour worked out from the application palette, again whenever it changes (light or dark).
void setTextColour(QLabel* label, QColor (*colour)(const QPalette& palette));
QLabel* label(const QString& text, TextStyle style, QWidget* parent, bool secondary = false);
QLabel* colouredLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent);
// A symbol drawn at `size` points in `colour`.
QLabel* symbol(const QString& name, int size, const QColor& colour, QWidget* parent);
// A row of a coloured symbol and a secondary subheadline title.
QWidget* headerRow(const QString& symbolName, Theme::Named colour, const QString& title, QWidget* parent);
QFont font(TextStyle style);

} // namespace SettingsStyle
