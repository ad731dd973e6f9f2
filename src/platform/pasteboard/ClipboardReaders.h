#pragma once

#include <QList>
#include <QtGlobal>

// One X client connection and the process behind it, as the X server tells them. A program may read the
// clipboard over a connection of its own, apart from the one its windows are on: only the process tells the
// two for one program.
struct XClientProcess
{
    // The client's resource-id base; 0: no client known.
    quint32 client = 0;
    // 0: the server does not know it (a client on another machine, a server without the resource extension).
    qint64 pid = 0;
};

// Which programs read a text this process serves on the clipboard (or the primary selection), and whether
// the program the paste keys went to is among them. The one rule, for the X server's reads and for the
// tests' desktop alike: a read is the target's when it comes over the target's connection or over another
// connection of the target's process. Where the reader's process (or the target's) cannot be known, the
// read counts, as it did before reads were told apart by process: nothing then tells the target's second
// connection from a clipboard keeper's. Main thread only.
class ClipboardReaders
{
public:
    // Whether `reader`'s request is the program `target`'s, as far as can be known; any read counts where
    // the target is not known.
    static bool countsAs(const XClientProcess& reader, const XClientProcess& target);
    // Whether the two are known to be one program: the same connection, or two of one known process. Owners
    // of a selection are compared so: a program not known to be the focused one is not.
    static bool sameProgram(const XClientProcess& a, const XClientProcess& b);
    // Whether `reader`'s request is known to be the late read of `target`, a field that was busy as its keys
    // came: over its connection, or over another of its known process. Unlike a read within the paste's
    // limit, an unknown process counts for nothing here: the late read brings the person's copy back under
    // the field's keys still to be read, and a keeper's look at the text left there must not stand for it.
    static bool countsAsLateRead(const XClientProcess& reader, const XClientProcess& target);

    // A new text is served: nobody has read it yet, and no keys went out for it.
    void clear();
    void setTarget(const XClientProcess& target) { m_target = target; }
    const XClientProcess& target() const { return m_target; }
    void add(const XClientProcess& reader) { m_readers.append(reader); }
    bool isEmpty() const { return m_readers.isEmpty(); }
    // The program the keys went to read the text.
    bool readByTarget() const { return readsBy(m_target) > 0; }
    // How many reads count as `program`'s.
    int readsBy(const XClientProcess& program) const;

private:
    QList<XClientProcess> m_readers;
    XClientProcess m_target;
};
