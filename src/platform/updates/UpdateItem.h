#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

// One release announced by the update feed.
struct UpdateItem
{
    QString title;
    QString versionString;        // compared with the running version
    QString displayVersionString; // shown to people
    QString channel;              // empty: the default channel
    QString releaseNotes;         // plain text, may be empty
    QUrl fileURL;
    qint64 contentLength = 0;
    QString signature; // base64 Ed25519 signature of the download; empty when unsigned
    QMap<QString, QString> propertiesDictionary;
};
