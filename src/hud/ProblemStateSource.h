#pragma once

#include <QObject>
#include <QString>

// Why dictation cannot work right now, as the recording panel shows it: a short message and, where the fix is
// a download, the download's state. `changed` is emitted on the main thread whenever any of it changes.
class ProblemStateSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString message() const = 0;
    virtual bool canDownload() const = 0;
    virtual bool isDownloading() const = 0;
    // 0..1 while downloading.
    virtual double downloadProgress() const = 0;
    // How far the download is, in words ("120 of 465 MB"), while it runs.
    virtual QString downloadProgressText() const = 0;
    // How large the download is ("465 MB"), for the button that offers it.
    virtual QString downloadSize() const = 0;
    // The last download ended without the file; message() says why.
    virtual bool downloadFailed() const = 0;
    virtual void startDownload() = 0;

Q_SIGNALS:
    void changed();
};
