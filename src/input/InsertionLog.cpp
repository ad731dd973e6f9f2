/*
 * Builds the log line by masking just the user's texts, each through shown(); the words the caller
 * puts before, between and after them go out unchanged in either mode.
 */
#include "input/InsertionLog.h"

#include "log/Log.h"

namespace InsertionLog {

QString shown(const QString& text)
{
    if (Log::verbose())
        return QLatin1Char('"') + text + QLatin1Char('"');
    // size() counts UTF-16 units, so one emoji can count as 2.
    return QStringLiteral("<%1 characters>").arg(text.size());
}

void withText(const QLoggingCategory& category, const QString& before, const QString& text,
              const QString& after)
{
    Log::console(category, before + shown(text) + after);
}

void withTexts(const QLoggingCategory& category, const QString& before, const QString& first,
               const QString& middle, const QString& second, const QString& after)
{
    Log::console(category, before + shown(first) + middle + shown(second) + after);
}

} // namespace InsertionLog
