// Dictation in the real application as a new user meets it, under the test X server with PulseAudio's virtual
// microphone: the speech model is missing, so the first tap of the dictation hotkey shows that on the panel
// and the download comes from a mirror on loopback; a recogniser that fails is shown on the panel and types
// nothing; with the built-in recogniser two phrases that follow 20 s of silence are typed into another
// program's text field, each cut at the pause after it, and no recording of the voice is kept.
#include "../input/TargetProcess.h"
#include "AtSpiDriver.h"
#include "SpeechTestKit.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "VerifyOrShow.h"
#include "XdoTool.h"
#include "defaults/DefaultsKeys.h"
#include "speech/PocketSphinxDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <atspi/atspi.h>

#include <algorithm>
#include <memory>

namespace {

// A model mirror on loopback that announces the whole file, sends its first half and holds the rest until
// released, so that the download can be seen half done.
class HeldMirror : public QObject
{
public:
    explicit HeldMirror(QByteArray file)
        : m_file(std::move(file))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &HeldMirror::accept);
    }

    bool start() { return m_server.listen(QHostAddress::LocalHost); }
    QString repository() const
    {
        return QStringLiteral("http://127.0.0.1:%1/mirror/resolve/main/").arg(m_server.serverPort());
    }
    QStringList requestedPaths() const { return m_paths; }
    // The first half has gone out, and the rest waits for release().
    bool isHolding() const { return m_held && m_sent == m_file.size() / 2; }

    void release()
    {
        if (!isHolding())
            return;
        m_held->write(m_file.mid(m_sent));
        m_held->disconnectFromHost();
        m_held = nullptr;
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    }

    void answer(QTcpSocket* socket)
    {
        QByteArray& request = m_requests[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        m_requests.remove(socket);
        m_paths.append(path);
        if (path != QStringLiteral("/mirror/resolve/main/ggml-small.bin")) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      QByteArray::number(m_file.size()) + "\r\nConnection: close\r\n\r\n");
        m_held = socket;
        sendSlice(socket, 0);
    }

    // The first half goes in slices a little apart, as from a real server: a client reports its progress at
    // most every so often, and a burst would leave it nothing to report until the end.
    void sendSlice(QPointer<QTcpSocket> socket, qsizetype offset)
    {
        const qsizetype half = m_file.size() / 2;
        if (!socket || offset >= half)
            return;
        const qsizetype size = std::min<qsizetype>(half / 5, half - offset);
        socket->write(m_file.mid(offset, size));
        socket->flush();
        m_sent = offset + size;
        QTimer::singleShot(150, this, [this, socket, offset, size] { sendSlice(socket, offset + size); });
    }

    QByteArray m_file;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_requests;
    QStringList m_paths;
    QPointer<QTcpSocket> m_held;
    qsizetype m_sent = 0;
};

// The value of a progress bar as the accessibility bus reports it; -1 when it has none.
double currentValue(const AtSpiElement& element)
{
    if (!element)
        return -1;
    AtspiValue* value = atspi_accessible_get_value_iface(element.object());
    if (!value)
        return -1;
    GError* error = nullptr;
    const double current = atspi_value_get_current_value(value, &error);
    g_object_unref(value);
    if (error) {
        g_error_free(error);
        return -1;
    }
    return current;
}

} // namespace

// One run of Talvo for the three steps, in order: a new user's first dictation downloads the model, then
// the recogniser fails once, then works.
class DictationAppTest : public QObject
{
    Q_OBJECT

    static inline const QString phrase = QStringLiteral("please open the window");
    static inline const QString second = QStringLiteral("send the report tomorrow morning");
    static inline const QString problemPanel = QStringLiteral("Dictation problem");
    static inline const QString recordingPanel = QStringLiteral("Talvo Recording");
    static inline const QString recognitionStarted =
        QStringLiteral("AudioManager: Speech recognition started");
    static inline const QString recordingStopped = QStringLiteral("Stopping recording and processing audio");

    QString m_work;
    QString m_spokenPhrase;
    QString m_phraseAfterSilence;
    QString m_failMarker;
    QByteArray m_model;
    std::unique_ptr<HeldMirror> m_mirror;
    std::unique_ptr<TalvoUnderTest> m_talvo;
    std::unique_ptr<AtSpiDriver> m_ui;
    std::unique_ptr<TargetProcess> m_field;

    static void tapDictationHotkey() { XdoTool::key(QStringLiteral("ctrl+alt")); }

    // The recordings of the voice in Talvo's runtime folder.
    static QStringList recordings()
    {
        return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/talvo"))
            .entryList({QStringLiteral("recording_*.wav")}, QDir::Files);
    }

    // What the recording panel says about a problem, as a screen reader reads it.
    QString panelMessage()
    {
        const AtSpiElement problem = m_ui->find(problemPanel);
        const AtSpiElement message =
            problem ? problem.find([](const AtSpiElement& e) { return e.role() == QStringLiteral("label"); })
                    : AtSpiElement();
        return message ? message.name() : QString();
    }

    // Starts a dictation with the hotkey and waits until the microphone records.
    bool startDictation()
    {
        const int before = m_talvo->logCount(recognitionStarted);
        tapDictationHotkey();
        return QTest::qWaitFor([&] { return m_talvo->logCount(recognitionStarted) > before; }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "the AT-SPI bus");
        TALVO_REQUIRE_SPEECH();
        m_work = TestServices::scratchDir(QStringLiteral("dictation-app-e2e-audio"));

        m_spokenPhrase = m_work + QStringLiteral("/phrase.wav");
        const auto spoken = SpeechFixture::writeSpeech(m_spokenPhrase, m_work, {0.3, phrase, 2.0});
        QVERIFY2(spoken, spoken ? "" : qPrintable(spoken.error().message));
        m_phraseAfterSilence = m_work + QStringLiteral("/phrases-after-silence.wav");
        QVERIFY(SpeechFixture::writeSpeech(m_phraseAfterSilence, m_work, {20.0, phrase, 2.0, second, 2.0}));

        // The built-in recogniser held to the grammar of the phrases, failing while the marker file exists.
        m_failMarker = m_work + QStringLiteral("/fail");
        const auto recognizer = SpeechTestKit::phraseRecognizer(m_work, m_failMarker);
        QVERIFY2(recognizer, recognizer ? "" : qPrintable(recognizer.error().message));

        m_model = QByteArray(600'000, 'm');
        m_mirror = std::make_unique<HeldMirror>(m_model);
        QVERIFY(m_mirror->start());

        // A returning user with no speech model yet.
        m_talvo = std::make_unique<TalvoUnderTest>(QStringLiteral("dictation-app-e2e"));
        m_talvo->storeProfile();
        m_talvo->defaults().set(DefaultsKeys::fnKeySetupComplete, true);
        m_talvo->defaults().set(DefaultsKeys::recognizerPath, *recognizer);
        m_talvo->defaults().set(DefaultsKeys::modelRepositoryURL, m_mirror->repository());
        QVERIFY(m_talvo->start());
        m_ui = std::make_unique<AtSpiDriver>(m_talvo->pid());
        QVERIFY(m_talvo->waitForLog(QStringLiteral("Listening for the hotkeys"), 30000));

        // The user goes to another program's text field.
        m_field = std::make_unique<TargetProcess>();
        QVERIFY(m_field->start(TargetProcess::GtkEntry));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && m_ui)
            qInfo().noquote() << "Talvo's controls:\n" << m_ui->dump();
        if (m_talvo)
            m_talvo->printOutputIfFailed();
    }

    void cleanupTestCase()
    {
        m_field.reset();
        if (m_talvo)
            QVERIFY(m_talvo->quit());
    }

    void theMissingSpeechModelIsShownAndDownloaded()
    {
        tapDictationHotkey();
        QTRY_COMPARE_WITH_TIMEOUT(panelMessage(),
                                  QStringLiteral("Download the speech model to start dictating."), 10000);
        QCOMPARE(m_talvo->logCount(recognitionStarted), 0);

        // The panel shows the problem for some seconds; where a busy machine takes longer to reach its
        // button, the hotkey shows it again, as a person would press it again.
        bool pressed = false;
        for (int attempt = 0; attempt < 3 && !pressed; ++attempt) {
            if (attempt > 0) {
                QTRY_VERIFY_WITH_TIMEOUT(!m_ui->find(problemPanel), 20000);
                tapDictationHotkey();
                QTRY_COMPARE_WITH_TIMEOUT(
                    panelMessage(), QStringLiteral("Download the speech model to start dictating."), 10000);
            }
            const AtSpiElement download =
                m_ui->find(QStringLiteral("Download Speech Model"), QStringLiteral("push button"));
            pressed = download && download.press();
        }
        TALVO_VERIFY2(pressed, qPrintable(m_ui->dump()));
        QTRY_VERIFY_WITH_TIMEOUT(m_mirror->isHolding(), 10000);
        QCOMPARE(m_mirror->requestedPaths(),
                 QStringList{QStringLiteral("/mirror/resolve/main/ggml-small.bin")});
        // Half of it has come: the panel says so in words, and its bar moved on from the start without
        // reaching the end.
        const QRegularExpression saysHowFar(
            QStringLiteral("^Downloading the speech model: \\d+ of (about )?\\d+ MB$"));
        QTRY_VERIFY2_WITH_TIMEOUT(saysHowFar.match(panelMessage()).hasMatch(), qPrintable(panelMessage()),
                                  10000);
        const auto progress = [this] {
            return currentValue(
                m_ui->find(QStringLiteral("Speech model download"), QStringLiteral("progress bar")));
        };
        QTRY_VERIFY_WITH_TIMEOUT(progress() > 0.0, 10000);
        QVERIFY2(progress() <= 50.0, qPrintable(QString::number(progress())));
        QVERIFY(!QFileInfo::exists(m_talvo->home() + QStringLiteral("/data/Whisper/ggml-small.bin")));

        m_mirror->release();
        QVERIFY(m_talvo->waitForLog(QStringLiteral("Model preloaded successfully: ggml-small.bin"), 30000));
        QFile stored(m_talvo->home() + QStringLiteral("/data/Whisper/ggml-small.bin"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), m_model);
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui->find(problemPanel), 10000);
        QCOMPARE(m_field->text(), QString());
    }

    // The phrase a recogniser failed is kept as a recording, and the panel says so; where it cannot be kept
    // the panel says that those words are lost.
    void aFailingRecognizerIsShownAndTypesNothing_data()
    {
        QTest::addColumn<bool>("keptFolderBlocked");
        QTest::addColumn<QString>("whereTheWordsAre");
        QTest::newRow("kept") << false
                              << QStringLiteral("They are kept as a recording, and Talvo turns them into "
                                                "text at a later start.");
        QTest::newRow("the folder for kept phrases cannot be made")
            << true
            << QStringLiteral("Talvo could not keep all of them as a recording either, so some are lost.");
    }
    void aFailingRecognizerIsShownAndTypesNothing()
    {
        QFETCH(bool, keptFolderBlocked);
        QFETCH(QString, whereTheWordsAre);
        QFile marker(m_failMarker);
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        auto healthy = qScopeGuard([this] { QFile::remove(m_failMarker); });
        const QString keptFolder = m_talvo->home() + QStringLiteral("/data/Talvo/Dictation not typed");
        const QString keptAside = keptFolder + QStringLiteral(" (aside)");
        if (keptFolderBlocked) {
            // A file where the folder would be.
            QVERIFY(!QFileInfo::exists(keptFolder) || QDir().rename(keptFolder, keptAside));
            QFile inTheWay(keptFolder);
            QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        }
        auto unblocked = qScopeGuard([&] {
            if (!keptFolderBlocked)
                return;
            QFile::remove(keptFolder);
            if (QFileInfo::exists(keptAside))
                QDir().rename(keptAside, keptFolder);
        });

        const int stops = m_talvo->logCount(recordingStopped);
        QVERIFY(startDictation());
        QVERIFY(SpeechTestKit::play(m_spokenPhrase));
        QTRY_COMPARE_WITH_TIMEOUT(
            panelMessage(),
            QStringLiteral("The speech recognizer stopped with an error, so these words "
                           "were not transcribed. ") +
                whereTheWordsAre +
                QStringLiteral(" The speech model may be damaged: remove it and "
                               "download it again in Settings, Dictation. If that does not "
                               "help, start Talvo from a terminal to read the recognizer's "
                               "error."),
            20000);
        // The failure ended the dictation by itself; the panel goes after a while.
        QTRY_COMPARE_WITH_TIMEOUT(m_talvo->logCount(recordingStopped), stops + 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui->find(problemPanel), 20000);
        QCOMPARE(m_field->text(), QString());
    }

    // A dictation left open in silence: the phrases that finally come are still typed, each cut at the pause
    // after it (so the second begins a sentence of its own), and once the hotkey ends the dictation its panel
    // goes and no recording of the voice is left behind.
    void phrasesAfterTwentySecondsOfSilenceAreTyped()
    {
        const QStringList recordingsBefore = recordings();
        QVERIFY(startDictation());
        QTRY_VERIFY_WITH_TIMEOUT(m_ui->find(recordingPanel), 10000);
        QVERIFY(SpeechTestKit::play(m_phraseAfterSilence));
        const QString typed = QStringLiteral("Please open the window Send the report tomorrow morning ");
        QTRY_COMPARE_WITH_TIMEOUT(m_field->text(), typed, 20000);
        const int stops = m_talvo->logCount(recordingStopped);
        tapDictationHotkey();
        QTRY_COMPARE_WITH_TIMEOUT(m_talvo->logCount(recordingStopped), stops + 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui->find(recordingPanel), 10000);
        const auto leftBehind = [&] {
            QStringList left = recordings();
            left.removeIf([&](const QString& name) { return recordingsBefore.contains(name); });
            return left;
        };
        QTRY_COMPARE_WITH_TIMEOUT(leftBehind(), QStringList(), 10000);
        QCOMPARE(m_field->text(), typed);
    }
};

QTEST_GUILESS_MAIN(DictationAppTest)
#include "tst_dictation_app_e2e.moc"
