/*
 * Stores settings in an INI file through QSettings, guarded by m_mutex, and tells the instances on
 * the same file path about changed keys. A change goes into QSettings, is written at once unless
 * writes are held, and is then announced by notifyAll(), which finds the instances in a registry
 * shared by the process. A file that cannot be read cleanly is copied aside first, and one that is
 * not a regular file is replaced for the session by a private copy.
 */
#include "defaults/UserDefaults.h"

#include "files/RegularFile.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPointer>
#include <QStandardPaths>
#include <QStringDecoder>

#include <sys/stat.h>

namespace {

struct Registry
{
    QMutex mutex;
    QList<UserDefaults*> instances;
    UserDefaults* installed = nullptr;
};

// Made on first use. The constructor of UserDefaults calls it, so the static store in shared() is
// finished after it and destroyed before it, and its destructor can still use the registry.
Registry& registry()
{
    static Registry r;
    return r;
}

// Copies a settings file that QSettings would read with losses (and rewrite so at the next change) aside,
// and returns the copy's path.
QString keepDamagedFile(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    file.close();
    // Decoded only to learn whether the bytes are valid UTF-8; the text is thrown away. Format
    // errors are looked for by a second reading below.
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(bytes));
    bool damaged = utf8.hasError();
    if (!damaged) {
        const QSettings probe(filePath, QSettings::IniFormat);
        damaged = probe.status() == QSettings::FormatError;
    }
    if (!damaged)
        return {};
    const QString copy = filePath + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (!QFile::exists(copy) && !QFile::copy(filePath, copy))
        return {};
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    return copy;
}

bool sameValue(const QVariant& a, const QVariant& b)
{
    // Equal types are compared directly. Otherwise the number 5 and the stored text "5" count as
    // the same, so setting 5 again writes nothing.
    if (a.metaType() == b.metaType())
        return a == b;
    // The settings file keeps no types: a stored `true` reads back as the text "true".
    if (a.canConvert<QString>() && b.canConvert<QString>())
        return a.toString() == b.toString();
    return false;
}

} // namespace

UserDefaults::UserDefaults(const QString& filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    struct stat info
    {
    };
    // lstat looks at the link itself, where stat would follow it. A file that does not exist yet
    // fails here and takes the ordinary way below.
    if (::lstat(QFile::encodeName(filePath).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        openPrivateCopy();
    } else {
        m_damagedCopy = keepDamagedFile(filePath);
        if (!m_damagedCopy.isEmpty())
            qWarning("The settings file %s could not be read cleanly; a copy is kept at %s",
                     qPrintable(filePath), qPrintable(m_damagedCopy));
        m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
        // QSettings reads the file as it is made; a file it cannot open leaves it with no keys.
        m_readSoundly = m_damagedCopy.isEmpty() && m_settings->status() == QSettings::NoError;
    }
    m_settings->installEventFilter(this);
    QMutexLocker lock(&registry().mutex);
    registry().instances.append(this);
}

// QSettings reads and writes through whatever stands at its path, and waits on a pipe. A settings file that
// is a link, a pipe or a device is left as it is: the settings of this session live in a private copy of what
// a link inside the folder holds, and are not saved.
void UserDefaults::openPrivateCopy()
{
    m_privateCopy = std::make_unique<QTemporaryDir>();
    const QString copy = m_privateCopy->filePath(QStringLiteral("settings.conf"));
    const Result<QByteArray> bytes =
        RegularFile::read(m_filePath, QFileInfo(m_filePath).absolutePath(), 1024 * 1024);
    QFile file(copy);
    // Without bytes the copy is not made, and the session starts with no keys.
    if (bytes && file.open(QIODevice::WriteOnly))
        file.write(*bytes);
    file.close();
    m_settings = std::make_unique<QSettings>(copy, QSettings::IniFormat);
    m_settings->installEventFilter(this);
    m_cannotSave = true;
    qWarning(
        "The settings file %s is a link, a pipe or a device: it is left as it is, and settings are not saved",
        qPrintable(m_filePath));
}

UserDefaults::~UserDefaults()
{
    {
        QMutexLocker lock(&m_mutex);
        // Written even while writes are held, since no release can follow.
        m_settings->sync();
    }
    QMutexLocker lock(&registry().mutex);
    registry().instances.removeAll(this);
    if (registry().installed == this)
        registry().installed = nullptr;
}

QString UserDefaults::defaultFilePath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path counts as unset: with XDG_CONFIG_HOME at "conf" the file is looked for under
    // ~/.config.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/talvo/com.talvo.app.conf");
}

UserDefaults& UserDefaults::shared()
{
    {
        // The lock must end with this block: the constructor of processStore takes the same mutex,
        // which is not recursive.
        QMutexLocker lock(&registry().mutex);
        if (registry().installed)
            return *registry().installed;
    }
    static UserDefaults processStore(defaultFilePath());
    return processStore;
}

void UserDefaults::setShared(UserDefaults* defaults)
{
    QMutexLocker lock(&registry().mutex);
    // Not owned: the installed object's destructor takes it out, and null brings back the
    // process's own store.
    registry().installed = defaults;
}

bool UserDefaults::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key);
}

QVariant UserDefaults::value(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->value(key, defaultValue);
}

bool UserDefaults::boolValue(const QString& key, bool defaultValue) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toBool() : defaultValue;
}

int UserDefaults::intValue(const QString& key, int defaultValue) const
{
    bool ok = false;
    // A missing key and text that is no number both leave ok false: "abc" with a default of 5
    // gives 5.
    const int result = value(key).toInt(&ok);
    return ok ? result : defaultValue;
}

double UserDefaults::doubleValue(const QString& key, double defaultValue) const
{
    bool ok = false;
    const double result = value(key).toDouble(&ok);
    return ok ? result : defaultValue;
}

QString UserDefaults::stringValue(const QString& key, const QString& defaultValue) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : defaultValue;
}

QByteArray UserDefaults::dataValue(const QString& key, const QByteArray& defaultValue) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toByteArray() : defaultValue;
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    {
        QMutexLocker lock(&m_mutex);
        // The same value is neither written nor announced. A key not yet stored goes on even if
        // the value equals its default, and is stored.
        if (m_settings->contains(key) && sameValue(m_settings->value(key), value))
            return;
        m_settings->setValue(key, value);
        writeUnlessHeld();
    }
    // Outside the block, because checkWritten() takes the lock again and handlers of changed() may
    // read settings.
    checkWritten();
    notifyAll(key);
}

void UserDefaults::remove(const QString& key)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_settings->contains(key))
            return;
        m_settings->remove(key);
        writeUnlessHeld();
    }
    checkWritten();
    notifyAll(key);
}

void UserDefaults::clear()
{
    QStringList keys;
    {
        QMutexLocker lock(&m_mutex);
        keys = m_settings->allKeys();
        m_settings->clear();
        writeUnlessHeld();
    }
    for (const QString& key : std::as_const(keys))
        notifyAll(key);
}

void UserDefaults::sync()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}

void UserDefaults::holdWrites()
{
    QMutexLocker lock(&m_mutex);
    ++m_writeHolds;
}

void UserDefaults::releaseWrites()
{
    {
        QMutexLocker lock(&m_mutex);
        // Holds are counted: after two of them the first release goes from 2 to 1 and returns, the
        // second reaches 0 and writes. A release without a hold does nothing.
        if (m_writeHolds == 0 || --m_writeHolds > 0)
            return;
        m_settings->sync();
    }
    checkWritten();
}

// Called with the lock held.
void UserDefaults::writeUnlessHeld()
{
    if (m_writeHolds == 0)
        m_settings->sync();
}

// QSettings also writes its changes by itself, from the event loop: not while they are held.
bool UserDefaults::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_settings.get() && event->type() == QEvent::UpdateRequest) {
        QMutexLocker lock(&m_mutex);
        if (m_writeHolds > 0)
            return true;
    }
    return QObject::eventFilter(watched, event);
}

void UserDefaults::checkWritten()
{
    bool failed = false;
    {
        QMutexLocker lock(&m_mutex);
        // Writing to a private copy can succeed, yet nothing reaches the real file, so it counts
        // as failed too.
        failed = m_settings->status() == QSettings::AccessError || m_privateCopy;
    }
    if (!failed || m_writeFailureReported)
        return;
    m_writeFailureReported = true;
    m_cannotSave = true;
    qWarning("Settings cannot be saved to %s", qPrintable(m_filePath));
    Q_EMIT writeFailed();
}

void UserDefaults::notifyAll(const QString& key)
{
    // Signals go out after the registry is unlocked, so a handler may create or destroy instances;
    // one destroyed meanwhile leaves a null pointer and is skipped.
    QList<QPointer<UserDefaults>> targets;
    {
        QMutexLocker lock(&registry().mutex);
        for (UserDefaults* instance : std::as_const(registry().instances)) {
            // Paths are compared as text, so instances that spell one file differently do not hear
            // of each other's changes.
            if (instance->m_filePath == m_filePath)
                targets.append(instance);
        }
    }
    for (const QPointer<UserDefaults>& target : std::as_const(targets)) {
        if (target)
            Q_EMIT target->changed(key);
    }
}
