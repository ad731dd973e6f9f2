#pragma once

#include "keys/KeyListener.h"
#include "keys/X11KeyAdapter.h"

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class InjectedKeys;
struct xcb_connection_t;

// Why the key listener cannot run, as `Error` values of the domain "XInputKeyListener".
enum class XInputKeyListenerError
{
    waylandSession = 1,
    noXServer,
    noXInput, // missing, or older than 2.1
    notListening,
    noWakeUp,
};

// The key listener of an X11 session: XInput2 raw key events of every application, read on its own X
// connection by its own thread and handed to the thread that owns the listener, where one X11KeyAdapter
// translates them. Keys that Talvo injected itself (InjectedKeys) are dropped. Capturing grabs the keyboard
// on the same connection; raw events still arrive while it is held.
class XInputKeyListener : public KeyListener
{
    Q_OBJECT

public:
    // `injected` holds the keys Talvo sends itself; it must outlive the listener.
    explicit XInputKeyListener(InjectedKeys& injected, QObject* parent = nullptr);
    ~XInputKeyListener() override;

    static std::unique_ptr<KeyListener> create(InjectedKeys& injected);

    Result<void> start() override;
    bool isHealthy() const override;
    void setCapturing(bool on) override;
    // True while the keyboard grab is in effect.
    bool isCapturing() const { return m_captured.load(); }
    // A hidden window of the listener's connection, which names it on the X server (as "Talvo key listener").
    quint32 windowId() const { return m_window; }

private:
    void run();
    void wake();
    void handleKey(int keycode, bool press, bool repeat);
    void handleButtonPress();
    void applyCapture();
    void releaseGrab();
    void loadKeyboardMapping();
    quint32 keysymFor(int keycode) const;
    void deliver(const X11RawKey& raw);
    void updateFnStandIn();

    InjectedKeys& m_injected;
    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_window = 0;
    quint8 m_xiOpcode = 0;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_running = false;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_wantCapture = false;
    std::atomic<bool> m_captured = false;

    // Owned by the listener thread once it runs.
    xcb_connection_t* m_grabConnection = nullptr;
    int m_minKeycode = 0;
    int m_keysymsPerKeycode = 0;
    std::vector<quint32> m_keysyms;

    // Owned by the thread the listener lives on.
    X11KeyAdapter m_adapter;
};
