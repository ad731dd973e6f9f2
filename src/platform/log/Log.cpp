/*
 * Hands each line to its Qt category first and then to one optional process-wide sink. The helpers
 * for user content read the verbose-logging default on every call, so a change of it applies from
 * the next line on.
 */
#include "log/Log.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"

#include <QMutex>

namespace {

QMutex& sinkMutex()
{
    static QMutex mutex;
    return mutex;
}

Log::Sink& currentSink()
{
    static Log::Sink sink;
    return sink;
}

void deliver(const QLoggingCategory& category, const QString& line)
{
    // The lock stays held while the sink runs, so lines reach it one at a time. QMutex is not
    // recursive: a sink must not log through this namespace or call setSink().
    QMutexLocker lock(&sinkMutex());
    if (currentSink())
        currentSink()(QString::fromLatin1(category.categoryName()), line);
}

} // namespace

namespace Log {

void console(const QLoggingCategory& category, const QString& line)
{
    qCInfo(category).noquote() << line;
    deliver(category, line);
}

void warning(const QLoggingCategory& category, const QString& line)
{
    qCWarning(category).noquote() << line;
    deliver(category, line);
}

bool verbose()
{
    return UserDefaults::shared().get(DefaultsKeys::verboseLogging);
}

void userContent(const QLoggingCategory& category, const QString& line)
{
    if (verbose())
        console(category, line);
}

QString userText(const QString& text)
{
    return verbose() ? text : QStringLiteral("<%1 characters>").arg(text.size());
}

QString redactedUrl(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

void setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex());
    currentSink() = std::move(sink);
}

} // namespace Log
