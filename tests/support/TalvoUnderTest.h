#pragma once

#include "defaults/UserDefaults.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

class FakeAccountService;
class FakeModelServer;

// The real `talvo` binary as a user runs it, for end-to-end tests under the test X server: a scratch HOME
// and XDG folders of its own, user defaults written before it starts, optionally signed in against the
// account-service fake and pointed at the fake model server. Its output is kept for "wait for this log
// line"; a failed test prints it. The process is ended when the object goes.
//
//   TalvoUnderTest talvo(QStringLiteral("chat-e2e"));
//   talvo.signIn(account);                      // profile, tokens in the Secret Service, service URL
//   talvo.useModelServer(server, "llama3");     // local answers from the fake model server
//   QVERIFY(talvo.start());                     // waits for the visible main window
//   QVERIFY(talvo.waitForLog("📱 APP: Showing the content"));
//   QVERIFY(talvo.quit());                      // SIGTERM, exit code 0
class TalvoUnderTest
{
public:
    explicit TalvoUnderTest(const QString& name);
    ~TalvoUnderTest();

    QString home() const { return m_home; }
    QString dataDir() const { return m_home + QStringLiteral("/data/Talvo"); }
    QString chatsDir() const { return dataDir() + QStringLiteral("/LocalChats"); }
    QString defaultsFile() const { return m_home + QStringLiteral("/config/talvo/com.talvo.app.conf"); }

    // The user defaults of the scratch HOME; written to disk by start(). A returning user with the
    // chats switched on and verbose logging (chat names reach the log) is set up already.
    UserDefaults& defaults() { return *m_defaults; }
    QProcessEnvironment& environment() { return m_environment; }

    // Signed in as user 42: the stored profile, the account service's current tokens in the Secret
    // Service, and the service's address and key in the environment. Needs the "talvo_keychain" lock.
    bool signIn(const FakeAccountService& account);
    // A profile only, with no tokens: enough for the main window, not for cloud answers.
    void storeProfile();
    // Local answers: the fake model server's program, local models on and `model` as the default.
    void useModelServer(const FakeModelServer& server, const QString& model);

    // Starts Talvo and waits until its main window ("Talvo") is visible; mainWindow() is then its id.
    bool start(int timeoutMs = 30000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    QString mainWindow() const { return m_mainWindow; }
    // Makes the main window the active one, so that keys reach it.
    bool activateMainWindow();

    // Everything Talvo wrote since start() (standard output and error).
    QString output();
    bool logHas(const QString& fragment);
    bool waitForLog(const QString& fragment, int timeoutMs = 20000);
    int logCount(const QString& fragment);

    // Direct children of the process (threads included), e.g. model runs; only living ones.
    QList<qint64> children() const;
    // Children whose command line's second word is `argument` ("run", "serve").
    QList<qint64> childrenRunning(const QString& argument) const;

    // SIGTERM as the desktop sends at log-out; true when it ended by itself with exit code 0.
    bool quit(int timeoutMs = 15000);
    // Kills it if it still runs.
    void stop();
    // Prints Talvo's output when the current test function failed: call it from cleanup() when the
    // object outlives test functions (a local object does it itself).
    void printOutputIfFailed();

private:
    QString m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_output;
    QString m_mainWindow;
    bool m_printed = false;
};
