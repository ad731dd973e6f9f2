#pragma once

#include <QDir>
#include <QImage>
#include <QPalette>
#include <QString>
#include <QWidget>

// Pictures of the screens for a person to look at. They are a tool, not a check: they are written only when
// TALVO_SCREENSHOTS names a folder (scripts/test passes it on), into <folder>/<area>/<name>.png, and a test
// run without it writes none.
namespace Screenshots {

inline bool wanted()
{
    return !qEnvironmentVariableIsEmpty("TALVO_SCREENSHOTS");
}

// False only when a picture was wanted and could not be written.
inline bool save(const QImage& image, const QString& area, const QString& name)
{
    if (!wanted())
        return true;
    const QString folder = qEnvironmentVariable("TALVO_SCREENSHOTS") + QLatin1Char('/') + area;
    return QDir().mkpath(folder) && image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

inline bool save(QWidget* widget, const QString& area, const QString& name)
{
    return !wanted() || save(widget->grab().toImage(), area, name);
}

// A light or dark desktop scheme, for pictures of both.
inline QPalette schemePalette(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(40, 40, 40) : QColor(246, 246, 246));
    palette.setColor(QPalette::WindowText, dark ? QColor(238, 238, 238) : QColor(Qt::black));
    palette.setColor(QPalette::Base, dark ? QColor(30, 30, 30) : QColor(Qt::white));
    palette.setColor(QPalette::Text, dark ? QColor(238, 238, 238) : QColor(Qt::black));
    palette.setColor(QPalette::Button, dark ? QColor(60, 60, 60) : QColor(236, 236, 236));
    palette.setColor(QPalette::ButtonText, dark ? QColor(238, 238, 238) : QColor(Qt::black));
    palette.setColor(QPalette::PlaceholderText, dark ? QColor(136, 136, 136) : QColor(120, 120, 120));
    return palette;
}

} // namespace Screenshots
