// A first start of the real application: the first-run guide downloads the speech model from a repository
// on loopback, finds the virtual microphone and the accessibility bus, hears a tap of the key that plays fn
// and a spoken phrase, and ends in the main window; the next start goes straight there. As on a real first
// run, the person reaches the quick test while the model is still downloading.
#include "../dictation/SpeechTestKit.h"
#include "AtSpiDriver.h"
#include "FakeAccountService.h"
#include "HttpFake.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "VerifyOrShow.h"
#include "XdoTool.h"
#include "defaults/DefaultsKeys.h"
#include "speech/PocketSphinxDecoder.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

class OnboardingEndToEndTest : public QObject
{
    Q_OBJECT

    QString m_work;
    QString m_recognizer;
    QString m_phrase;

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        TALVO_REQUIRE_SPEECH();
        m_work = TestServices::scratchDir(QStringLiteral("onboarding-e2e-audio"));
        m_phrase = m_work + QStringLiteral("/phrase.wav");
        const auto spoken = SpeechFixture::writeSpeech(m_phrase, m_work,
                                                       {0.1, QStringLiteral("please open the window"), 2.0});
        QVERIFY2(spoken, spoken ? "" : qPrintable(spoken.error().message));
        const auto recognizer = SpeechTestKit::phraseRecognizer(m_work);
        QVERIFY2(recognizer, recognizer ? "" : qPrintable(recognizer.error().message));
        m_recognizer = *recognizer;
    }

    void firstStartWalksTheGuideAndTheNextStartSkipsIt()
    {
        FakeAccountService account;
        QVERIFY(account.start());
        HttpFake repository;
        QVERIFY(repository.start());
        const QByteArray model(3'000'000, 'm');
        // The mirror holds the model back until the person is on the quick test (its server thread waits).
        auto release = std::make_shared<std::atomic<bool>>(false);
        // A failing check must not leave the server thread waiting.
        const auto releaseAtEnd = qScopeGuard([release] { release->store(true); });
        repository.route("GET", QStringLiteral("/models/resolve/main/ggml-small.bin"),
                         [release, model](const HttpFake::Request&) {
                             while (!release->load())
                                 QThread::msleep(20);
                             return HttpFake::Response{.status = 200, .body = model};
                         });

        TalvoUnderTest talvo(QStringLiteral("onboarding-e2e"));
        talvo.defaults().set(DefaultsKeys::isFirstTimeUser, true);
        talvo.defaults().set(DefaultsKeys::hasCompletedOnboarding, false);
        talvo.defaults().set(DefaultsKeys::modelRepositoryURL,
                             repository.url(QStringLiteral("/models/resolve/main/")).toString());
        talvo.defaults().set(DefaultsKeys::recognizerPath, m_recognizer);
        QVERIFY(talvo.signIn(account));
        QVERIFY(talvo.start());
        QVERIFY(talvo.waitForLog(QStringLiteral("📱 APP: Showing the first-run guide")));
        QVERIFY(talvo.activateMainWindow());
        AtSpiDriver ui(talvo.pid());

        // Signed in already: the guide opens at the speech model, which tells its size and then its progress.
        TALVO_VERIFY2(ui.waitFor(QStringLiteral("Download size: 465 MB")).isValid(), qPrintable(ui.dump()));
        TALVO_VERIFY2(ui.waitFor(QStringLiteral("Download Model"), QStringLiteral("push button")).press(),
                      qPrintable(ui.dump()));
        QVERIFY(ui.waitFor(QStringLiteral("Speech model download")).isValid());
        TALVO_VERIFY2(ui.waitFor(QStringLiteral("Downloading: 0 of about 465 MB")).isValid(),
                      qPrintable(ui.dump()));
        QVERIFY(ui.waitFor(QStringLiteral("Continue"), QStringLiteral("push button")).press());

        // The virtual microphone and the accessibility bus are there: both pages are granted at once.
        TALVO_VERIFY2(ui.waitFor(QStringLiteral("Microphone Access Granted")).isValid(),
                      qPrintable(ui.dump()));
        QVERIFY(ui.waitFor(QStringLiteral("Continue"), QStringLiteral("push button")).press());
        TALVO_VERIFY2(ui.waitFor(QStringLiteral("Accessibility Access Granted")).isValid(),
                      qPrintable(ui.dump()));
        QVERIFY(ui.waitFor(QStringLiteral("Continue"), QStringLiteral("push button")).press());
        QVERIFY(
            ui.waitFor(QStringLiteral("I've Configured the Right Control Key"), QStringLiteral("push button"))
                .press());

        // The quick test, the model still downloading: nothing records until the person taps the key.
        TALVO_VERIFY2(ui.waitFor(QStringLiteral("Let's Test Your Setup"), QStringLiteral("label")).isValid(),
                      qPrintable(ui.dump()));
        QVERIFY(ui.waitFor(QStringLiteral("Downloading the speech model: 0 of about 465 MB")).isValid());
        QVERIFY(ui.find(QStringLiteral("Get Started"), QStringLiteral("push button")).isValid());
        QVERIFY(!talvo.logHas(QStringLiteral("Starting recording")));
        // The key listener may still be connecting when the page shows: tap again until the tap is seen.
        bool seen = false;
        for (int tap = 0; tap < 5 && !seen; ++tap) {
            XdoTool::key(QStringLiteral("Control_R"));
            seen = talvo.waitForLog(QStringLiteral("🔑 STEP 6: fnKeySetupComplete is now true"), 3000);
        }
        QVERIFY2(seen, qPrintable(talvo.output().right(3000)));
        TALVO_VERIFY2(
            ui.waitFor(QStringLiteral("Key Works! Waiting for the Speech Model"), QStringLiteral("label"))
                .isValid(),
            qPrintable(ui.dump()));
        QVERIFY(!talvo.logHas(QStringLiteral("Starting recording")));
        // The tap tested the key: no Ask Talvo panel over the guide.
        QVERIFY(!ui.find(QStringLiteral("Ask Talvo")).isShowing());

        // The model arrives: the page listens by itself, and the phrase, said as soon as the microphone is
        // open, lands in its field. (What is said before the sound server hands over the stream is not heard:
        // on a busy machine that opening takes longer than the silence before the first word.)
        release->store(true);
        QVERIFY2(talvo.waitForLog(QStringLiteral("🔑 STEP 6: The speech model is ready, listening"), 30000),
                 qPrintable(talvo.output().right(3000)));
        QVERIFY2(talvo.waitForLog(QStringLiteral("Recording started successfully"), 30000),
                 qPrintable(talvo.output().right(3000)));
        QVERIFY(SpeechTestKit::play(m_phrase));
        QVERIFY(talvo.logHas(QStringLiteral("Starting recording")));
        QFile file(talvo.home() + QStringLiteral("/data/Whisper/ggml-small.bin"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), model.size());
        TALVO_VERIFY2(ui.waitFor(QStringLiteral("Test phrase")).isValid(), qPrintable(ui.dump()));
        // Bounded by the clock, not by a count of tries: each look over the accessibility bus takes its own
        // time on a busy machine.
        const bool typed = QTest::qWaitFor(
            [&] {
                return ui.find(QStringLiteral("Test phrase"))
                    .text()
                    .contains(QStringLiteral("open the window"), Qt::CaseInsensitive);
            },
            30000);
        TALVO_VERIFY2(typed, qPrintable(talvo.output().right(6000) + ui.dump()));
        // One recording: the one the person's tap asked for.
        QCOMPARE(talvo.logCount(QStringLiteral("Starting recording")), 1);
        QVERIFY(ui.waitFor(QStringLiteral("Get Started"), QStringLiteral("push button")).press());
        QVERIFY(talvo.waitForLog(QStringLiteral("📱 APP: Showing the content")));
        QVERIFY(talvo.quit());

        // The next start goes straight to the main window.
        QVERIFY(talvo.start());
        QVERIFY(talvo.waitForLog(QStringLiteral("📱 APP: Showing the content")));
        QVERIFY(!talvo.logHas(QStringLiteral("📱 APP: Showing the first-run guide")));
        QVERIFY(talvo.quit());
    }
};

QTEST_MAIN(OnboardingEndToEndTest)
#include "tst_onboarding_e2e.moc"
