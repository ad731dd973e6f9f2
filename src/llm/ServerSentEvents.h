#pragma once

#include <QByteArray>
#include <QList>

// Reads a server-sent event stream as it arrives: an event is its "data:" lines (at line starts) up to a
// blank line, joined with "\n". Text inside an event that merely contains "data: " stays part of it.
class ServerSentEvents
{
public:
    // The data of every event completed by these bytes.
    QList<QByteArray> feed(const QByteArray& bytes);
    // The data of an event left open when the stream ended.
    QList<QByteArray> finish();

private:
    void takeLine(QByteArray line, QList<QByteArray>& events);

    QByteArray m_pending; // an unfinished line
    QByteArray m_data;
    bool m_hasData = false;
};
