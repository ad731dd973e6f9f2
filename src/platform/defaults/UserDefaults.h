#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include "defaults/Setting.h"

#include <memory>
#include <type_traits>

// The user-defaults store: flat keys in one settings file. Reads take an explicit default.
// `changed(key)` fires once per real change, also when another UserDefaults object of this process
// wrote the same file.
class UserDefaults : public QObject
{
    Q_OBJECT

public:
    explicit UserDefaults(const QString& filePath, QObject* parent = nullptr);
    ~UserDefaults() override;

    // The process-wide store at <XDG config>/talvo/com.talvo.app.conf. Tests install their own.
    static UserDefaults& shared();
    static void setShared(UserDefaults* defaults);
    static QString defaultFilePath();

    QString filePath() const { return m_filePath; }
    // A settings file that could not be read cleanly (a line the format does not allow, text that is not
    // UTF-8) is copied here before anything writes to it; empty when the file was sound.
    QString damagedFileCopy() const { return m_damagedCopy; }
    // The settings cannot be saved (read-only folder, full disk, or the file is a link, a pipe or a device
    // and so left alone); `writeFailed` said so once, at the first change.
    bool cannotSave() const { return m_cannotSave; }
    // Whether the settings file was read whole as this store opened it (a file not there yet counts): false
    // when it could not be read (its mode, a read error, a folder in its place), was damaged (see
    // damagedFileCopy) or is a link, a pipe or a device. What such a store lacks is unknown, not absent.
    bool readSoundly() const { return m_readSoundly; }

    bool contains(const QString& key) const;
    QVariant value(const QString& key, const QVariant& defaultValue = {}) const;
    bool boolValue(const QString& key, bool defaultValue = false) const;
    int intValue(const QString& key, int defaultValue = 0) const;
    double doubleValue(const QString& key, double defaultValue = 0.0) const;
    QString stringValue(const QString& key, const QString& defaultValue = {}) const;
    QByteArray dataValue(const QString& key, const QByteArray& defaultValue = {}) const;

    // Typed access to a declared key (see DefaultsKeys.h).
    template <typename T>
    T get(const Setting<T>& setting) const
    {
        const QVariant stored = value(setting.key);
        if (!stored.isValid() || !stored.canConvert<T>())
            return setting.defaultValue;
        T result = stored.value<T>();
        if constexpr (std::is_same_v<T, bool>) {
            // The settings file keeps no types: only a real boolean word counts.
            const QString text = stored.toString().toLower();
            if (stored.metaType().id() != QMetaType::Bool && text != QLatin1String("true") &&
                text != QLatin1String("false") && text != QLatin1String("1") && text != QLatin1String("0"))
                return setting.defaultValue;
        } else if constexpr (std::is_arithmetic_v<T>) {
            bool ok = false;
            if constexpr (std::is_floating_point_v<T>)
                result = T(stored.toDouble(&ok));
            else
                result = T(stored.toLongLong(&ok));
            if (!ok)
                return setting.defaultValue;
        }
        if (setting.isValid && !setting.isValid(result))
            return setting.defaultValue;
        return result;
    }
    template <typename T>
    void set(const Setting<T>& setting, const T& newValue)
    {
        setValue(setting.key, QVariant::fromValue(newValue));
    }
    template <typename T>
    void reset(const Setting<T>& setting)
    {
        remove(setting.key);
    }
    template <typename T>
    bool has(const Setting<T>& setting) const
    {
        return contains(setting.key);
    }

    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Removes every key of the store.
    void clear();
    void sync();
    // While held, changes are kept in memory (and read back at once) and written together when the last
    // hold ends, or when the store goes: a start that stores its first defaults writes the file once, after
    // its window is up, instead of once for each.
    void holdWrites();
    void releaseWrites();

Q_SIGNALS:
    void changed(const QString& key);
    // The first time a change could not be written to the settings file.
    void writeFailed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void writeUnlessHeld();
    void notifyAll(const QString& key);
    void checkWritten();
    void openPrivateCopy();

    QString m_filePath;
    QString m_damagedCopy;
    bool m_cannotSave = false;
    bool m_readSoundly = false;
    bool m_writeFailureReported = false;
    int m_writeHolds = 0;
    std::unique_ptr<QTemporaryDir> m_privateCopy;
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};
