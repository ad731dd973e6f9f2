#pragma once

#include "chat/ChatData.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Writes chat files on one background thread, one chat at a time. Saves of a chat that are still waiting are
// merged into one with the newest snapshot, so the last state handed over is the one that ends up on disk,
// and two writes of one file never overlap. A write that fails leaves the previous file in place; its
// snapshot is kept and written with the chat's next save, or at the latest by retryFailed() at quit.
class ChatFileWriter
{
public:
    struct Job
    {
        ChatData data;
        // A file of the same chat under another name (loaded from there); removed once the new file is in
        // place.
        QString staleFile;
        // The chat's file failed to load earlier: keep it aside instead of replacing it.
        bool keepDamagedFile = false;
    };

    ChatFileWriter();
    ~ChatFileWriter();

    // Process-wide on purpose: two writes of one chat file must never overlap, so every chat file of the
    // process goes through one queue, from the chat objects and the static chat-file functions alike.
    static ChatFileWriter& shared();

    // Called on the writer's thread for every save that failed, with the chat id and the cause.
    using FailureHandler = std::function<void(const QString& chatId, const Error& error)>;
    void setFailureHandler(FailureHandler handler);
    // Chats whose last save failed and is not yet made good.
    std::vector<QString> failedChats();

    std::future<Result<void>> enqueue(Job job);
    // Drops waiting saves of the chat and waits until no write of it is running.
    void forget(const QString& chatId);
    // Waits until nothing of this chat is waiting or being written.
    void waitForChat(const QString& chatId);
    // Whether a save of this chat is waiting or being written.
    bool isWriting(const QString& chatId);
    void waitForIdle();
    // Tries every failed save once more and waits until nothing is waiting or being written. For the end of
    // the chats (quit), while the program and everything a write uses still exist: the writer's own end,
    // in the static destruction after `main`, writes only what is still queued.
    void retryFailed();

private:
    struct Pending
    {
        Job job;
        std::vector<std::promise<Result<void>>> waiters;
    };

    void run();
    // With the lock held.
    void startThreadLocked();
    void mergeFailed(const QString& id, Job& job);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<QString> m_order;
    std::map<QString, Pending> m_pending;
    std::map<QString, Job> m_failed;
    FailureHandler m_onFailure;
    QString m_busyId;
    bool m_stop = false;
    std::thread m_thread;
};
