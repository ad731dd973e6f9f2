#pragma once

#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

// Collects the lines written through Log while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    // Lines of one category, e.g. "talvo.AudioManager".
    QStringList lines(const QString& category) const;
    bool contains(const QString& fragment) const;
    int count(const QString& line) const;
    void clear();

private:
    mutable QMutex m_mutex;
    QList<QPair<QString, QString>> m_lines;
};
