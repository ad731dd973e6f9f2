/*
 * Records who read the served text and judges which reads belong to a given program. Recorded
 * reads are matched only when asked about, so a target set after a read still gets it counted. An
 * unknown identity passes countsAs() but fails sameProgram().
 */
#include "pasteboard/ClipboardReaders.h"

#include <algorithm>

bool ClipboardReaders::countsAs(const XClientProcess& reader, const XClientProcess& target)
{
    if (target.client == 0 || reader.client == target.client)
        return true;
    // Either process unknown: a keeper cannot be told from the target's own second connection.
    if (reader.pid == 0 || target.pid == 0)
        return true;
    return reader.pid == target.pid;
}

bool ClipboardReaders::sameProgram(const XClientProcess& a, const XClientProcess& b)
{
    // Without this test two unknown clients, both 0, would compare as the same connection.
    if (a.client == 0 || b.client == 0)
        return false;
    return a.client == b.client || (a.pid != 0 && a.pid == b.pid);
}

bool ClipboardReaders::countsAsLateRead(const XClientProcess& reader, const XClientProcess& target)
{
    return sameProgram(reader, target);
}

void ClipboardReaders::clear()
{
    m_readers.clear();
    m_target = {};
}

int ClipboardReaders::readsBy(const XClientProcess& program) const
{
    return int(std::count_if(m_readers.cbegin(), m_readers.cend(),
                             [&program](const XClientProcess& reader) { return countsAs(reader, program); }));
}
