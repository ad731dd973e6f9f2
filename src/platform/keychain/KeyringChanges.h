#pragma once

#include <QObject>

// Tells when a keyring of the session's Secret Service changes (it is unlocked or locked, say), so that what
// a locked keyring kept waiting is tried again then rather than at a later start. Nothing is told where the
// session has no Secret Service.
class KeyringChanges : public QObject
{
    Q_OBJECT

public:
    explicit KeyringChanges(QObject* parent = nullptr);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void collectionChanged();
};
