#include "XdoTool.h"

#include <QProcess>
#include <QtTest>

namespace XdoTool {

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

void type(const QString& text)
{
    run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

QString activeWindow()
{
    return run({QStringLiteral("getactivewindow")});
}

QString findWindow(const QString& titleRegex, qint64 pid)
{
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--onlyvisible")};
    if (pid != 0)
        arguments += {QStringLiteral("--pid"), QString::number(pid)};
    arguments += {QStringLiteral("--name"), titleRegex};
    return run(arguments).section(u'\n', 0, 0);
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
    run({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    return QTest::qWaitFor([&] { return activeWindow() == window; }, timeoutMs);
}

} // namespace XdoTool
