#include "chat/ChatIndex.h"

#include "files/RegularFile.h"
#include "files/UserDataFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <future>
#include <new>

namespace {

const QString kDomain = QStringLiteral("ChatIndex");

std::unexpected<Error> fail(ChatIndexError error, const QString& detail)
{
    return makeError(kDomain, int(error), chatIndexErrorMessage(error, detail));
}
constexpr QByteArrayView kMagic = "TalvoChatIndex 2\n";
// A digest against damage, the fastest of those Qt offers: the whole cache is checked at every start.
constexpr QCryptographicHash::Algorithm kDigest = QCryptographicHash::Blake2b_256;
constexpr int kDigestBytes = 32;
// Ten times the largest chats folder anyone keeps; a bigger cache is not one this program wrote.
constexpr qint64 kMaxIndexBytes = 512LL * 1024 * 1024;

// The fewest bytes one entry takes: a file name of one byte, four numbers, four empty texts with their
// lengths, the date flag and two absent optional texts.
// An index larger than this has its digest checked before anything of it is decoded: decoding costs memory in
// proportion to the bytes, which a damaged file must not get.
constexpr qsizetype kDecodeBesideDigestUpTo = 4 * 1024 * 1024;
// Room set aside for the entries before they are decoded; a longer list grows as they come.
constexpr qsizetype kReserveAtMost = 16 * 1024;
constexpr qsizetype kSmallestEntryBytes = 4 + 1 + 4 * 8 + 4 * 4 + 1 + 1 + 1;

class Writer
{
public:
    explicit Writer(QByteArray& out)
        : m_out(out)
    {}
    template <typename Int>
    void number(Int value)
    {
        char bytes[sizeof(Int)];
        qToLittleEndian(value, bytes);
        m_out.append(bytes, sizeof(Int));
    }
    void text(const QString& value)
    {
        const QByteArray utf8 = value.toUtf8();
        number(quint32(utf8.size()));
        m_out.append(utf8);
    }
    void optionalText(const std::optional<QString>& value)
    {
        number(quint8(value ? 1 : 0));
        if (value)
            text(*value);
    }

private:
    QByteArray& m_out;
};

// Reads what Writer wrote; any read past the end, or an unknown flag, marks the whole input as bad.
class Reader
{
public:
    Reader(const char* data, qsizetype size)
        : m_data(data)
        , m_size(size)
    {}
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_size; }
    qsizetype left() const { return m_size - m_pos; }
    template <typename Int>
    Int number()
    {
        if (!take(sizeof(Int)))
            return 0;
        return qFromLittleEndian<Int>(m_data + m_pos - sizeof(Int));
    }
    QString text()
    {
        const quint32 length = number<quint32>();
        if (!take(length))
            return {};
        return QString::fromUtf8(m_data + m_pos - length, length);
    }
    // The same text as last time is not made again; last becomes what was read.
    QString text(QString& last)
    {
        const quint32 length = number<quint32>();
        if (!take(length))
            return {};
        const QByteArrayView utf8(m_data + m_pos - length, length);
        if (utf8 != m_lastUtf8 || last.isNull()) {
            last = QString::fromUtf8(utf8);
            m_lastUtf8 = utf8;
        }
        return last;
    }
    std::optional<QString> optionalText()
    {
        const quint8 present = number<quint8>();
        if (present > 1)
            m_ok = false;
        if (present != 1)
            return std::nullopt;
        return text();
    }

private:
    bool take(qsizetype count)
    {
        if (!m_ok || count > m_size - m_pos) {
            m_ok = false;
            return false;
        }
        m_pos += count;
        return true;
    }

    const char* m_data;
    QByteArrayView m_lastUtf8;
    qsizetype m_size;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

std::unexpected<Error> damaged(const QString& why)
{
    return fail(ChatIndexError::damaged, why);
}

Result<QList<ChatSummary>> decodeEntries(QByteArrayView entries)
{
    Reader read(entries.data(), entries.size());
    const quint32 count = read.number<quint32>();
    // The count is checked against what the bytes can hold before anything is reserved for it.
    if (!read.ok() || count > read.left() / kSmallestEntryBytes)
        return damaged(QStringLiteral("it counts more entries than its bytes can hold"));
    QList<ChatSummary> summaries;
    summaries.reserve(std::min<qsizetype>(count, kReserveAtMost));
    QString lastModelName;
    for (quint32 i = 0; i < count && read.ok(); ++i) {
        ChatSummary summary;
        summary.fileName = read.text();
        summary.size = read.number<qint64>();
        summary.modifiedNs = read.number<qint64>();
        summary.changedNs = read.number<qint64>();
        summary.inode = read.number<quint64>();
        summary.id = read.text();
        summary.name = read.text();
        // Most chats talk to one of a few models: they share the text.
        summary.modelName = read.text(lastModelName);
        const quint8 hasDate = read.number<quint8>();
        if (hasDate == 1)
            summary.createdAt = QDateTime::fromMSecsSinceEpoch(read.number<qint64>(), Qt::UTC);
        else if (hasDate != 0)
            return damaged(QStringLiteral("an unknown date flag"));
        summary.associatedNoteId = read.optionalText();
        summary.associatedMeetingNoteId = read.optionalText();
        summary.problem = read.text();
        if (summary.fileName.isEmpty() || summary.fileName.contains(u'/'))
            return damaged(QStringLiteral("a file name that is not a name inside the chats folder"));
        summaries.append(std::move(summary));
    }
    if (!read.ok())
        return damaged(QStringLiteral("it ends before its last entry"));
    if (!read.atEnd())
        return damaged(QStringLiteral("it has bytes after its last entry"));
    return summaries;
}

} // namespace

QString ChatIndex::fileName()
{
    return QStringLiteral(".chats-index");
}

QByteArray ChatIndex::encode(const QList<ChatSummary>& summaries)
{
    QByteArray out;
    out.reserve(kMagic.size() + summaries.size() * 200 + kDigestBytes);
    out.append(kMagic.data(), kMagic.size());
    Writer write(out);
    write.number(quint32(summaries.size()));
    for (const ChatSummary& summary : summaries) {
        write.text(summary.fileName);
        write.number(summary.size);
        write.number(summary.modifiedNs);
        write.number(summary.changedNs);
        write.number(summary.inode);
        write.text(summary.id);
        write.text(summary.name);
        write.text(summary.modelName);
        write.number(quint8(summary.createdAt ? 1 : 0));
        if (summary.createdAt)
            write.number(summary.createdAt->toMSecsSinceEpoch());
        write.optionalText(summary.associatedNoteId);
        write.optionalText(summary.associatedMeetingNoteId);
        write.text(summary.problem);
    }
    out.append(QCryptographicHash::hash(out, kDigest));
    return out;
}

Result<QList<ChatSummary>> ChatIndex::decode(const QByteArray& bytes)
{
    if (bytes.size() < kMagic.size() + kDigestBytes || !bytes.startsWith(kMagic))
        return damaged(QStringLiteral("not a chat index of this version"));
    const QByteArrayView body(bytes.constData(), bytes.size() - kDigestBytes);
    if (bytes.size() > kDecodeBesideDigestUpTo) {
        if (QCryptographicHash::hash(body, kDigest) != bytes.right(kDigestBytes))
            return damaged(QStringLiteral("its digest does not match its content"));
        return decodeEntries(body.sliced(kMagic.size()));
    }
    // A small one: the digest is worked out beside the decoding, which reads nothing past the bytes whatever
    // they hold; what was decoded counts only once the digest matches.
    std::future<bool> digestMatches = std::async(std::launch::async, [body, &bytes] {
        return QCryptographicHash::hash(body, kDigest) == bytes.right(kDigestBytes);
    });
    Result<QList<ChatSummary>> summaries = decodeEntries(body.sliced(kMagic.size()));
    if (!digestMatches.get())
        return damaged(QStringLiteral("its digest does not match its content"));
    return summaries;
}

QString chatIndexErrorMessage(ChatIndexError error, const QString& detail)
{
    switch (error) {
    case ChatIndexError::damaged:
        return QStringLiteral("The chat index is damaged: %1").arg(detail);
    case ChatIndexError::readFailed:
    case ChatIndexError::writeFailed:
        return detail;
    }
    return detail;
}

Result<std::optional<QList<ChatSummary>>> ChatIndex::load(const QString& folder)
{
    const QString path = QDir(folder).filePath(fileName());
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::optional<QList<ChatSummary>>();
    // Out of memory for a large index: the listing goes without it and reads every chat file instead.
    try {
        const Result<QByteArray> bytes = RegularFile::read(path, folder, kMaxIndexBytes);
        if (!bytes)
            return fail(ChatIndexError::readFailed, bytes.error().message);
        auto summaries = decode(*bytes);
        if (!summaries)
            return std::unexpected(summaries.error());
        return std::optional<QList<ChatSummary>>(std::move(*summaries));
    } catch (const std::bad_alloc&) {
        return fail(ChatIndexError::readFailed,
                    QStringLiteral("There is not enough memory to read the chat index"));
    }
}

Result<void> ChatIndex::save(const QString& folder, const QList<ChatSummary>& summaries)
{
    const QString path = QDir(folder).filePath(fileName());
    UserDataFile file(path, UserDataFile::OddEntry::replace);
    if (!file.open(QIODevice::WriteOnly))
        return fail(ChatIndexError::writeFailed, file.errorString());
    const QByteArray bytes = encode(summaries);
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        const int failure = errno;
        const QString cause =
            failure != 0 ? QString::fromLocal8Bit(std::strerror(failure)) : file.errorString();
        file.cancelWriting();
        return fail(ChatIndexError::writeFailed, cause);
    }
    if (!file.commit())
        return fail(ChatIndexError::writeFailed, file.errorString());
    // Names of chats are what the user wrote: only the owner reads them. The folder is private too; a
    // replaced cache keeps these permissions.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {};
}
