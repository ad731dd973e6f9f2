#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// Every request any X client makes for the clipboard or the primary selection (a ConvertSelection), as the
// X server processes it, whoever owns the selection: a program that owns it answers the requests it is sent,
// and no one else sees them. The X server's RECORD extension streams them over a connection of this class's
// own, heard with a socket notifier on the main thread; nothing waits. Where the X server has no RECORD
// extension, start() says so and nothing is ever reported.
class X11SelectionRequests : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        // The resource-id base of the client that asked.
        quint32 client = 0;
        // CLIPBOARD (true) or PRIMARY.
        bool clipboard = true;
        // The format asked for: the list of formats (TARGETS) or a content.
        bool formatsOnly = false;
    };

    explicit X11SelectionRequests(std::function<void(const Request&)> seen, QObject* parent = nullptr);
    ~X11SelectionRequests() override;

    // Connects to the X server of DISPLAY and starts recording; false where it cannot (no X server, no
    // RECORD extension, or the server refused the recording).
    bool start();

private:
    void readReplies();
    void handle(const quint8* data, qsizetype size, quint32 client, bool swapped);
    void stop();

    std::function<void(const Request&)> m_seen;
    xcb_connection_t* m_control = nullptr;
    xcb_connection_t* m_data = nullptr;
    quint32 m_context = 0;
    unsigned int m_sequence = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    quint32 m_clipboardAtom = 0;
    quint32 m_primaryAtom = 0;
    quint32 m_targetsAtom = 0;
};
