#pragma once

#include "chat/ChatData.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Writes chat files on one background thread, one chat at a time. Saves of a chat that are still waiting are
// merged into one with the newest snapshot, so the last state handed over is the one that ends up on disk,
// and two writes of one file never overlap.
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

    static ChatFileWriter& shared();

    std::future<Result<void>> enqueue(Job job);
    // Drops waiting saves of the chat and waits until no write of it is running.
    void forget(const QString& chatId);
    // Waits until nothing of this chat is waiting or being written.
    void waitForChat(const QString& chatId);
    void waitForIdle();

private:
    struct Pending
    {
        Job job;
        std::vector<std::promise<Result<void>>> waiters;
    };

    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<QString> m_order;
    std::map<QString, Pending> m_pending;
    QString m_busyId;
    bool m_stop = false;
    std::thread m_thread;
};
