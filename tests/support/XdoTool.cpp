#include "XdoTool.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

namespace XdoTool {

namespace {

constexpr qint64 askAgainAfterMs = 500;

} // namespace

QString run(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void key(const QString& keys)
{
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--clearmodifiers")};
    arguments += keys.split(u' ', Qt::SkipEmptyParts);
    run(arguments);
}

void keysAtOnce(const QString& keys)
{
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                          QStringLiteral("--delay"), QStringLiteral("0")};
    arguments += keys.split(u' ', Qt::SkipEmptyParts);
    run(arguments);
}

void type(const QString& text)
{
    // "--" ends the options: a text that starts with "-" (a Markdown list item) is typed, not parsed.
    run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"),
         text});
}

QString activeWindow()
{
    return run({QStringLiteral("getactivewindow")});
}

QStringList findWindows(const QString& titleRegex, qint64 pid)
{
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--onlyvisible")};
    if (pid != 0)
        arguments += {QStringLiteral("--pid"), QString::number(pid)};
    arguments += {QStringLiteral("--name"), titleRegex};
    return run(arguments).split(u'\n', Qt::SkipEmptyParts);
}

QString findWindow(const QString& titleRegex, qint64 pid)
{
    return findWindows(titleRegex, pid).value(0);
}

QString findLargestWindow(const QString& titleRegex, qint64 pid)
{
    QString largest;
    qint64 largestArea = -1;
    for (const QString& window : findWindows(titleRegex, pid)) {
        const QSize size = windowSize(window);
        const qint64 area = qint64(size.width()) * size.height();
        if (area > largestArea) {
            largest = window;
            largestArea = area;
        }
    }
    return largest;
}

QSize windowSize(const QString& window)
{
    // "--shell" prints WIDTH=… and HEIGHT=… lines among others.
    int width = -1;
    int height = -1;
    const QStringList lines =
        run({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split(u'\n');
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("WIDTH=")))
            width = line.mid(6).toInt();
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            height = line.mid(7).toInt();
    }
    return QSize(width, height);
}

QStringList windows(qint64 pid)
{
    return run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(pid)})
        .split(u'\n', Qt::SkipEmptyParts);
}

bool activate(const QString& window, int timeoutMs)
{
    if (window.isEmpty())
        return false;
    // A window that maps meanwhile (a program just started) can be given the keyboard by the window manager
    // right after this one got it: the window is asked for again, as a person clicks on it again.
    QElapsedTimer sinceAsked;
    return QTest::qWaitFor(
        [&] {
            if (!sinceAsked.isValid() || sinceAsked.hasExpired(askAgainAfterMs)) {
                run({QStringLiteral("windowactivate"), window});
                sinceAsked.start();
            }
            return activeWindow() == window;
        },
        timeoutMs);
}

} // namespace XdoTool
