#pragma once

#include <QUrl>

// Opens a web address in the user's default browser (or a custom-scheme address in its handler).
class UrlOpener
{
public:
    virtual ~UrlOpener();

    // False when nothing could be started for the address.
    virtual bool open(const QUrl& url) = 0;
};

// The desktop's opener: QDesktopServices, which hands the address to xdg-open (and so to $BROWSER when no
// desktop environment names a default browser).
class SystemUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl& url) override;
};
