#pragma once

#include "scheduler/Scheduler.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Small coroutine helpers for the long sequences of a chat turn (wait, check, wait again). A ChatTask starts
// at once and runs to its end on its own; it resumes only on the main thread. A sequence whose wait can no
// longer end (its context object is gone, or the callback it waits for was dropped) is destroyed cleanly.
struct ChatTask
{
    struct promise_type
    {
        ChatTask get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

// Resumes a suspended sequence once, or destroys it when the last holder goes without resuming it.
class ChatTaskResumer
{
public:
    explicit ChatTaskResumer(std::coroutine_handle<> handle)
        : m_handle(handle)
    {}
    ~ChatTaskResumer()
    {
        if (!m_resumed && m_handle)
            m_handle.destroy();
    }
    ChatTaskResumer(const ChatTaskResumer&) = delete;
    ChatTaskResumer& operator=(const ChatTaskResumer&) = delete;

    void resume()
    {
        if (m_resumed)
            return;
        m_resumed = true;
        m_handle.resume();
    }

private:
    std::coroutine_handle<> m_handle;
    bool m_resumed = false;
};

// co_await chatDelay(0.2, this): waits on the shared Scheduler, so tests drive it with virtual time.
struct ChatDelay
{
    double seconds;
    QObject* context;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        auto resumer = std::make_shared<ChatTaskResumer>(handle);
        Scheduler::shared().after(seconds, context, [resumer] { resumer->resume(); });
    }
    void await_resume() const noexcept {}
};

inline ChatDelay chatDelay(double seconds, QObject* context)
{
    return ChatDelay{seconds, context};
}

// co_await chatCallback<T>(context, start): start(callback) begins some work that calls callback once, on any
// thread; the sequence goes on with the value on the context's thread.
template <typename T>
struct ChatCallback
{
    QObject* context;
    std::function<void(std::function<void(T)>)> start;
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto resumer = std::make_shared<ChatTaskResumer>(handle);
        QPointer<QObject> target(context);
        auto slot = value;
        start([slot, resumer, target](T result) {
            if (!target)
                return;
            QMetaObject::invokeMethod(
                target.data(),
                [slot, resumer, result = std::move(result)]() mutable {
                    if (slot->has_value())
                        return; // a second answer to one question is ignored
                    *slot = std::move(result);
                    resumer->resume();
                },
                Qt::QueuedConnection);
        });
    }
    T await_resume() { return std::move(**value); }
};

template <typename T>
ChatCallback<T> chatCallback(QObject* context, std::function<void(std::function<void(T)>)> start)
{
    return ChatCallback<T>{context, std::move(start)};
}
