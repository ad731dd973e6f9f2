#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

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

    bool contains(const QString& key) const;
    QVariant value(const QString& key, const QVariant& defaultValue = {}) const;
    bool boolValue(const QString& key, bool defaultValue = false) const;
    int intValue(const QString& key, int defaultValue = 0) const;
    double doubleValue(const QString& key, double defaultValue = 0.0) const;
    QString stringValue(const QString& key, const QString& defaultValue = {}) const;
    QByteArray dataValue(const QString& key, const QByteArray& defaultValue = {}) const;

    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Removes every key of the store.
    void clear();
    void sync();

Q_SIGNALS:
    void changed(const QString& key);

private:
    void notifyAll(const QString& key);

    QString m_filePath;
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};
