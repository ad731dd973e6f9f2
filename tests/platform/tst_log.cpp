/*
 * Checks what the log lets through: a console line is kept character for character, user content
 * depends on a setting, and a URL loses its secrets. The first two tests read their lines back
 * through a LogCapture that exists before anything is logged, while the URL test looks only at the
 * returned string.
 */
#include "defaults/UserDefaults.h"
#include "log/Log.h"

#include "LogCapture.h"
#include "TestServices.h"

#include <QtTest>

TALVO_LOGGING_CATEGORY(lcLogTest, "LogTest")

class LogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void consoleLinesAreKeptExactly()
    {
        LogCapture capture;
        Log::console(lcLogTest(), QStringLiteral("📱 APP: started"));
        QCOMPARE(capture.lines(QStringLiteral("talvo.LogTest")),
                 QStringList{QStringLiteral("📱 APP: started")});
    }

    void userContentOnlyWhenVerbose()
    {
        UserDefaults defaults(TestServices::scratchDir(QStringLiteral("log")) + QStringLiteral("/d.conf"));
        // userContent() takes no settings argument, so the switch reaches it through the shared
        // defaults. The first call comes before verboseLogging is set, which shows that an unset
        // value counts as off.
        UserDefaults::setShared(&defaults);
        LogCapture capture;
        Log::userContent(lcLogTest(), QStringLiteral("transcript: hello"));
        QVERIFY(capture.lines().isEmpty());
        defaults.setValue(QStringLiteral("verboseLogging"), true);
        Log::userContent(lcLogTest(), QStringLiteral("transcript: hello"));
        QCOMPARE(capture.lines().size(), 1);
        UserDefaults::setShared(nullptr);
    }

    void redactedUrlDropsSecrets()
    {
        const QUrl url(QStringLiteral("com.talvo.oauth://user:pw@host/oauthredirect?access_token=abc#frag"));
        const QString safe = Log::redactedUrl(url);
        QVERIFY(!safe.contains(QStringLiteral("abc")));
        QVERIFY(!safe.contains(QStringLiteral("pw")));
        QVERIFY(safe.contains(QStringLiteral("/oauthredirect")));
    }
};

QTEST_GUILESS_MAIN(LogTest)
#include "tst_log.moc"
