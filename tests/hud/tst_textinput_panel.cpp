// The text-input panel: showing and hiding, where it opens, the model choice and sending a prompt to a new
// chat.
#include "ChatFakes.h"
#include "ChatTestEnvironment.h"
#include "HudFakes.h"
#include "LogCapture.h"

#include "chat/ChatCreationService.h"
#include "chat/ChatNotifications.h"
#include "chat/FolderManager.h"
#include "chat/LocalModelLoader.h"
#include "chat_ui/ChatInputView.h"
#include "chat_ui/MultilineTextField.h"
#include "defaults/DefaultsKeys.h"
#include "hud/TextInputHUDController.h"
#include "hud/TextInputHUDWindow.h"
#include "ui/Alerts.h"

#include <QFileDialog>
#include <QStyle>
#include <QToolButton>
#include <QtTest>
#include <cmath>

using State = TextInputHUDController::DisplayState;

namespace {

// Takes the place of the message boxes a panel would open, so a test runs on without waiting for
// anyone to close one. Each entry in shown holds the message as first and the informative text as
// second, in the order the warnings came.
class RecordingAlerts : public Alerts
{
public:
    void warning(QWidget*, const QString& message, const QString& informativeText) override
    {
        shown.append({message, informativeText});
    }
    QList<QPair<QString, QString>> shown;
};

// Answers each request before the call returns, so the outcome of a load is known to the panel
// inside the very call that started it. Tests can therefore check loads straight after building
// the panel.
class FakeLoader : public LocalModelLoader
{
public:
    bool isModelLoading(const QString&) const override { return false; }
    bool modelSupportsImages(const QString&) const override { return false; }
    void loadModel(const QString& name, StatusCallback, ProgressCallback,
                   std::function<void(Result<bool>)> done) override
    {
        // The name is recorded before done runs, so a callback that starts another load adds its
        // entry after this one.
        loads.append(name);
        done(answer);
    }
    // Forwards to loadModel, so loads gathers both kinds of request and does not tell them apart.
    // The outcome comes from answer in either case.
    void loadInstalledModel(const QString& name, StatusCallback onStatus, ProgressCallback onProgress,
                            std::function<void(Result<bool>)> done) override
    {
        loadModel(name, std::move(onStatus), std::move(onProgress), std::move(done));
    }
    // Warming up succeeds whatever answer holds. An empty preloads after a failed load therefore
    // means that the panel did not ask, not that a preload failed.
    void preloadModel(const QString& name, ProgressCallback, std::function<void(Result<bool>)> done) override
    {
        preloads.append(name);
        done(true);
    }
    void selectModel(const std::optional<QString>& name, StatusCallback, ProgressCallback) override
    {
        selected.append(name.value_or(QStringLiteral("<cloud>")));
    }
    // Read at the moment of each load, so a test can change it between loads. A Result holding
    // false stands for a model that is not available, an error Result for a load that broke; the
    // panel words the two differently.
    Result<bool> answer = true;
    QStringList loads;
    QStringList preloads;
    QStringList selected;
};

// Gives the same note with the same id on each call, so the item a test fetches for itself matches
// the one offered to the panel.
class OneMeetingNote : public NoteContextSource
{
public:
    QList<NoteContextItem> noteContextItems() const override
    {
        NoteContextItem item;
        item.id = QStringLiteral("meeting-1");
        item.title = QStringLiteral("Standup");
        item.content = QStringLiteral("Ship on Friday");
        item.isMeeting = true;
        // Worded differently from content on purpose of matching: "we ship on friday" does not
        // occur in "Ship on Friday", so finding it in a request shows that the transcript was
        // carried along.
        item.transcript = QStringLiteral("we ship on friday");
        return {item};
    }
};

// A small picture file, or a text file that only claims to be one.
QString writeImage(const QString& dir, const QString& name, const QSize& size, Qt::GlobalColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir + u'/' + name;
    // PNG is named outright, so the suffix in name has no say in the format. A failed write
    // returns an empty path rather than the path of a file that does not exist.
    return image.save(path, "PNG") ? path : QString();
}

// Refreshing does nothing here; the list changes when a test assigns models. The test then posts
// the change notification itself, which lets it decide when the panel looks again.
class FakeModels : public ModelListSource
{
public:
    QStringList downloadedModels() const override { return models; }
    void refreshDownloadedModels() override {}
    QStringList models;
};

// A colour drawn over an opaque one.
QColor over(const QColor& top, const QColor& below)
{
    // The alpha of the upper colour weighs the two: black at alpha 0.5 over white gives 0.5 in
    // each channel. The alpha of below is not read, so below has to be opaque for the result to be
    // right.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)),
                            float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

// Relative luminance of an sRGB colour. Each channel is made linear first, because stored values
// are not proportional to light: 0.5 becomes about 0.214. The three weights add up to 1, so black
// gives 0 and white gives 1.
double luminance(const QColor& c)
{
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Ratio of the lighter luminance to the darker, so the order of the arguments does not matter.
// Black against white gives 1.05 / 0.05 = 21, and two equal colours give 1. The added 0.05 also
// keeps the divisor above zero.
double contrast(const QColor& a, const QColor& b)
{
    const double x = luminance(a) + 0.05;
    const double y = luminance(b) + 0.05;
    return std::max(x, y) / std::min(x, y);
}

// One panel over a real chat-creation service whose chats are answered by a recording sender.
struct PanelWorld
{
    // With configured false the service gets no folder manager, which is how a test makes chat
    // creation fail. The panel's own context still receives the manager, so the failure comes from
    // the service and not from the panel's set-up.
    explicit PanelWorld(const QString& name, bool configured = true)
        : env(name)
        , service(sender)
    {
        if (configured)
            service.setFolderManager(&manager);
        service.setWindowOpener(&opener);
    }

    // Builds the controller on first use and returns the same one afterwards. The controller reads
    // the stored defaults and may load a model while it is being built, so defaults, loader.answer
    // and models have to be set before the first call when a test is about the starting state.
    TextInputHUDController& panel()
    {
        if (!controller)
            controller = std::make_unique<TextInputHUDController>(
                ChatUiContext{env.scheduler, env.center, env.defaults, &manager, &sender, &loader, &models,
                              &notes, &service},
                alerts);
        return *controller;
    }
    // Fades that reach their end only when showing: a fade-out that never completes.
    void stallFadeOuts()
    {
        // A fade towards an opacity above zero jumps to its end and reports finished at once, so
        // showAnimated ends in the visible state without any time passing. A fade to zero stops at
        // 0.5 and drops finished, leaving the hide to be ended by other means. The call to panel()
        // comes first so that controller exists when the fade uses it.
        panel().setFade([this](double, double to, double, std::function<void()> finished) {
            controller->window()->setWindowOpacity(to > 0 ? to : 0.5);
            if (to > 0)
                finished();
        });
    }

    ChatTestEnvironment env;
    FolderManager manager;
    RecordingSender sender;
    RecordingWindowOpener opener;
    ChatCreationService service;
    RecordingAlerts alerts;
    FakeLoader loader;
    FakeModels models;
    OneMeetingNote notes;
    // Declared last so that it is destroyed first: the controller was given references and
    // pointers to the members above, and they have to outlive it. A new member that the controller
    // uses belongs above this line.
    std::unique_ptr<TextInputHUDController> controller;
};

} // namespace

// A function ending in _data supplies the rows for the test of the same name, which runs once for
// each row. Tests that need a panel build their own PanelWorld, so stored choices, recorded
// requests and panel state are not carried over through it.
class TextInputPanelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test function, so the font is set up before any
    // panel is built and measured.
    void initTestCase() { HudTest::useReadableFont(); }

    void showingTwiceFadesInOnce()
    {
        PanelWorld world(QStringLiteral("panel-show-twice"));
        LogCapture log;
        TextInputHUDController& panel = world.panel();
        panel.showAnimated();
        QCOMPARE(panel.displayState(), State::animatingShow);
        QVERIFY(panel.window()->isVisible());
        // Long enough for the fade-in to finish, which moves the state from animatingShow to
        // visible.
        world.env.advance(0.3);
        QCOMPARE(panel.displayState(), State::visible);
        QCOMPARE(panel.window()->windowOpacity(), 1.0);
        // Asking again for a panel that is already up must neither restart the fade nor leave the
        // visible state. The log counts check this: one change out of hidden, and one skipped
        // request.
        panel.showAnimated();
        QCOMPARE(panel.displayState(), State::visible);
        QCOMPARE(log.count(QStringLiteral("TextInputHUD: Display state changed: hidden → animatingShow")), 1);
        QCOMPARE(log.count(QStringLiteral("TextInputHUD: Already showing or animating to show - skipping")),
                 1);
    }

    void aHideDuringTheFadeInWaitsForItAndCompletesOnce()
    {
        PanelWorld world(QStringLiteral("panel-hide-during-show"));
        TextInputHUDController& panel = world.panel();
        panel.setSelectedText(QStringLiteral("selected words"));
        panel.showAnimated();
        // Stops partway through the fade-in, so the hide below arrives while the panel is still
        // animatingShow and has to be remembered instead of being run at once.
        world.env.scheduler.advance(0.1);
        int completions = 0;
        panel.hideAnimated([&] { ++completions; });
        // The selection goes at once, the panel only after its fade-in.
        QVERIFY(!panel.selectedText());
        QCOMPARE(panel.displayState(), State::animatingShow);
        world.env.advance(0.3);
        QCOMPARE(panel.displayState(), State::animatingHide);
        world.env.advance(0.5);
        QCOMPARE(panel.displayState(), State::hidden);
        QVERIFY(!panel.window()->isVisible());
        // Runs well past the end of the hide, so a leftover timer that called the completion a
        // second time would show up in the count.
        world.env.advance(1.0);
        QCOMPARE(completions, 1);
    }

    // The failsafe has to act between 0.35 s and 0.45 s after the hide begins: at 0.35 the state
    // is still animatingHide with no completion, and after 0.1 more the panel is hidden and the
    // completion has run. Changing the fade-out length or the failsafe delay means adjusting both
    // steps.
    void aFadeOutThatNeverEndsIsEndedByTheFailsafe()
    {
        PanelWorld world(QStringLiteral("panel-failsafe"));
        LogCapture log;
        TextInputHUDController& panel = world.panel();
        world.stallFadeOuts();
        panel.showAnimated();
        QCOMPARE(panel.displayState(), State::visible);
        int completions = 0;
        panel.hideAnimated([&] { ++completions; });
        world.env.advance(0.35);
        QCOMPARE(panel.displayState(), State::animatingHide);
        QCOMPARE(completions, 0);
        world.env.advance(0.1);
        QCOMPARE(panel.displayState(), State::hidden);
        QVERIFY(!panel.window()->isVisible());
        QCOMPARE(completions, 1);
        // One more second gives any later timer its chance. The completion must stay at one and
        // the extreme failsafe must stay silent, since the first failsafe has already finished the
        // hide.
        world.env.advance(1.0);
        QCOMPARE(completions, 1);
        QCOMPARE(log.count(QStringLiteral("TextInputHUD: Animation failsafe triggered")), 1);
        QCOMPARE(log.count(QStringLiteral("TextInputHUD: Extreme animation failsafe triggered!")), 0);
    }

    void aShowDuringTheFadeOutKeepsThePanel()
    {
        PanelWorld world(QStringLiteral("panel-reopen"));
        TextInputHUDController& panel = world.panel();
        world.stallFadeOuts();
        panel.showAnimated();
        panel.hideAnimated();
        // Reopens at 0.1 s, before the failsafe for the stalled fade-out is due. The full second
        // that follows passes that moment, so a failsafe still armed from the abandoned hide would
        // take the reopened panel away.
        world.env.advance(0.1);
        panel.showAnimated();
        world.env.advance(1.0);
        QCOMPARE(panel.displayState(), State::visible);
        QVERIFY(panel.window()->isVisible());
    }

    // With nothing on screen there is no fade to wait for, yet the completion still has to run, or
    // a caller that continues from it would be stuck.
    void aHiddenPanelCompletesAtOnce()
    {
        PanelWorld world(QStringLiteral("panel-hide-hidden"));
        int completions = 0;
        world.panel().hideAnimated([&] { ++completions; });
        world.env.settle();
        QCOMPARE(completions, 1);
        QCOMPARE(world.panel().displayState(), State::hidden);
    }

    // Without a usable stored frame the panel is 428 wide, centred, with its bottom edge 150 above
    // the bottom of the screen. On A that gives x = (1280 - 428) / 2 = 426, on B x = 1280 + (1920
    // - 428) / 2 = 1280 + 746. Image and loading together add 130 to the content height, so 100
    // becomes 230 and y is 800 - 150 - 230 = 420.
    void theFrameFollowsThePointerAndTheContent_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QString>("storedScreen");
        QTest::addColumn<QRect>("expected");
        const QRect none;
        // Two screens side by side: "A" 1280x800 at 0,0 and "B" 1920x1080 at 1280,0.
        QTest::newRow("content with image and loading") << 100 << true << true << QPoint(10, 10) << none
                                                        << QString() << QRect(426, 800 - 150 - 230, 428, 230);
        // A content height of 50 is raised to 82, which puts y at 800 - 150 - 82 = 568.
        QTest::newRow("short content counts as 82")
            << 50 << false << false << QPoint(10, 10) << none << QString() << QRect(426, 568, 428, 82);
        QTest::newRow("on the screen under the pointer")
            << 84 << false << false << QPoint(1500, 500) << none << QString()
            << QRect(1280 + 746, 1080 - 150 - 84, 428, 84);
        // The pointer at x = 1500 is on B while the stored frame names A, so the position is
        // worked out afresh for B instead of pulling the panel to a screen the person is not
        // using.
        QTest::newRow("stored on another screen is ignored")
            << 84 << false << false << QPoint(1500, 500) << QRect(100, 100, 428, 84) << QStringLiteral("A")
            << QRect(1280 + 746, 1080 - 150 - 84, 428, 84);
        // Position and width come from the stored frame, but the height follows the content: 84
        // was stored and 100 is what the frame gets.
        QTest::newRow("stored on this screen is used")
            << 100 << false << false << QPoint(10, 10) << QRect(100, 120, 400, 84) << QStringLiteral("A")
            << QRect(100, 120, 400, 100);
        // The name matches, but x = 1500 lies beyond A's right edge at 1280. Checking the name
        // alone would open the panel out of sight, for instance after a screen became narrower.
        QTest::newRow("stored off this screen is ignored")
            << 84 << false << false << QPoint(10, 10) << QRect(1500, 120, 428, 84) << QStringLiteral("A")
            << QRect(426, 566, 428, 84);
    }

    void theFrameFollowsThePointerAndTheContent()
    {
        QFETCH(int, height);
        QFETCH(bool, image);
        QFETCH(bool, loading);
        QFETCH(QPoint, pointer);
        QFETCH(QRect, stored);
        QFETCH(QString, storedScreen);
        QFETCH(QRect, expected);
        const QList<TextInputHUDController::ScreenInfo> screens{
            {QStringLiteral("A"), QRect(0, 0, 1280, 800)}, {QStringLiteral("B"), QRect(1280, 0, 1920, 1080)}};
        std::optional<TextInputHUDController::StoredFrame> saved;
        // A default-constructed QRect is not valid, so rows that pass none reach calculateFrame
        // with no stored frame at all rather than with an empty one.
        if (stored.isValid())
            saved = TextInputHUDController::StoredFrame{stored, storedScreen};
        QCOMPARE(TextInputHUDController::calculateFrame(height, image, loading, pointer, screens, saved),
                 expected);
    }

    // Sideways the panel may hang over the edge as long as 40 pixels stay on the screen: 428 - 388
    // = 40 on the left and 1280 - 1240 = 40 on the right. Up and down it has to fit whole, so the
    // lowest y is 800 - 82 = 718. The size is left alone in each row.
    void aDraggedPanelStaysReachable_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("left") << QRect(-420, 300, 428, 82) << QRect(-388, 300, 428, 82);
        QTest::newRow("right") << QRect(1270, 300, 428, 82) << QRect(1240, 300, 428, 82);
        QTest::newRow("above") << QRect(200, -30, 428, 82) << QRect(200, 0, 428, 82);
        QTest::newRow("below") << QRect(200, 780, 428, 82) << QRect(200, 718, 428, 82);
        QTest::newRow("inside") << QRect(200, 300, 428, 82) << QRect(200, 300, 428, 82);
    }

    void aDraggedPanelStaysReachable()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, expected);
        QCOMPARE(TextInputHUDController::clampToScreen(frame, QRect(0, 0, 1280, 800)), expected);
    }

    // Small changes in the reported height are ignored so that the window does not twitch while
    // someone types. The value 85 works because it is within two pixels of the height the panel
    // opens with; a different opening height would need a different number here.
    void aHeightReportResizesOnlyBeyondTwoPixels()
    {
        PanelWorld world(QStringLiteral("panel-resize"));
        TextInputHUDController& panel = world.panel();
        panel.showAnimated();
        world.env.advance(0.3);
        const QRect before = panel.window()->geometry();
        panel.setCurrentHeight(85);
        QCOMPARE(panel.window()->geometry(), before);
        panel.setCurrentHeight(120);
        // The panel grows at its bottom over 0.2 s, its top edge staying where it was.
        world.env.scheduler.advance(0.1);
        const int halfway = panel.window()->geometry().height();
        QVERIFY2(halfway > before.height() && halfway < 120, qPrintable(QString::number(halfway)));
        // Together with the 0.1 s before, this makes 0.21 s, just past the end of the 0.2 s
        // growth, so the final geometry can be compared exactly.
        world.env.scheduler.advance(0.11);
        QCOMPARE(panel.window()->geometry(), QRect(before.x(), before.y(), before.width(), 120));
    }

    // A model name goes with the request when local models are preferred, enabled and one is
    // stored; each of the last three rows but the first of them takes one condition away or leaves
    // it unmet. A selection is appended after a blank line under its own heading, so "hi" with
    // "sel" becomes the four-line text in the first row.
    void aSendCarriesTheSelectedTextAndTheModelChoice_data()
    {
        QTest::addColumn<bool>("preferLocal");
        QTest::addColumn<bool>("localEnabled");
        QTest::addColumn<QString>("storedModel");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("expectedModel");
        QTest::addColumn<QString>("expectedMessage");
        QTest::newRow("cloud with selection") << false << true << QStringLiteral("m") << QStringLiteral("sel")
                                              << QString() << QStringLiteral("hi\n\nSelected Text:\nsel");
        QTest::newRow("local model") << true << true << QStringLiteral("m") << QString()
                                     << QStringLiteral("m") << QStringLiteral("hi");
        QTest::newRow("local models off")
            << true << false << QStringLiteral("m") << QString() << QString() << QStringLiteral("hi");
        QTest::newRow("local without a model")
            << true << true << QString() << QString() << QString() << QStringLiteral("hi");
    }

    void aSendCarriesTheSelectedTextAndTheModelChoice()
    {
        QFETCH(bool, preferLocal);
        QFETCH(bool, localEnabled);
        QFETCH(QString, storedModel);
        QFETCH(QString, selected);
        QFETCH(QString, expectedModel);
        QFETCH(QString, expectedMessage);
        PanelWorld world(QStringLiteral("panel-send"));
        int hiddenReports = 0;
        world.env.center.observe(QStringLiteral("textInputHUDDidHide"), &world.manager,
                                 [&](const Notification&) { ++hiddenReports; });
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, preferLocal);
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, localEnabled);
        // For the row without a model the key is left unset instead of being set to an empty
        // string, which is the state before anyone has chosen a model.
        if (!storedModel.isEmpty())
            world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, storedModel);
        TextInputHUDController& panel = world.panel();
        // Rows without a selection pass an empty string, and the expected message is then just
        // "hi". An empty selection therefore must not add the "Selected Text:" heading.
        panel.setSelectedText(selected);
        panel.showAnimated();
        world.env.advance(0.3);
        panel.setNewMessage(QStringLiteral("hi"));
        panel.sendMessage();
        // Covers both the creation of the chat and the fade-out that follows it, so the request
        // and the hidden state can be checked together.
        world.env.advance(0.5);
        QCOMPARE(world.sender.requests.size(), 1);
        const ChatSendRequest& request = world.sender.requests.first();
        QCOMPARE(request.content, expectedMessage);
        // A request for the cloud carries no model name. Turning that into an empty string lets
        // one column describe both cases.
        QCOMPARE(request.modelName.value_or(QString()), expectedModel);
        QCOMPARE(world.opener.opened.size(), 1);
        // Sent: the prompt state is cleared and the panel goes.
        QCOMPARE(panel.newMessage(), QString());
        QVERIFY(!panel.selectedText());
        QCOMPARE(panel.displayState(), State::hidden);
        QVERIFY(world.alerts.shown.isEmpty());
        // The hotkeys learn that the panel went, so their next press acts at once.
        QCOMPARE(hiddenReports, 1);
    }

    void aSecondReturnWhileCreatingMakesNoSecondChat()
    {
        PanelWorld world(QStringLiteral("panel-send-once"));
        TextInputHUDController& panel = world.panel();
        panel.showAnimated();
        world.env.advance(0.3);
        panel.composer()->setText(QStringLiteral("hello"));
        panel.composer()->sendCurrentMessage();
        // Sending is still under way when the call returns, because the chat is completed later as
        // the test world advances. That gap is what makes the second attempt below a real overlap.
        QVERIFY(panel.isSending());
        // Goes straight to the controller, past the composer, so the guard is tested where
        // sendMessage starts the work and does not depend on the composer being disabled.
        panel.setNewMessage(QStringLiteral("hello"));
        panel.sendMessage();
        world.env.advance(0.5);
        QCOMPARE(world.sender.requests.size(), 1);
        // The guard has to be lifted once the chat exists, and the composer enabled again, or the
        // next prompt could not be sent.
        QVERIFY(!panel.isSending());
        QVERIFY(panel.composer()->isEnabled());
    }

    void aFailedCreationAlertsAndKeepsThePrompt()
    {
        PanelWorld world(QStringLiteral("panel-send-fails"), false);
        TextInputHUDController& panel = world.panel();
        panel.showAnimated();
        world.env.advance(0.3);
        panel.composer()->setText(QStringLiteral("keep me"));
        panel.composer()->sendCurrentMessage();
        world.env.advance(0.3);
        QCOMPARE(world.alerts.shown.size(), 1);
        QCOMPARE(world.alerts.shown.first().first, QStringLiteral("Failed to Create Chat"));
        QVERIFY(world.alerts.shown.first().second.startsWith(
            QStringLiteral("There was an error creating a new chat: ")));
        // The prompt has to survive in two places, the controller's state and the text field.
        // Clearing either before creation succeeds would lose what the person wrote.
        QCOMPARE(panel.newMessage(), QStringLiteral("keep me"));
        QCOMPARE(panel.composer()->text(), QStringLiteral("keep me"));
        QCOMPARE(panel.displayState(), State::visible);
        // A second alert shows that the failed attempt released the sending state. If it had
        // stayed set, this call would be dropped as a repeat and the count would remain at one.
        panel.sendMessage();
        world.env.advance(0.3);
        QCOMPARE(world.alerts.shown.size(), 2);
    }

    void anAttachedImageTravelsWithThePromptIntoTheChat()
    {
        PanelWorld world(QStringLiteral("panel-image"));
        TextInputHUDController& panel = world.panel();
        const QList<QToolButton*> buttons = panel.composer()->findChildren<QToolButton*>();
        for (QToolButton* button : buttons) {
            const QString name = button->accessibleName();
            if (name == QStringLiteral("Attach image") || name == QStringLiteral("Add notes as context"))
                QVERIFY2(!button->isHidden(), qPrintable(name));
        }
        panel.showAnimated();
        world.env.advance(0.3);
        // Taken before any image is attached, as the base for measuring the growth further down.
        const int closedHeight = panel.window()->geometry().height();

        // The two pictures differ in size, so later checks can tell from the dimensions alone
        // which one is attached, sent and stored.
        const QString first = writeImage(world.env.root, QStringLiteral("first.png"), {40, 30}, Qt::red);
        const QString second = writeImage(world.env.root, QStringLiteral("second.png"), {64, 48}, Qt::blue);
        // The attach button opens a file dialog that leaves the panel usable.
        QToolButton* attach = nullptr;
        for (QToolButton* button : buttons) {
            if (button->accessibleName() == QStringLiteral("Attach image"))
                attach = button;
        }
        QVERIFY(attach);
        attach->click();
        auto* dialog = panel.window()->findChild<QFileDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        // A modal dialog would block input to the panel while a file is being chosen.
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
        dialog->selectFile(first);
        // QFileDialog declares accept as protected, so it cannot be called directly from here. It
        // is a slot inherited from QDialog, and calling it by name reaches the override just as
        // pressing the dialog's own button would.
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        // The QTRY macros keep the event loop running until the condition holds or the time limit
        // passes, so the test does not rely on how long reading the file takes.
        QTRY_COMPARE(panel.attachedImages().size(), 1);
        QTRY_VERIFY(!panel.isProcessingImage());
        QCOMPARE(panel.attachedImages().first().size(), QSize(40, 30));
        panel.attachImageFromFile(second);
        QTRY_VERIFY(!panel.isProcessingImage());
        // A second image takes the place of the first, and the panel makes room for it.
        QCOMPARE(panel.attachedImages().size(), 1);
        QCOMPARE(panel.attachedImages().first().size(), QSize(64, 48));
        world.env.advance(0.3);
        // The extra height is added once although two images were attached in turn. Adding it for
        // each attachment would leave the panel too tall after a replacement.
        QCOMPARE(panel.window()->geometry().height(),
                 closedHeight + TextInputHUDController::kImageExtraHeight);

        panel.setNewMessage(QStringLiteral("What is in this picture?"));
        panel.sendMessage();
        world.env.advance(0.5);
        QCOMPARE(world.sender.requests.size(), 1);
        const ChatSendRequest& request = world.sender.requests.first();
        QVERIFY(request.imageData);
        // Decoding the bytes and finding 64 by 48 shows that the second picture travelled, and
        // that the data is a complete image.
        QCOMPARE(QImage::fromData(*request.imageData).size(), QSize(64, 48));
        // The image is stored with the chat's first message.
        const std::optional<Message> stored = request.chat->message(*request.userMessageId);
        QVERIFY(stored);
        QCOMPARE(stored->imageData, request.imageData);
        QCOMPARE(stored->messageType, MessageType::Image);
        QVERIFY(panel.attachedImages().isEmpty());
    }

    // The suffix says PNG but the content is plain text, so a check of the name would let it
    // through. The attempt has to end with nothing attached and the processing flag cleared, or
    // the panel would look busy for good.
    void aFileThatIsNotAnImageAttachesNothing()
    {
        PanelWorld world(QStringLiteral("panel-not-image"));
        TextInputHUDController& panel = world.panel();
        const QString path = world.env.root + QStringLiteral("/notes.png");
        world.env.writeFile(path, "just some words, not a picture");
        panel.attachImageFromFile(path);
        QTRY_VERIFY(!panel.isProcessingImage());
        QVERIFY(panel.attachedImages().isEmpty());
    }

    void attachedNotesTravelAsContext()
    {
        PanelWorld world(QStringLiteral("panel-notes"));
        TextInputHUDController& panel = world.panel();
        panel.showAnimated();
        world.env.advance(0.3);
        // Opens the picker first, as a person would, and then attaches the note through the
        // composer, so that sendCurrentMessage has to hand over both the typed text and the
        // attached note.
        panel.composer()->toggleMentionSelector();
        QVERIFY(panel.composer()->mentionPicker());
        panel.composer()->toggleNote(world.notes.noteContextItems().first());
        panel.composer()->setText(QStringLiteral("When do we ship?"));
        panel.composer()->sendCurrentMessage();
        world.env.advance(0.5);
        QCOMPARE(world.sender.requests.size(), 1);
        const ChatSendRequest& request = world.sender.requests.first();
        // The message stays exactly as typed. The note travels beside it in the request's context,
        // unlike a selection, which is added to the message itself.
        QCOMPARE(request.content, QStringLiteral("When do we ship?"));
        QVERIFY(request.context);
        const QString context = request.context->value(QStringLiteral("contextMessage")).toString();
        QVERIFY2(context.contains(QStringLiteral("--- NOTE 1: Standup (Type: meeting) ---")),
                 qPrintable(context));
        QVERIFY(context.contains(QStringLiteral("we ship on friday")));
        // Ties the context to the message it was attached to. The id has to be written without
        // braces, since the comparison is between plain strings.
        QCOMPARE(request.context->value(QStringLiteral("userMessageId")).toString(),
                 request.userMessageId->toString(QUuid::WithoutBraces));
        QCOMPARE(panel.displayState(), State::hidden);
    }

    // A load that answers true leads to one preload of the same model. The loader's defaults give
    // that answer, so the test needs to set nothing but the stored choice before building the
    // panel.
    void aVerifiedModelIsWarmedUp()
    {
        PanelWorld world(QStringLiteral("panel-warm-up"));
        LogCapture log;
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, true);
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("m"));
        TextInputHUDController& panel = world.panel();
        world.env.settle();
        QCOMPARE(world.loader.preloads, QStringList{QStringLiteral("m")});
        QVERIFY(panel.isUsingLocalLLM());
        QCOMPARE(log.count(QStringLiteral("✅ TextInputHUD: Model preload completed: true")), 1);
    }

    void pushToTalkTakesThePanelAway()
    {
        PanelWorld world(QStringLiteral("panel-push-to-talk"));
        LogCapture log;
        TextInputHUDController& panel = world.panel();
        panel.showAnimated();
        world.env.advance(0.3);
        // The mode is checked right after posting, before time advances, so the panel has to enter
        // it while handling the notification and not when the fade-out ends.
        world.env.center.post(QStringLiteral("transcriptionStarted"));
        QVERIFY(panel.isTranscriptionMode());
        world.env.advance(0.5);
        QCOMPARE(panel.displayState(), State::hidden);
        // The mode ends by itself once the panel is hidden, before transcriptionStopped arrives.
        // That later notification then finds nothing to undo and must not bring the panel back.
        QVERIFY(!panel.isTranscriptionMode());
        QCOMPARE(log.count(QStringLiteral("Entering transcription mode - push-to-talk active")), 1);
        world.env.center.post(QStringLiteral("transcriptionStopped"));
        world.env.settle();
        QCOMPARE(log.count(QStringLiteral("Exiting transcription mode - HUD is already hidden")), 1);
        QCOMPARE(panel.displayState(), State::hidden);
    }

    void aModelThatCannotLoadFallsBackToTheCloud_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("not available") << false;
        QTest::newRow("error") << true;
    }

    // The panel turns to the cloud model until the model loads; the person's stored choice stays as it was.
    // Each time the panel opens it tries the model again, without telling of a failure again, and turns back
    // to it once it loads.
    void aModelThatCannotLoadFallsBackToTheCloud()
    {
        QFETCH(bool, fails);
        PanelWorld world(QStringLiteral("panel-model-fallback"));
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, true);
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("m"));
        // Set before the panel is built, because building it already starts the first load. A
        // result of false and an error take different paths to the same fallback, and "boom" has
        // to turn up in the error's alert.
        world.loader.answer = fails ? Result<bool>(makeError(QStringLiteral("t"), 1, QStringLiteral("boom")))
                                    : Result<bool>(false);
        TextInputHUDController& panel = world.panel();
        QCOMPARE(world.loader.loads, QStringList{QStringLiteral("m")});
        world.env.settle();
        // A model that did not load must not be warmed up.
        QVERIFY(world.loader.preloads.isEmpty());
        QVERIFY(!panel.isUsingLocalLLM());
        QVERIFY(!panel.selectedModel());
        // Falling back changes what the panel uses, not what is stored. Writing the fallback into
        // the defaults would erase the person's choice, and the later return to "m" would have
        // nothing to go by.
        QCOMPARE(world.env.defaults.get(DefaultsKeys::preferLocalLLM), true);
        QCOMPARE(world.env.defaults.get(DefaultsKeys::defaultLocalLLMModel), QStringLiteral("m"));
        // The person is told, once, what failed and what stays.
        QCOMPARE(world.alerts.shown.size(), 1);
        QCOMPARE(world.alerts.shown.first().first, QStringLiteral("Model Could Not Be Loaded"));
        QCOMPARE(world.alerts.shown.first().second,
                 (fails ? QStringLiteral("The model \"m\" could not be loaded: boom.")
                        : QStringLiteral("The model \"m\" is not available from the local model server.")) +
                     QStringLiteral(" Your choice in Settings is kept. Ask Talvo tries the model again each "
                                    "time it opens."));

        panel.showAnimated();
        world.env.settle();
        // Opening the panel caused a second load, while the alert count below stays at one: the
        // retry is repeated, the message is not.
        QCOMPARE(world.loader.loads, (QStringList{QStringLiteral("m"), QStringLiteral("m")}));
        QVERIFY(!panel.isUsingLocalLLM());
        QCOMPARE(world.alerts.shown.size(), 1);
        panel.hideAnimated();
        world.env.advance(1.0);
        QCOMPARE(panel.displayState(), State::hidden);

        // The next load succeeds, so this opening is the third attempt and the one that brings the
        // local model back. The preload list then holds a single entry, since the two failed
        // attempts left none.
        world.loader.answer = true;
        panel.showAnimated();
        world.env.settle();
        QCOMPARE(world.loader.loads.size(), 3);
        QVERIFY(panel.isUsingLocalLLM());
        QCOMPARE(panel.selectedModel().value_or(QString()), QStringLiteral("m"));
        QCOMPARE(world.loader.preloads, QStringList{QStringLiteral("m")});
        QCOMPARE(world.alerts.shown.size(), 1);
        QCOMPARE(world.env.defaults.get(DefaultsKeys::defaultLocalLLMModel), QStringLiteral("m"));
        // Once back, opening again loads nothing more.
        panel.hideAnimated();
        world.env.advance(1.0);
        panel.showAnimated();
        world.env.settle();
        QCOMPARE(world.loader.loads.size(), 3);
    }

    // A default model chosen in Settings that fails to load (the model server's listing fails) stays chosen:
    // Settings and the panel keep showing it.
    void aDefaultModelChosenInSettingsThatFailsToLoadStaysChosen_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("not available") << false;
        QTest::newRow("error") << true;
    }
    void aDefaultModelChosenInSettingsThatFailsToLoadStaysChosen()
    {
        QFETCH(bool, fails);
        PanelWorld world(QStringLiteral("panel-model-settings-fails"));
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, true);
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("m"));
        TextInputHUDController& panel = world.panel();
        world.env.settle();
        QVERIFY(world.alerts.shown.isEmpty());
        // Changed after "m" has loaded without trouble, so the failure belongs to the new choice
        // alone.
        world.loader.answer = fails ? Result<bool>(makeError(QStringLiteral("t"), 1, QStringLiteral("boom")))
                                    : Result<bool>(false);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("n"));
        world.env.settle();
        QCOMPARE(world.alerts.shown.size(), 1);
        QCOMPARE(world.alerts.shown.first().first, QStringLiteral("Model Could Not Be Loaded"));
        QVERIFY(world.alerts.shown.first().second.contains(QStringLiteral("\"n\"")));
        // The text ends here, without the sentence about trying again on opening that a failure at
        // start adds.
        QVERIFY(
            world.alerts.shown.first().second.endsWith(QStringLiteral("Your choice in Settings is kept.")));
        QCOMPARE(world.loader.loads, (QStringList{QStringLiteral("m"), QStringLiteral("n")}));
        QCOMPARE(world.env.defaults.get(DefaultsKeys::preferLocalLLM), true);
        QCOMPARE(world.env.defaults.get(DefaultsKeys::defaultLocalLLMModel), QStringLiteral("n"));
        // Differs from a failure while the panel is being built: there the panel turns to the
        // cloud, here it stays on the local model and shows "n", in step with Settings.
        QVERIFY(panel.isUsingLocalLLM());
        QCOMPARE(panel.selectedModel().value_or(QString()), QStringLiteral("n"));
    }

    // Both switches are on but no model is stored. Building the panel must not ask the loader for
    // a model with an empty name.
    void noModelNamedMeansNoPreparation()
    {
        PanelWorld world(QStringLiteral("panel-model-none"));
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, true);
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.panel();
        QVERIFY(world.loader.loads.isEmpty());
    }

    void aSelectionMadeElsewhereIsFollowed_data()
    {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("model");
        // The panel's own announcement comes back to it through the centre. It has to be passed
        // over, so even isUsingLocalLLM set to false leaves the local model "m" in place.
        QTest::newRow("own") << QVariantMap{{"source", "TextInputHUDController"}, {"isUsingLocalLLM", false}}
                             << true << QStringLiteral("m");
        // A notification without details counts as a choice of the cloud with no model named.
        QTest::newRow("empty") << QVariantMap{} << false << QString();
        QTest::newRow("local") << QVariantMap{{"source", "ModelLoader"},
                                              {"isUsingLocalLLM", true},
                                              {"selectedModel", "n"}}
                               << true << QStringLiteral("n");
        // A model picked in one chat is kept by that chat: the panel and the default stay.
        QTest::newRow("one chat's pick") << QVariantMap{{"source", "ChatViewModel"},
                                                        {"isUsingLocalLLM", true},
                                                        {"selectedModel", "n"},
                                                        {"chatId", "A"}}
                                         << true << QStringLiteral("m");
    }

    void aSelectionMadeElsewhereIsFollowed()
    {
        QFETCH(QVariantMap, userInfo);
        QFETCH(bool, local);
        QFETCH(QString, model);
        PanelWorld world(QStringLiteral("panel-model-follow"));
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, true);
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("m"));
        TextInputHUDController& panel = world.panel();
        // The checks follow directly, with no time advanced, so the panel has to adopt the choice
        // and store it while the notification is being handled.
        world.env.center.post(ChatNotifications::modelSelectionChanged, userInfo);
        QCOMPARE(panel.isUsingLocalLLM(), local);
        QCOMPARE(panel.selectedModel().value_or(QString()), model);
        QCOMPARE(world.env.defaults.get(DefaultsKeys::preferLocalLLM), local);
        // For the cloud row the expected model is empty because the panel has none selected; that
        // says nothing about the stored default, so the default is compared for local rows alone.
        if (local)
            QCOMPARE(world.env.defaults.get(DefaultsKeys::defaultLocalLLMModel), model);
    }

    // A default model chosen in Settings while the panel exists is the one the panel uses and prepares.
    void aDefaultModelChangedInSettingsIsTakenUp_data()
    {
        QTest::addColumn<bool>("localEnabled");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("loads");
        // The loads column lists the requests of the whole test, so "m" from building the panel
        // comes first. Storing the same model again must not load it twice, and with local models
        // off the new name is taken up without being loaded.
        QTest::newRow("another model") << true << QStringLiteral("n") << QStringList{"m", "n"};
        QTest::newRow("the same model") << true << QStringLiteral("m") << QStringList{"m"};
        QTest::newRow("local models off") << false << QStringLiteral("n") << QStringList{"m"};
    }

    void aDefaultModelChangedInSettingsIsTakenUp()
    {
        QFETCH(bool, localEnabled);
        QFETCH(QString, model);
        QFETCH(QStringList, loads);
        PanelWorld world(QStringLiteral("panel-model-settings"));
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, true);
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("m"));
        TextInputHUDController& panel = world.panel();
        world.env.settle();
        // Stored before the model, so that in the last row the new name arrives when local models
        // are already off. In the other order the panel could start preparing "n".
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, localEnabled);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, model);
        world.env.settle();
        QCOMPARE(panel.isUsingLocalLLM(), localEnabled);
        // The name follows the stored default even when the cloud is in use; the placeholder below
        // is what shows which of the two will answer.
        QCOMPARE(panel.selectedModel().value_or(QString()), model);
        QCOMPARE(panel.composer()->placeholderText(), localEnabled
                                                          ? QStringLiteral("Message %1...").arg(model)
                                                          : QStringLiteral("Message cloud AI..."));
        QCOMPARE(world.loader.loads, loads);
    }

    void aRemovedModelIsReportedAndTheCloudTakesOver()
    {
        PanelWorld world(QStringLiteral("panel-model-gone"));
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, true);
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("m"));
        world.models.models = {QStringLiteral("m")};
        TextInputHUDController& panel = world.panel();
        world.env.center.post(QStringLiteral("llmModelsChanged"));
        // The model is still in the list, so a change that does not concern it must pass without
        // an alert.
        QVERIFY(world.alerts.shown.isEmpty());
        world.models.models = {QStringLiteral("other")};
        world.env.center.post(QStringLiteral("llmModelsChanged"));
        QCOMPARE(world.alerts.shown.size(), 1);
        QCOMPARE(world.alerts.shown.first().first, QStringLiteral("Model No Longer Available"));
        QVERIFY(!panel.isUsingLocalLLM());
        // Posting the same list again must stay quiet, because the panel has already turned to the
        // cloud and no longer depends on the missing model.
        world.env.center.post(QStringLiteral("llmModelsChanged"));
        QCOMPARE(world.alerts.shown.size(), 1);
    }

    void pickingAModelInTheComposerStoresTheChoice()
    {
        PanelWorld world(QStringLiteral("panel-model-pick"));
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        TextInputHUDController& panel = world.panel();
        panel.composer()->selectLocalModel(QStringLiteral("m"));
        QCOMPARE(world.env.defaults.get(DefaultsKeys::preferLocalLLM), true);
        QCOMPARE(world.env.defaults.get(DefaultsKeys::defaultLocalLLMModel), QStringLiteral("m"));
        // Passing no name means the cloud. It switches off the preference but keeps the stored
        // model, so the person's local model is still known when they turn back.
        panel.selectModel(std::nullopt);
        QCOMPARE(world.env.defaults.get(DefaultsKeys::preferLocalLLM), false);
        QCOMPARE(world.env.defaults.get(DefaultsKeys::defaultLocalLLMModel), QStringLiteral("m"));
    }

    void thePanelLooksRight_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void thePanelLooksRight()
    {
        QFETCH(bool, dark);
        PanelWorld world(QStringLiteral("panel-look"));
        // The application's colours, as the desktop's scheme sets them before any window is built.
        const QPalette before = QApplication::palette();
        // Starts from the style's own palette, so the light row does not inherit colours from the
        // desktop the test runs on. The dark row then replaces just the roles listed below.
        QPalette palette = QApplication::style()->standardPalette();
        if (dark) {
            palette.setColor(QPalette::Window, QColor(30, 30, 32));
            palette.setColor(QPalette::Base, QColor(24, 24, 26));
            palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
            palette.setColor(QPalette::Text, QColor(230, 230, 230));
            palette.setColor(QPalette::Button, QColor(45, 45, 48));
            palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
            palette.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
        }
        QApplication::setPalette(palette);
        // QVERIFY and QCOMPARE leave the function early when they fail. The guard puts the old
        // palette back on those paths too, so a failure here does not recolour the tests that
        // follow.
        auto restore = qScopeGuard([before] { QApplication::setPalette(before); });
        TextInputHUDController& panel = world.panel();
        panel.setSelectedText(QStringLiteral("Selected words from another application"));
        panel.showAnimated();
        world.env.advance(0.3);
        panel.composer()->setText(QStringLiteral("Summarise this in one line"));
        world.env.settle();
        // Some platforms give no window the focus during a test. In that case there is nothing to
        // check; otherwise the text field has to hold it, so that typing can begin at once.
        QVERIFY(panel.composer()->field()->hasFocus() || !QGuiApplication::focusWindow());
        QVERIFY(!panel.composer()->field()->accessibleName().isEmpty());
        QVERIFY(!panel.window()->accessibleName().isEmpty());
        QVERIFY(HudTest::saveScreenshot(panel.window(), dark ? QStringLiteral("text-input-dark")
                                                             : QStringLiteral("text-input")));
        // Over a window of the same scheme, the panel has an edge of its own, as firm as a control's border
        // must be (3:1 against the window), and not the faint line of the window's own message box.
        const QColor page = palette.color(QPalette::Window);
        const QImage shot = panel.window()->grab().toImage();
        // Steps four pixels inwards from the given point and keeps the strongest contrast found,
        // so a border blended into its neighbours or set slightly inside still counts. Each pixel
        // is laid over the page colour first, because the grabbed image can be partly transparent.
        // The start value of 1.0 is the lowest contrast possible.
        const auto edgeContrast = [&](QPoint from, QPoint step) {
            double most = 1.0;
            for (int i = 0; i < 4; ++i, from += step)
                most = std::max(most, contrast(over(shot.pixelColor(from), page), page));
            return most;
        };
        // Measured at the middle of each side, away from the corners. The sizes come from the
        // image and not from the window, so the points stay right when the grab has more pixels
        // than the window has units.
        QVERIFY2(edgeContrast(QPoint(shot.width() / 2, 0), QPoint(0, 1)) >= 3.0, "top edge");
        QVERIFY2(edgeContrast(QPoint(0, shot.height() / 2), QPoint(1, 0)) >= 3.0, "left edge");
        QVERIFY2(edgeContrast(QPoint(shot.width() / 2, shot.height() - 1), QPoint(0, -1)) >= 3.0,
                 "bottom edge");
        panel.attachImageFromFile(
            writeImage(world.env.root, QStringLiteral("look.png"), {320, 200}, Qt::darkCyan));
        QTRY_VERIFY(!panel.isProcessingImage());
        world.env.advance(0.3);
        QVERIFY(HudTest::saveScreenshot(panel.window(), dark ? QStringLiteral("text-input-image-dark")
                                                             : QStringLiteral("text-input-image")));
    }
};

// Provides main with the application object that widgets need and runs the tests of this class.
// The moc output is included below because the class with Q_OBJECT is declared in a source file
// and not in a header.
QTEST_MAIN(TextInputPanelTest)
#include "tst_textinput_panel.moc"
