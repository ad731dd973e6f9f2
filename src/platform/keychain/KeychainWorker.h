#pragma once

#include <QObject>

#include <functional>
#include <memory>

// Keychain calls made in order on a thread of their own, each answered on this object's thread. A call to a
// locked keyring waits for the desktop's unlock question for as long as the person leaves it open; made here,
// it never holds up the thread that asked. As this object goes it waits for the calls handed over, except
// once the application is quitting: then a call still waiting is not waited for (it ends on its own, its
// answer dropped) and the calls behind it are not made, so a quit ends the process whatever the keyring does.
class KeychainWorker : public QObject
{
    Q_OBJECT

public:
    // What the owner's thread does with a call's answer.
    using Answer = std::function<void()>;
    using Call = std::function<Answer()>;

    explicit KeychainWorker(QObject* parent = nullptr);
    ~KeychainWorker() override;

    // Makes `call` after every call handed over before it, then runs the answer it returns on this object's
    // thread, unless this object has gone by then. The call itself must not touch what may go before it
    // ends.
    void run(Call call);

private:
    struct Queue;
    static void work(std::shared_ptr<Queue> queue);

    std::shared_ptr<Queue> m_queue;
};
