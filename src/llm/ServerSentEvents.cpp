/*
 * Cuts bytes that arrive in arbitrary pieces into lines and gathers the lines into events. An
 * unfinished line waits in m_pending and an unfinished event in m_data, both kept between calls to
 * feed(). Call finish() once the stream has ended, to flush them.
 */
#include "ServerSentEvents.h"

QList<QByteArray> ServerSentEvents::feed(const QByteArray& bytes)
{
    QList<QByteArray> events;
    m_pending += bytes;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = m_pending.indexOf('\n', start);
        if (end < 0)
            break;
        QByteArray line = m_pending.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        takeLine(std::move(line), events);
        start = end + 1;
    }
    m_pending.remove(0, start);
    return events;
}

QList<QByteArray> ServerSentEvents::finish()
{
    QList<QByteArray> events;
    if (!m_pending.isEmpty()) {
        QByteArray line = std::exchange(m_pending, {});
        if (line.endsWith('\r'))
            line.chop(1);
        takeLine(std::move(line), events);
    }
    // An empty line closes an open event; with no data gathered it appends nothing.
    takeLine({}, events);
    return events;
}

void ServerSentEvents::takeLine(QByteArray line, QList<QByteArray>& events)
{
    if (line.isEmpty()) {
        if (m_hasData)
            events.append(std::exchange(m_data, {}));
        m_hasData = false;
        return;
    }
    if (!line.startsWith("data:"))
        return; // comments, "event:", "id:" and "retry:" carry nothing used here
    QByteArray value = line.mid(5);
    if (value.startsWith(' '))
        value.remove(0, 1);
    // The flag marks an open event even while m_data is empty: "data:" followed by "data:x" gives
    // "\nx".
    if (m_hasData)
        m_data += '\n';
    m_data += value;
    m_hasData = true;
}
