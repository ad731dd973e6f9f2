#pragma once

// STAND-IN until the dictation subsystem's transcript formatter lands: the operations the insertion service
// calls, with the smallest behaviour that lets dictation work. Replace by dictation/TextFormatter.h.

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class TextFormatter
{
public:
    QStringList trackedSegments;
    int maxTrackedSegments = 5;

    QString formatSegment(const QString& segment, const QString& previousText, bool isNewSession,
                          const std::function<void(const QString&)>& onFormatted);
    QString deduplicateSegment(const QString& segment);
    static double calculateSimilarity(const QString& a, const QString& b);
    static std::pair<QString, QString> splitCommonPrefix(const QString& a, const QString& b);
};
