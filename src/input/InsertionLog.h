#pragma once

#include <QLoggingCategory>
#include <QString>

// Log lines of the insertion and selection code that show a text of the user's (a transcript, the content of
// a field, a selection): with verbose logging on the text appears in double quotation marks, otherwise only
// its length does.
namespace InsertionLog {

void withText(const QLoggingCategory& category, const QString& before, const QString& text,
              const QString& after = {});
// The same with two texts.
void withTexts(const QLoggingCategory& category, const QString& before, const QString& first,
               const QString& middle, const QString& second, const QString& after = {});

QString shown(const QString& text);

} // namespace InsertionLog
