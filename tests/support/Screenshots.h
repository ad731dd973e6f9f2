#pragma once

#include <QDir>
#include <QImage>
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

} // namespace Screenshots
