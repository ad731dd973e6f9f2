#pragma once

#include <QObject>
#include <QPalette>

// Keeps the prompt text of every field readable. A desktop's dark palette may keep a prompt colour made for
// light fields, drawn darker than the dark field behind it: while the application palette's prompt colour
// stands out too little from the field, it is replaced by the text colour at a lower opacity.
class ReadablePlaceholders : public QObject
{
    Q_OBJECT

public:
    // Least contrast of a prompt against its field (the ratio of their relative luminances).
    static constexpr double minimumContrast = 3.0;

    // Watches the application palette from now on, and corrects it at once.
    static void install();

    static double contrast(const QColor& foreground, const QColor& background);
    // The palette with a readable prompt colour (unchanged when its own is readable).
    static QPalette corrected(const QPalette& palette);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ReadablePlaceholders(QObject* parent);
    static void apply();
};
