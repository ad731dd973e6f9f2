// The composer, its pickers, the transcript and the chat views, on the offscreen platform.

#include "ChatFakes.h"
#include "ChatTestEnvironment.h"
#include "DrawnColour.h"
#include "LogCapture.h"
#include "PropertyCheck.h"
#include "Screenshots.h"
#include "app/WindowManager.h"
#include "chat/ChatCreationService.h"
#include "chat/ChatNotifications.h"
#include "chat/ChatViewModel.h"
#include "chat/Folder.h"
#include "chat/FolderManager.h"
#include "chat_ui/AILoadingView.h"
#include "chat_ui/ChatInputView.h"
#include "chat_ui/ChatTranscriptView.h"
#include "chat_ui/ChatView.h"
#include "chat_ui/ChatWindowController.h"
#include "chat_ui/CodeBlockWidget.h"
#include "chat_ui/MarkdownView.h"
#include "chat_ui/MessageView.h"
#include "chat_ui/ModelPicker.h"
#include "chat_ui/MultilineTextField.h"
#include "chat_ui/NoteChatPanel.h"
#include "chat_ui/NoteMentionPicker.h"
#include "chat_ui/PopOutChatWindow.h"
#include "defaults/DefaultsKeys.h"
#include "main_window/ModernLoader.h"
#include "ui/ElidedLabel.h"
#include "ui/ReturnPressesButtons.h"
#include "ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Tells whether anything opened a pipe for reading while it watched. Its own open for writing returns only
// when a reader comes, and it closes again at once, so a reader gets an end of file instead of waiting for
// good.
class PipeReadWatch
{
public:
    explicit PipeReadWatch(const QString& path)
        : m_path(QFile::encodeName(path))
    {
        QCOMPARE(::mkfifo(m_path.constData(), 0600), 0);
        m_thread = std::thread([this] {
            while (!m_stopping.load()) {
                const int descriptor = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC);
                if (!m_stopping.load())
                    m_opened.store(true);
                if (descriptor >= 0)
                    ::close(descriptor);
            }
        });
    }
    ~PipeReadWatch() { stop(); }

    // True when something other than the watch opened the pipe for reading.
    bool stop()
    {
        if (m_thread.joinable()) {
            m_stopping.store(true);
            const int descriptor = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            m_thread.join();
            if (descriptor >= 0)
                ::close(descriptor);
        }
        return m_opened.load();
    }

private:
    QByteArray m_path;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};

// Counts the paint events a widget gets.
class PaintCount : public QObject
{
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
    int count = 0;
};

class FakeNotes : public NoteContextSource
{
public:
    QList<NoteContextItem> noteContextItems() const override { return items; }
    QList<NoteContextItem> items;
};

class FakeModels : public ModelListSource
{
public:
    QStringList downloadedModels() const override { return models; }
    void refreshDownloadedModels() override { ++refreshes; }
    void observeChanges(QObject* context, std::function<void()> changed) override
    {
        observers.append({context, std::move(changed)});
    }
    // The list as a refresh publishes it.
    void publish(const QStringList& listed)
    {
        models = listed;
        for (const auto& [context, changed] : std::as_const(observers))
            if (context)
                changed();
    }
    QStringList models;
    int refreshes = 0;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> observers;
};

struct ViewWorld
{
    explicit ViewWorld(const QString& name)
        : env(name)
        , context{env.scheduler, env.center, env.defaults, &folders, &sender, &loader, &models, &notes}
    {
        chat = Chat::create(QStringLiteral("c"), QStringLiteral("llama3"), {}, env.scheduler.now());
    }

    ChatTestEnvironment env;
    FolderManager folders;
    RecordingSender sender;
    FakeModelLoader loader;
    FakeModels models;
    FakeNotes notes;
    ChatUiContext context;
    ChatPtr chat;
};

// A person typing, sending, closing and opening a chat's view while the chat engine answers when it likes,
// against a model of where each question must be: in the box, taken by the chat, or kept in the chat as not
// sent. Steps: "type", "return", "started", "missing", "busy" (the oldest send waiting is answered so),
// "close", "open". Returns what went wrong, empty when nothing did.
QString runSendSequence(const QStringList& steps)
{
    ViewWorld world(QStringLiteral("views-send-walk"));
    world.sender.holds = true;
    auto view = std::make_unique<ChatView>(world.chat, world.context);
    view->show();
    struct Held
    {
        QString text;
        int view; // which view sent it
    };
    int viewNumber = 0;
    int words = 0;
    QString box;
    bool pending = false;
    QList<Held> held;
    QStringList sent;
    QStringList keptUnsent;
    const auto joinedAfter = [](const QString& whole, const QString& front) {
        QString rest = whole.mid(front.size());
        if (rest.startsWith(u'\n'))
            rest.remove(0, 1);
        return rest;
    };
    for (const QString& step : steps) {
        const bool open = view != nullptr;
        if (step == QLatin1String("type") && open) {
            const QString word = QStringLiteral("w%1").arg(++words);
            QTest::keyClicks(view->composer()->field(), word);
            box += word;
        } else if (step == QLatin1String("return") && open) {
            QTest::keyClick(view->composer()->field(), Qt::Key_Return);
            if (!box.isEmpty() && !pending) {
                pending = true;
                held.append({box, viewNumber});
                sent.append(box);
            }
        } else if ((step == QLatin1String("started") || step == QLatin1String("missing") ||
                    step == QLatin1String("busy")) &&
                   !held.isEmpty()) {
            const Held answered = held.takeFirst();
            const bool itsViewOpen = open && answered.view == viewNumber;
            world.sender.release(step == QLatin1String("started")   ? ChatSendOutcome::Started
                                 : step == QLatin1String("missing") ? ChatSendOutcome::ModelNotInstalled
                                                                    : ChatSendOutcome::Refused);
            if (itsViewOpen) {
                pending = false;
                if (step == QLatin1String("started") && box.startsWith(answered.text))
                    box = joinedAfter(box, answered.text);
            } else if (step != QLatin1String("started")) {
                keptUnsent.append(answered.text);
            }
        } else if (step == QLatin1String("close") && open) {
            view.reset();
            box.clear();
            pending = false;
        } else if (step == QLatin1String("open") && !open) {
            view = std::make_unique<ChatView>(world.chat, world.context);
            view->show();
            ++viewNumber;
        }
        world.env.settle();
        QStringList inChat;
        for (const Message& message : world.chat->messages())
            if (message.role == QLatin1String("user"))
                inChat.append(message.content);
        QStringList requested;
        for (const ChatSendRequest& request : std::as_const(world.sender.requests))
            requested.append(request.content);
        const QString at = QStringLiteral(" after \"%1\"").arg(steps.join(u' '));
        if (inChat != keptUnsent)
            return QStringLiteral("the chat holds [%1], not [%2]")
                       .arg(inChat.join(u','), keptUnsent.join(u',')) +
                   at;
        if (requested != sent)
            return QStringLiteral("sent [%1], not [%2]").arg(requested.join(u','), sent.join(u',')) + at;
        if (view && view->composer()->text() != box)
            return QStringLiteral("the box holds \"%1\", not \"%2\"").arg(view->composer()->text(), box) + at;
        if (view && view->viewModel()->isSending() != pending)
            return QStringLiteral("sending is %1").arg(view->viewModel()->isSending()) + at;
    }
    return {};
}

// Writes the chat to its file and lists it from its summary, its file unread.
ChatPtr listChat(ViewWorld& world, const ChatData& data)
{
    const QString path = world.env.chatPath(data.id);
    world.env.writeFile(path, data.encode());
    ChatSummary summary;
    summary.fileName = data.id + QStringLiteral(".json");
    summary.id = data.id;
    summary.name = data.name;
    summary.modelName = data.modelName;
    summary.createdAt = data.createdAt;
    return Chat::fromSummary(summary, *data.createdAt, path);
}

ChatData chatData(ViewWorld& world, const QString& name)
{
    ChatData data;
    data.id = uuidString(QUuid::createUuid());
    data.name = name;
    data.modelName = QStringLiteral("llama3");
    data.createdAt = world.env.scheduler.now().addDays(-1);
    return data;
}

// Writes a chat of four messages, the third with a photo, and lists it from its summary, its file unread.
ChatPtr writeListedChat(ViewWorld& world, ChatData& data)
{
    data = chatData(world, QStringLiteral("Photos"));
    for (int i = 0; i < 4; ++i) {
        Message message =
            Message::make(data.id, i % 2 ? "assistant" : "user", QStringLiteral("Message %1").arg(i),
                          LLMType::Local, data.createdAt->addSecs(i));
        if (i == 2) {
            QImage photo(40, 30, QImage::Format_RGB32);
            photo.fill(Qt::red);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            photo.save(&buffer, "PNG");
            message.messageType = MessageType::Image;
            message.imageData = bytes;
        }
        data.messages.append(message);
    }
    return listChat(world, data);
}

NoteContextItem note(const QString& id, const QString& title, bool meeting, int daysAgo)
{
    NoteContextItem item;
    item.id = id;
    item.title = title;
    item.content = title + QStringLiteral(" body");
    item.isMeeting = meeting;
    if (meeting) {
        item.transcript = QStringLiteral("t");
        item.summary = QStringLiteral("s");
        item.attendees = {QStringLiteral("Ana"), QStringLiteral("Ben")};
    }
    item.date = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
    return item;
}

} // namespace

class TestChatViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // As in the application: Return presses a focused button.
    void initTestCase() { ReturnPressesButtons::install(); }

    void returnSendsShiftReturnBreaksPreEditNeverSends_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QString>("text");
        QTest::newRow("Return") << int(Qt::NoModifier) << false << 1 << "hi";
        QTest::newRow("Shift+Return") << int(Qt::ShiftModifier) << false << 0 << "hi\n";
        QTest::newRow("Return ends pre-edit") << int(Qt::NoModifier) << true << 0 << "hi";
    }

    void returnSendsShiftReturnBreaksPreEditNeverSends()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, composing);
        QFETCH(int, sends);
        QFETCH(QString, text);
        ViewWorld world(QStringLiteral("views-keys"));
        MultilineTextField field;
        QSignalSpy committed(&field, &MultilineTextField::committed);
        QTest::keyClicks(&field, QStringLiteral("hi"));
        if (composing) {
            QInputMethodEvent preedit(QStringLiteral("ni"), {});
            QCoreApplication::sendEvent(&field, &preedit);
            QVERIFY(field.isComposing());
        }
        QTest::keyClick(&field, Qt::Key_Return, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(committed.size(), sends);
        QCOMPARE(field.toPlainText(), text);
    }

    // The field is as high as its lines plus 8 px above and below, between 24 and 120, and scrolls beyond.
    void fieldGrowsToItsMaximumThenScrolls_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("one line") << 1 << false;
        QTest::newRow("three lines") << 3 << false;
        QTest::newRow("forty lines") << 40 << true;
    }

    void fieldGrowsToItsMaximumThenScrolls()
    {
        QFETCH(int, lines);
        QFETCH(bool, scrolls);
        ViewWorld world(QStringLiteral("views-height"));
        MultilineTextField field;
        field.setHeights(24, 120);
        field.resize(300, field.height());
        field.show();
        QStringList text;
        for (int i = 0; i < lines; ++i)
            text.append(QStringLiteral("line %1").arg(i));
        field.setPlainText(text.join(u'\n'));
        QCoreApplication::processEvents();
        const int lineHeight = int(std::ceil(
            field.document()->documentLayout()->blockBoundingRect(field.document()->begin()).height() /
            field.document()->begin().layout()->lineCount()));
        QVERIFY(lineHeight >= field.fontMetrics().lineSpacing());
        const int wanted = std::max(lines, 1) * lineHeight + 16;
        QCOMPARE(field.fieldHeight(), std::clamp(wanted, 24, 120));
        QCOMPARE(field.height(), field.fieldHeight());
        QCOMPARE(field.verticalScrollBarPolicy(), scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // The text starts 2 px from the left edge and 8 px from the top, and what fits is not scrolled away.
        QCOMPARE(field.viewport()->geometry().topLeft(), QPoint(2, 8));
        if (!scrolls)
            QCOMPARE(field.verticalScrollBar()->maximum(), 0);
        // Deleting the lines brings the field back to one line, without a scroll bar.
        field.setPlainText(QStringLiteral("x"));
        QCOMPARE(field.fieldHeight(), std::max(24, lineHeight + 16));
        QCOMPARE(field.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    void aSpinnerTurnsWhileAnImageIsProcessed()
    {
        ViewWorld world(QStringLiteral("views-processing"));
        ChatInputView composer(world.context, true);
        composer.show();
        auto* spinner = composer.findChild<ModernLoader*>();
        QVERIFY(spinner);
        QVERIFY(!spinner->isVisible());
        composer.setProcessingImage(true);
        QVERIFY(spinner->isVisible());
        QVERIFY(spinner->isSpinning());
        QLabel* text = nullptr;
        for (QLabel* label : composer.findChildren<QLabel*>()) {
            if (label->text() == QLatin1String("Processing image..."))
                text = label;
        }
        QVERIFY(text && text->isVisible());
        composer.setProcessingImage(false);
        QVERIFY(!spinner->isVisible());
        QVERIFY(!spinner->isSpinning());
    }

    // The composer reports its field's height plus 18, never below 42 nor above 138, whatever the field says.
    void theComposerIsItsFieldAndItsToolbarWithinLimits_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("container");
        QTest::newRow("below the least") << 10 << 42;
        QTest::newRow("one line") << 24 << 42;
        QTest::newRow("a few lines") << 80 << 98;
        QTest::newRow("the most") << 120 << 138;
        QTest::newRow("beyond the most") << 300 << 138;
    }

    void theComposerIsItsFieldAndItsToolbarWithinLimits()
    {
        QFETCH(int, field);
        QFETCH(int, container);
        ViewWorld world(QStringLiteral("views-container"));
        ChatInputView composer(world.context, true);
        QSignalSpy reported(&composer, &ChatInputView::containerHeightChanged);
        // From another height first, so that every row reports a change or keeps its value knowingly.
        Q_EMIT composer.field()->fieldHeightChanged(field == 80 ? 60 : 80);
        Q_EMIT composer.field()->fieldHeightChanged(field);
        QCOMPARE(composer.containerHeight(), container);
        QCOMPARE(reported.last().first().toInt(), container);
        for (const QList<QVariant>& height : std::as_const(reported))
            QVERIFY(height.first().toInt() >= 42 && height.first().toInt() <= 138);
    }

    // An empty field shows its prompt in the placeholder colour, 2 px in from the left; the prompt goes with
    // the first character and comes back when the text is deleted.
    void anEmptyFieldShowsItsPromptInThePlaceholderColour()
    {
        ViewWorld world(QStringLiteral("views-placeholder"));
        MultilineTextField field;
        const QColor prompt(200, 30, 140);
        QPalette palette = field.palette();
        palette.setColor(QPalette::PlaceholderText, prompt);
        field.setPalette(palette);
        field.setPlaceholderText(QStringLiteral("Message cloud AI..."));
        field.resize(300, field.height());
        field.show();
        // How many pixels are drawn in the prompt's colour, and the leftmost of them.
        const auto drawn = [&field, &prompt] {
            const QImage image = field.grab().toImage();
            int count = 0;
            int left = image.width();
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (pixel.alpha() < 40 || pixel.hsvSaturation() < 80)
                        continue;
                    const int hue = std::abs(pixel.hsvHue() - prompt.hsvHue());
                    if (std::min(hue, 360 - hue) > 15)
                        continue;
                    ++count;
                    left = std::min(left, x);
                }
            }
            return std::make_pair(count, left);
        };
        auto [count, left] = drawn();
        QVERIFY2(count > 20, qPrintable(QString::number(count)));
        QVERIFY2(left >= MultilineTextField::kInsetWidth && left <= MultilineTextField::kInsetWidth + 2,
                 qPrintable(QString::number(left)));
        QTest::keyClicks(&field, QStringLiteral("x"));
        QCOMPARE(drawn().first, 0);
        QTest::keyClick(&field, Qt::Key_Backspace);
        QVERIFY(drawn().first > 20);
    }

    // A send empties the composer that sent, and only that one: the others keep their drafts and their undo.
    void aSendEmptiesOnlyTheComposerThatSent()
    {
        ViewWorld world(QStringLiteral("views-reset"));
        ChatInputView first(world.context, true);
        ChatInputView second(world.context, true);
        first.setText(QStringLiteral("one\ntwo\nthree"));
        QTest::keyClicks(second.field(), QStringLiteral("other"));
        const ChatInputView fresh(world.context, true);
        QVERIFY(first.containerHeight() > fresh.containerHeight());
        QSignalSpy sends(&first, &ChatInputView::sendRequested);
        first.sendCurrentMessage();
        QCOMPARE(sends.size(), 1);
        // The send itself reports the smallest composer at once.
        QCOMPARE(first.containerHeight(), fresh.containerHeight());
        world.env.settle();
        QCOMPARE(first.text(), QString());
        QCOMPARE(second.text(), QStringLiteral("other"));
        QVERIFY(second.field()->document()->isUndoAvailable());
        // No notification empties every composer at once, the old global reset included.
        world.env.center.post(QStringLiteral("resetInputField"));
        world.env.settle();
        QCOMPARE(second.text(), QStringLiteral("other"));
        // The emptied field is one empty line high again, as a fresh one is.
        QCOMPARE(first.field()->fieldHeight(), fresh.field()->fieldHeight());
        QCOMPARE(first.containerHeight(), fresh.containerHeight());
        QCOMPARE(fresh.containerHeight(), fresh.field()->fieldHeight() + 18);
    }

    // Two chats on screen: a send in one leaves the other's draft where it was, to be sent from there.
    void aSendInOneChatKeepsTheDraftOfAnother()
    {
        ViewWorld world(QStringLiteral("views-reset-draft"));
        const ChatPtr other =
            Chat::create(QStringLiteral("d"), QStringLiteral("llama3"), {}, world.env.scheduler.now());
        ChatView first(world.chat, world.context);
        ChatView second(other, world.context);
        first.show();
        second.show();
        QTest::keyClicks(second.composer()->field(), QStringLiteral("draft"));
        QTest::keyClicks(first.composer()->field(), QStringLiteral("hi"));
        QTest::keyClick(first.composer()->field(), Qt::Key_Return);
        world.env.settle();
        QCOMPARE(world.sender.requests.size(), 1);
        QCOMPARE(first.composer()->text(), QString());
        QCOMPARE(second.composer()->text(), QStringLiteral("draft"));
        QCOMPARE(second.viewModel()->newMessage(), QStringLiteral("draft"));
        QTest::keyClick(second.composer()->field(), Qt::Key_Return);
        world.env.settle();
        QCOMPARE(world.sender.requests.size(), 2);
        QCOMPARE(world.sender.requests.last().content, QStringLiteral("draft"));
        QCOMPARE(world.sender.requests.last().chat, other);
    }

    // A chat listed from its summary is opened while its file is read on a worker: a loading row first, then
    // every message. A send in the meantime, or a view closed in the meantime, loses nothing and writes
    // nothing but the new message.
    void aListedChatIsReadOnAWorkerWhenOpened_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << QString();
        QTest::newRow("a send") << QStringLiteral("send");
        QTest::newRow("the view closed") << QStringLiteral("close");
    }
    void aListedChatIsReadOnAWorkerWhenOpened()
    {
        QFETCH(QString, meanwhile);
        ViewWorld world(QStringLiteral("views-listed-") + meanwhile);
        ChatData data;
        const ChatPtr listed = writeListedChat(world, data);
        const QString path = world.env.chatPath(data.id);
        const QByteArray stored = world.env.readFile(path);
        world.sender.onSend = [&world](const ChatSendRequest& request) {
            request.chat->addMessage(Message::make(request.chat->id(), "user", request.content,
                                                   LLMType::Local, world.env.scheduler.now()));
        };

        auto* view = new ChatView(listed, world.context);
        view->resize(640, 600);
        view->show();
        QVERIFY(!listed->messagesLoaded());
        QVERIFY(view->transcript()->readingRow());
        QVERIFY(view->transcript()->readingRow()->isVisibleTo(view));
        QCOMPARE(view->transcript()->builtCount(), 0);
        int expected = 4;
        if (meanwhile == QLatin1String("send")) {
            view->viewModel()->setNewMessage(QStringLiteral("And this?"));
            view->viewModel()->sendMessage();
            expected = 5;
        } else if (meanwhile == QLatin1String("close")) {
            delete view;
            view = nullptr;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!listed->isReadingInBackground(), 30000);
        world.env.settle();
        QCOMPARE(listed->messages().size(), expected);
        QCOMPARE(listed->messages().at(2).imageData, data.messages.at(2).imageData);
        if (view) {
            QVERIFY(!view->transcript()->readingRow());
            QCOMPARE(view->transcript()->builtCount(), expected);
            QTRY_VERIFY_WITH_TIMEOUT(view->transcript()->messageViews().at(2)->showsImage() &&
                                         !view->transcript()->messageViews().at(2)->isDecodingImage(),
                                     30000);
        }
        world.env.advance(0.3);
        world.env.flushWrites();
        if (expected == 4) {
            QCOMPARE(world.env.readFile(path), stored);
        } else {
            const Result<ChatData> written = ChatData::decode(world.env.readFile(path));
            QVERIFY(written);
            QCOMPARE(written->messages.size(), expected);
            QCOMPARE(written->messages.last().content, QStringLiteral("And this?"));
        }
        delete view;
    }

    // Tab walks the chat as it reads, whenever its rows were built: the list of messages, each row's stops
    // from the top down, then the composer, and on to what follows the chat; Shift+Tab visits the same stops
    // the other way. A code block's copy button is a stop, the code itself only when it scrolls sideways, and
    // every stop has a name.
    void tabWalksTheChatInReadingOrder_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("a chat loaded at open") << QStringLiteral("open");
        QTest::newRow("an answer added later") << QStringLiteral("added");
        QTest::newRow("an answer streamed in") << QStringLiteral("streamed");
        QTest::newRow("a chat read on a worker") << QStringLiteral("worker");
        QTest::newRow("a note attached in the composer") << QStringLiteral("note");
    }
    void tabWalksTheChatInReadingOrder()
    {
        QFETCH(QString, road);
        ViewWorld world(QStringLiteral("views-tab-") + road);
        ChatData data = chatData(world, QStringLiteral("Steps"));
        const QDateTime t = *data.createdAt;
        const QString wide = QStringLiteral("let line = \"%1\";").arg(QString(300, u'x'));
        for (int i = 0; i < 4; ++i) {
            const QString text =
                i % 2 == 0 ? QStringLiteral("Step %1?").arg(i / 2)
                           : QStringLiteral("Step %1:\n\n```rust\n%2\n```\n\nThen:\n\n```sh\necho %1\n```\n\n"
                                            "See [the docs](https://example.org/%1).")
                                 .arg(i / 2)
                                 .arg(wide);
            const QString chatId = road == QLatin1String("worker") ? data.id : world.chat->id();
            data.messages.append(
                Message::make(chatId, i % 2 ? "assistant" : "user", text, LLMType::Local, t.addSecs(i * 10)));
        }
        ChatPtr chat = world.chat;
        if (road == QLatin1String("worker"))
            chat = listChat(world, data);
        else if (road == QLatin1String("added"))
            chat->setMessages(data.messages.mid(0, 3));
        else
            chat->setMessages(data.messages);
        if (road == QLatin1String("streamed")) {
            Message thinking = data.messages.last();
            thinking.content = QStringLiteral("Thinking...");
            chat->replaceMessage(3, thinking);
        }

        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* before = new QPushButton(QStringLiteral("Before"), &window);
        layout->addWidget(before);
        auto* view = new ChatView(chat, world.context, &window);
        layout->addWidget(view, 1);
        auto* after = new QPushButton(QStringLiteral("After"), &window);
        layout->addWidget(after);
        window.resize(760, 780);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY_WITH_TIMEOUT(chat->messagesLoaded() && !chat->isReadingInBackground(), 30000);
        world.env.settle();
        if (road == QLatin1String("added"))
            chat->addMessage(data.messages.last());
        if (road == QLatin1String("streamed")) {
            // The code first, the link at the end of the answer later.
            Message partial = data.messages.last();
            partial.content.truncate(partial.content.indexOf(QLatin1String("See [")));
            chat->replaceMessage(3, partial);
            view->transcript()->flushPendingUpdates();
            world.env.settle();
            chat->replaceMessage(3, data.messages.last());
            view->transcript()->flushPendingUpdates();
        }
        if (road == QLatin1String("note"))
            view->composer()->toggleNote(note(QStringLiteral("n1"), QStringLiteral("Plan"), false, 1));
        world.env.settle();
        QCOMPARE(view->transcript()->messageViews().size(), 4);

        const auto walk = [&](bool backwards, QList<QWidget*>& stops, QStringList& seen) {
            before->setFocus(Qt::OtherFocusReason);
            for (int press = 0; press < 40 && (stops.isEmpty() || stops.last() != before); ++press) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                                backwards ? Qt::ShiftModifier : Qt::NoModifier);
                QWidget* focused = QApplication::focusWidget();
                if (!focused)
                    break;
                // A text with links takes a Tab for each link before the keyboard moves on.
                if (!stops.isEmpty() && stops.last() == focused)
                    continue;
                stops << focused;
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focused);
                const QPoint at = focused->mapTo(&window, QPoint(0, 0));
                seen << QStringLiteral("%1 \"%2\" (%3, %4)")
                            .arg(QLatin1String(focused->metaObject()->className()),
                                 accessible ? accessible->text(QAccessible::Name) : QString())
                            .arg(at.x())
                            .arg(at.y());
            }
        };
        QList<QWidget*> forward;
        QStringList forwardSeen;
        walk(false, forward, forwardSeen);
        const QString told = forwardSeen.join(u'\n');
        QVERIFY2(forward.size() > 3 && forward.last() == before && forward.at(forward.size() - 2) == after,
                 qPrintable(told));
        const QList<QWidget*> inChat = forward.mid(0, forward.size() - 2);
        QList<QScrollArea*> wideBlocks;
        int copyButtons = 0;
        for (int i = 0; i < inChat.size(); ++i) {
            QWidget* stop = inChat.at(i);
            QVERIFY2(view->isAncestorOf(stop), qPrintable(told));
            QVERIFY2(!forwardSeen.at(i).contains(QLatin1String("\"\"")), qPrintable(told));
            if (stop->accessibleName() == QLatin1String("Copy code")) {
                ++copyButtons;
            } else if (auto* block = qobject_cast<CodeBlockWidget*>(stop->parentWidget())) {
                QVERIFY2(block->code().contains(wide), qPrintable(told));
                wideBlocks << qobject_cast<QScrollArea*>(stop);
            }
            if (i > 0) {
                const QPoint previous = inChat.at(i - 1)->mapTo(view, QPoint(0, 0));
                const QPoint here = stop->mapTo(view, QPoint(0, 0));
                QVERIFY2(previous.y() < here.y() || (previous.y() == here.y() && previous.x() < here.x()),
                         qPrintable(told));
            }
        }
        QVERIFY2(inChat.first() == view->transcript(), qPrintable(told));
        QVERIFY2(inChat.contains(view->composer()->field()), qPrintable(told));
        QCOMPARE(wideBlocks.size(), 2);
        // Every block's copy button, wide or not.
        QCOMPARE(copyButtons, 4);
        // The arrow keys scroll a wide block sideways.
        QScrollArea* scroller = wideBlocks.first();
        QVERIFY(scroller);
        scroller->setFocus(Qt::TabFocusReason);
        QTest::keyClick(scroller, Qt::Key_Right);
        QVERIFY(scroller->horizontalScrollBar()->value() > 0);
        if (road == QLatin1String("note"))
            QVERIFY2(told.contains(QLatin1String("\"Remove Plan\"")), qPrintable(told));

        QList<QWidget*> backward;
        QStringList backwardSeen;
        walk(true, backward, backwardSeen);
        QList<QWidget*> reversed = forward.mid(0, forward.size() - 1);
        std::reverse(reversed.begin(), reversed.end());
        reversed << before;
        QVERIFY2(backward == reversed,
                 qPrintable(told + QStringLiteral("\n--- back:\n") + backwardSeen.join(u'\n')));
    }

    // A photo is encoded on a worker before the message goes to the chat engine; meanwhile the question and
    // its photo stay in the box, a second Return sends nothing, what is typed goes after the question, and a
    // view closed meanwhile still hands the question over.
    void aPhotoIsEncodedOnAWorkerAndKeepsItsPlace_data()
    {
        QTest::addColumn<bool>("closeView");
        QTest::addColumn<bool>("withNote");
        QTest::newRow("view open") << false << false;
        QTest::newRow("view closed") << true << false;
        QTest::newRow("view closed, with a note as context") << true << true;
    }
    void aPhotoIsEncodedOnAWorkerAndKeepsItsPlace()
    {
        QFETCH(bool, closeView);
        QFETCH(bool, withNote);
        ViewWorld world(QStringLiteral("views-photo-order"));
        const std::optional<NoteContextItem> initialNote =
            withNote ? std::optional(note(QStringLiteral("n1"), QStringLiteral("Plan"), false, 0))
                     : std::nullopt;
        auto* view = new ChatView(world.chat, world.context, ChatView::Placement::MainWindow, initialNote);
        view->show();
        QImage photo(64, 48, QImage::Format_RGB32);
        photo.fill(Qt::red);
        const QString path = world.env.root + QStringLiteral("/photo.png");
        QVERIFY(photo.save(path));
        view->viewModel()->attachImageFromFile(path);
        QTRY_VERIFY(!view->viewModel()->isProcessingImage());
        QTest::keyClicks(view->composer()->field(), QStringLiteral("first"));
        QTest::keyClick(view->composer()->field(), Qt::Key_Return);
        QTest::keyClicks(view->composer()->field(), QStringLiteral("second"));
        QTest::keyClick(view->composer()->field(), Qt::Key_Return);
        QCOMPARE(world.sender.requests.size(), 0);
        QCOMPARE(view->composer()->text(), QStringLiteral("firstsecond"));
        QCOMPARE(view->viewModel()->attachedImages().size(), 1);
        if (closeView) {
            delete view;
            view = nullptr;
            QCOMPARE(world.sender.requests.size(), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(world.sender.requests.size(), 1, 30000);
        const ChatSendRequest first = world.sender.requests.at(0);
        QCOMPARE(first.content, QStringLiteral("first"));
        QVERIFY(first.imageData);
        const QImage sent = QImage::fromData(*first.imageData, "PNG");
        QCOMPARE(sent.size(), QSize(64, 48));
        QCOMPARE(sent.pixelColor(10, 10), QColor(Qt::red));
        if (view) {
            // The chat took the question: it and its photo leave the box, what followed stays.
            QCOMPARE(view->composer()->text(), QStringLiteral("second"));
            QVERIFY(view->viewModel()->attachedImages().isEmpty());
            QCOMPARE(world.sender.requests.size(), 1);
        }
        if (withNote) {
            // Sent with notes, the message is put in the chat as it is handed over, a closing view or not.
            QVERIFY(world.sender.requests.at(0).context);
            QStringList kept;
            for (const Message& message : world.chat->messages())
                kept.append(message.content);
            QCOMPARE(kept, QStringList({QStringLiteral("first")}));
        }
        delete view;
    }

    // What the chat engine did not take (a busy chat, a turn that could not begin) stays in the composer that
    // sent it, ready to be sent again; a message kept in the chat above a notice or answered leaves it empty.
    void aSendNotTakenLeavesTheTextInTheComposer_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("withNote");
        QTest::addColumn<bool>("textStays");
        QTest::newRow("refused, busy chat") << int(ChatSendOutcome::Refused) << false << true;
        QTest::newRow("refused, with a note as context") << int(ChatSendOutcome::Refused) << true << true;
        QTest::newRow("never started") << int(ChatSendOutcome::NotStarted) << false << true;
        QTest::newRow("model not installed") << int(ChatSendOutcome::ModelNotInstalled) << false << true;
        QTest::newRow("model not installed, with a note as context")
            << int(ChatSendOutcome::ModelNotInstalled) << true << true;
        QTest::newRow("answered by a notice") << int(ChatSendOutcome::Notice) << false << false;
        QTest::newRow("started") << int(ChatSendOutcome::Started) << false << false;
        QTest::newRow("started, with a note as context") << int(ChatSendOutcome::Started) << true << false;
    }
    void aSendNotTakenLeavesTheTextInTheComposer()
    {
        QFETCH(int, outcome);
        QFETCH(bool, withNote);
        QFETCH(bool, textStays);
        ViewWorld world(QStringLiteral("views-refused"));
        world.sender.outcome = ChatSendOutcome(outcome);
        const std::optional<NoteContextItem> initialNote =
            withNote ? std::optional(note(QStringLiteral("n1"), QStringLiteral("Plan"), false, 0))
                     : std::nullopt;
        ChatView view(world.chat, world.context, ChatView::Placement::MainWindow, initialNote);
        view.show();
        QImage photo(4, 4, QImage::Format_RGB32);
        photo.fill(Qt::red);
        const QString path = world.env.root + QStringLiteral("/photo.png");
        QVERIFY(photo.save(path));
        view.viewModel()->attachImageFromFile(path);
        QTRY_VERIFY(!view.viewModel()->isProcessingImage());
        QTest::keyClicks(view.composer()->field(), QStringLiteral("second"));
        QTest::keyClick(view.composer()->field(), Qt::Key_Return);
        // The photo is encoded on a worker first.
        QTRY_COMPARE_WITH_TIMEOUT(world.sender.requests.size(), 1, 30000);
        world.env.settle();
        QCOMPARE(world.sender.requests.size(), 1);
        QCOMPARE(world.sender.requests.first().content, QStringLiteral("second"));
        QVERIFY(world.sender.requests.first().imageData.has_value());
        const QString left = textStays ? QStringLiteral("second") : QString();
        QCOMPARE(view.composer()->text(), left);
        QCOMPARE(view.viewModel()->newMessage(), left);
        // The photo comes back with the text, in the composer too.
        const qsizetype photosLeft = textStays ? 1 : 0;
        QCOMPARE(view.viewModel()->attachedImages().size(), photosLeft);
        qsizetype thumbnails = 0;
        for (const QLabel* label : view.composer()->findChildren<QLabel*>())
            thumbnails +=
                label->accessibleName() == QLatin1String("Attached image") && label->isVisibleTo(&view);
        QCOMPARE(thumbnails, photosLeft);
        // The send button is greyed while the chat's model is known not to be installed (Return still tries).
        QCOMPARE(view.composer()->sendButton()->isEnabled(),
                 textStays && outcome != int(ChatSendOutcome::ModelNotInstalled));
        // A model found missing by the send is said again, with the ways to another one; the composer's sends
        // are all refused so.
        QVERIFY(world.sender.requests.first().refuseWhenModelMissing);
        QCOMPARE(view.modelNotice()->isVisibleTo(&view), outcome == int(ChatSendOutcome::ModelNotInstalled));
        // What was given back is not also in the chat.
        if (textStays)
            QVERIFY(world.chat->messages().isEmpty());
        // A message given back is sent again from there, once the chat takes it.
        world.sender.outcome = ChatSendOutcome::Started;
        QTest::keyClick(view.composer()->field(), Qt::Key_Return);
        if (textStays) {
            // The photo came back with the text, so it is encoded again first.
            QTRY_COMPARE_WITH_TIMEOUT(world.sender.requests.size(), 2, 30000);
            world.env.settle();
            QCOMPARE(world.sender.requests.size(), 2);
            QCOMPARE(world.sender.requests.last().content, QStringLiteral("second"));
        }
        QCOMPARE(view.composer()->text(), QString());
    }

    // While the chat engine takes its time with a send (a slow model server checked), the question stays
    // in the box, a second Return sends nothing, typing goes on after it, and a wait of more than a moment
    // is shown. It leaves the box only when the chat holds it; a missing model leaves it there.
    void aQuestionStaysInTheBoxUntilTheChatHoldsIt_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("left");
        QTest::newRow("the model is missing") << int(ChatSendOutcome::ModelNotInstalled) << "Hi more";
        QTest::newRow("the chat holds it") << int(ChatSendOutcome::Started) << " more";
    }
    void aQuestionStaysInTheBoxUntilTheChatHoldsIt()
    {
        QFETCH(int, outcome);
        QFETCH(QString, left);
        ViewWorld world(QStringLiteral("views-held"));
        world.sender.holds = true;
        ChatView view(world.chat, world.context);
        view.show();
        ChatInputView* composer = view.composer();
        QWidget* indicator = composer->findChild<QWidget*>(QStringLiteral("sendingIndicator"));
        QVERIFY(indicator);
        QTest::keyClicks(composer->field(), QStringLiteral("Hi"));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        QCOMPARE(world.sender.requests.size(), 1);
        QCOMPARE(composer->text(), QStringLiteral("Hi"));
        QVERIFY(view.viewModel()->isSending());
        QVERIFY(!composer->sendButton()->isEnabled());
        QVERIFY(!indicator->isVisibleTo(&view));
        world.env.advance(0.3);
        QVERIFY(indicator->isVisibleTo(&view));
        QTest::keyClicks(composer->field(), QStringLiteral(" more"));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        QCOMPARE(world.sender.requests.size(), 1);
        world.sender.release(ChatSendOutcome(outcome));
        QCOMPARE(composer->text(), left);
        QCOMPARE(view.viewModel()->newMessage(), left);
        QVERIFY(!view.viewModel()->isSending());
        QVERIFY(!indicator->isVisibleTo(&view));
        QCOMPARE(composer->sendButton()->isEnabled(), outcome != int(ChatSendOutcome::ModelNotInstalled));
        QCOMPARE(view.modelNotice()->isVisibleTo(&view), outcome == int(ChatSendOutcome::ModelNotInstalled));
    }

    // Each way a send can end shows on screen where the person looks: sent (the box empties, nothing said),
    // waiting while the model is checked (said after a moment, the send greyed), or not sent with the reason
    // in the warning colour above the box, the question kept in it.
    void aSendShowsWhatBecameOfIt_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("sendUsable");
        QTest::newRow("sent") << "started"
                              << ""
                              << "" << false;
        QTest::newRow("the check runs") << "held"
                                        << "Hi"
                                        << "Checking the model..." << false;
        QTest::newRow("the model is not installed")
            << "missing"
            << "Hi"
            << "Not sent: llama3 is not installed: choose another model in the model menu, or download it "
               "in Settings"
            << false;
        QTest::newRow("the chat is busy") << "busy"
                                          << "Hi"
                                          << "Not sent: this chat is still answering another message. Send "
                                             "it again when that answer is done."
                                          << true;
        QTest::newRow("not started") << "not started"
                                     << "Hi"
                                     << "Not sent: the answer could not be started. Send it again." << true;
    }
    void aSendShowsWhatBecameOfIt()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, box);
        QFETCH(QString, said);
        QFETCH(bool, sendUsable);
        ViewWorld world(QStringLiteral("views-send-outcomes"));
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.sender.holds = true;
        ChatView view(world.chat, world.context);
        view.resize(600, 500);
        view.show();
        world.env.settle();
        ChatInputView* composer = view.composer();
        QWidget* indicator = composer->findChild<QWidget*>(QStringLiteral("sendingIndicator"));
        QVERIFY(indicator);
        const QString colourBefore = composer->modelButton()->styleSheet();
        QTest::keyClicks(composer->field(), QStringLiteral("Hi"));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        QCOMPARE(world.sender.requests.size(), 1);
        if (outcome != QLatin1String("held"))
            world.sender.release(outcome == QLatin1String("started")   ? ChatSendOutcome::Started
                                 : outcome == QLatin1String("missing") ? ChatSendOutcome::ModelNotInstalled
                                 : outcome == QLatin1String("busy")    ? ChatSendOutcome::Refused
                                                                       : ChatSendOutcome::NotStarted);
        world.env.advance(0.3);
        QCOMPARE(composer->text(), box);
        QStringList shown;
        if (indicator->isVisibleTo(&view))
            shown << composer->sendButton()->accessibleDescription();
        for (const QLabel* line : {view.modelNotice(), view.sendNotice()})
            if (line->isVisibleTo(&view))
                shown << line->text().simplified();
        QCOMPARE(shown.join(u'|'), said);
        QCOMPARE(composer->sendButton()->isEnabled(), sendUsable);
        // A refusal is in the warning colour, and the chat's missing model is drawn so too.
        for (const QLabel* line : {view.modelNotice(), view.sendNotice()})
            if (line->isVisibleTo(&view))
                QCOMPARE(line->palette().color(QPalette::WindowText), Theme::named(Theme::Named::Red));
        const bool missing = outcome == QLatin1String("missing");
        QCOMPARE(composer->modelButton()->accessibleName(),
                 missing ? QStringLiteral("Model: llama3, not installed") : QStringLiteral("Model: llama3"));
        QCOMPARE(composer->modelButton()->styleSheet() != colourBefore, missing);

        // A second Return is seen too: the line is marked again, and nothing else is sent.
        if (missing) {
            world.env.advance(2);
            QVERIFY(view.modelNotice()->palette().color(QPalette::Base) !=
                    Theme::withAlpha(Theme::named(Theme::Named::Red), 0.12));
            world.sender.holds = false;
            world.sender.outcome = ChatSendOutcome::ModelNotInstalled;
            QTest::keyClick(composer->field(), Qt::Key_Return);
            QCOMPARE(view.modelNotice()->palette().color(QPalette::Base),
                     Theme::withAlpha(Theme::named(Theme::Named::Red), 0.12));
            QCOMPARE(composer->text(), QStringLiteral("Hi"));
        }
    }

    // The words waiting while the model is checked are what is sent: they are greyed and kept as they are,
    // and whatever is typed, pasted or deleted meanwhile goes after them. Once the chat holds them, only what
    // was typed after them stays.
    void theWaitingWordsAreWhatIsSent()
    {
        ViewWorld world(QStringLiteral("views-waiting-words"));
        world.sender.holds = true;
        ChatView view(world.chat, world.context);
        view.show();
        MultilineTextField* field = view.composer()->field();
        QTest::keyClicks(field, QStringLiteral("Hi there"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->lockedLength(), 8);
        // A correction at the front goes after the words instead; deleting at the front deletes nothing.
        QTest::keyClick(field, Qt::Key_Home);
        QTest::keyClicks(field, QStringLiteral("X"));
        QCOMPARE(field->toPlainText(), QStringLiteral("Hi thereX"));
        QTest::keyClick(field, Qt::Key_Home);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(field->toPlainText(), QStringLiteral("Hi there"));
        QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(field->toPlainText(), QStringLiteral("Hi there"));
        // A selection of everything loses only its free part.
        QTest::keyClicks(field, QStringLiteral(" again"));
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QCOMPARE(field->toPlainText(), QStringLiteral("Hi there"));
        QTest::keyClick(field, Qt::Key_Home);
        QApplication::clipboard()->setText(QStringLiteral(" pasted"));
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(field->toPlainText(), QStringLiteral("Hi there pasted"));
        QCOMPARE(world.sender.requests.size(), 1);
        world.sender.release(ChatSendOutcome::Started);
        QCOMPARE(world.sender.requests.first().content, QStringLiteral("Hi there"));
        QCOMPARE(field->toPlainText(), QStringLiteral(" pasted"));
        QCOMPARE(field->lockedLength(), 0);
        // Free again: the whole box can be changed.
        QTest::keyClick(field, Qt::Key_Home);
        QTest::keyClick(field, Qt::Key_Delete);
        QCOMPARE(field->toPlainText(), QStringLiteral("pasted"));
    }

    // The wait is said only while the model is checked: not once the check is past (a send with a note as
    // context is in the chat at once, and its answer starts a moment later), and while a photo is written,
    // as that. The composer keeps its height meanwhile.
    void theWaitIsSaidOnlyWhileTheModelIsChecked_data()
    {
        QTest::addColumn<bool>("withNote");
        QTest::addColumn<bool>("checkedAtOnce");
        QTest::addColumn<QString>("said");
        QTest::newRow("checked at once") << false << true << "";
        QTest::newRow("checked at once, a note as context") << true << true << "";
        QTest::newRow("a slow check") << false << false << "Checking the model...";
        QTest::newRow("a slow check, a note as context") << true << false << "Checking the model...";
    }
    void theWaitIsSaidOnlyWhileTheModelIsChecked()
    {
        QFETCH(bool, withNote);
        QFETCH(bool, checkedAtOnce);
        QFETCH(QString, said);
        ViewWorld world(QStringLiteral("views-wait-said"));
        world.sender.holds = true;
        if (checkedAtOnce)
            world.sender.onSend = [](const ChatSendRequest& request) {
                if (request.onModelChecked)
                    request.onModelChecked();
            };
        const std::optional<NoteContextItem> initialNote =
            withNote ? std::optional(note(QStringLiteral("n1"), QStringLiteral("Plan"), false, 0))
                     : std::nullopt;
        ChatView view(world.chat, world.context, ChatView::Placement::MainWindow, initialNote);
        view.resize(600, 500);
        view.show();
        world.env.settle();
        ChatInputView* composer = view.composer();
        QWidget* indicator = composer->findChild<QWidget*>(QStringLiteral("sendingIndicator"));
        QVERIFY(indicator);
        QTest::keyClicks(composer->field(), QStringLiteral("Hi"));
        const int height = composer->height();
        QTest::keyClick(composer->field(), Qt::Key_Return);
        for (int i = 0; i < 5; ++i)
            world.env.advance(0.1);
        QCOMPARE(indicator->isVisibleTo(&view) ? composer->sendButton()->accessibleDescription() : QString(),
                 said);
        QCOMPARE(composer->height(), height);
        world.sender.release(ChatSendOutcome::Started);
        QVERIFY(!indicator->isVisibleTo(&view));
    }

    // Random walks of typing, sending, answers and closing views: no question is lost, sent twice or left
    // both in the box and in the chat.
    void randomSendsKeepEveryQuestion()
    {
        static const QStringList kinds{"type", "return", "started", "missing", "busy", "close", "open"};
        TALVO_CHECK_PROPERTY("sends of a chat's view", 60, [] {
            // Every step as likely as any other, at every size of the walk.
            const auto steps = *rc::gen::container<std::vector<int>>(
                rc::gen::resize(100, rc::gen::inRange<int>(0, int(kinds.size()))));
            QStringList sequence;
            for (const int step : steps)
                sequence << kinds.at(step);
            const QString problem = runSendSequence(sequence);
            RC_LOG() << sequence.join(u' ').toStdString() << '\n';
            RC_ASSERT(problem.toStdString() == std::string());
        });
    }

    // Walks kept as they are: a question answered after its view closed, and after another view opened.
    void sendSequencesFound_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::newRow("refused after its view closed, shrunk") << "type return close missing";
        QTest::newRow("refused after its view closed")
            << "type return close missing open type return started";
        QTest::newRow("taken after its view closed and another opened")
            << "type return close open type return started missing";
        QTest::newRow("typing on while the question waits") << "type return type return busy return started";
    }
    void sendSequencesFound()
    {
        QFETCH(QString, sequence);
        QCOMPARE(runSendSequence(sequence.split(u' ')), QString());
    }

    // A send refused while its photo was encoded is never dropped: it stays in the box before what was typed
    // meanwhile, a second Return meanwhile sends nothing twice, and a view closed meanwhile leaves it in the
    // chat, said to be unsent.
    void aRefusedPhotoSendIsNeverDropped_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("composer");
        QTest::addColumn<QStringList>("chat");
        QTest::newRow("typed meanwhile") << "typed"
                                         << "onenext" << QStringList{};
        QTest::newRow("Return again meanwhile") << "queued"
                                                << "onetwo" << QStringList{};
        QTest::newRow("the view closed meanwhile")
            << "closed" << QString()
            << QStringList{
                   "user:one",
                   "system:⚠️ The message above was not sent: this chat was still answering another "
                   "one. Send it again when that answer is done."};
    }

    void aRefusedPhotoSendIsNeverDropped()
    {
        QFETCH(QString, road);
        QFETCH(QString, composer);
        QFETCH(QStringList, chat);
        ViewWorld world(QStringLiteral("views-refused-photo"));
        world.sender.outcome = ChatSendOutcome::Refused;
        auto view = std::make_unique<ChatView>(world.chat, world.context);
        view->show();
        QImage photo(400, 300, QImage::Format_RGB32);
        photo.fill(Qt::red);
        const QString path = world.env.root + QStringLiteral("/photo.png");
        QVERIFY(photo.save(path));
        view->viewModel()->attachImageFromFile(path);
        QTRY_VERIFY(!view->viewModel()->isProcessingImage());
        MultilineTextField* field = view->composer()->field();
        QTest::keyClicks(field, QStringLiteral("one"));
        QTest::keyClick(field, Qt::Key_Return);
        // The photo is encoded on a worker; what follows happens before its end is heard.
        if (road == QLatin1String("typed"))
            QTest::keyClicks(field, QStringLiteral("next"));
        if (road == QLatin1String("queued")) {
            QTest::keyClicks(field, QStringLiteral("two"));
            QTest::keyClick(field, Qt::Key_Return);
        }
        if (road == QLatin1String("closed")) {
            view.reset();
            world.env.settle();
            QStringList contents;
            for (const Message& message : world.chat->messages())
                contents.append(message.role + u':' + message.content);
            QCOMPARE(contents, chat);
            QVERIFY(world.chat->messages().first().imageData.has_value());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(world.sender.requests.size(), 1, 30000);
        world.env.settle();
        QCOMPARE(world.sender.requests.size(), 1);
        QCOMPARE(view->viewModel()->newMessage(), composer);
        QCOMPARE(view->composer()->text(), composer);
        QCOMPARE(view->viewModel()->attachedImages().size(), 1);
        QVERIFY(world.chat->messages().isEmpty());
    }

    // A photo chosen from a file is decoded on a worker: the choice returns at once, the composer shows the
    // photo being prepared, and photos chosen one after another are attached in that order.
    void photosAreDecodedOffTheScreensThread()
    {
        ViewWorld world(QStringLiteral("views-decode"));
        ChatView view(world.chat, world.context);
        view.show();
        QStringList paths;
        for (const QColor colour : {QColor(Qt::red), QColor(Qt::blue)}) {
            QImage photo(1600, 1200, QImage::Format_RGB32);
            photo.fill(colour);
            paths.append(world.env.root + u'/' + colour.name().mid(1) + QStringLiteral(".png"));
            QVERIFY(photo.save(paths.last()));
        }
        for (const QString& path : std::as_const(paths))
            view.viewModel()->attachImageFromFile(path);
        QVERIFY(view.viewModel()->isProcessingImage());
        QVERIFY(view.viewModel()->attachedImages().isEmpty());
        QTRY_VERIFY(!view.viewModel()->isProcessingImage());
        const QList<QImage> attached = view.viewModel()->attachedImages();
        QCOMPARE(attached.size(), 2);
        QCOMPARE(attached.at(0).pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(attached.at(1).pixelColor(0, 0), QColor(Qt::blue));
    }

    void composerTakesTheKeyboardUnlessTextIsTypedBesideIt()
    {
        ViewWorld world(QStringLiteral("views-focus"));
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* note = new QTextEdit(&window);
        auto* composer = new ChatInputView(world.context, true, &window);
        layout->addWidget(note);
        layout->addWidget(composer);
        composer->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        note->setFocus();
        QCOMPARE(window.focusWidget(), note);

        // The chat panel opens while the person types the note: the keys stay in the note.
        composer->show();
        QCOMPARE(window.focusWidget(), note);

        // Nothing typed elsewhere: the composer takes the keyboard as it appears.
        composer->hide();
        note->hide();
        composer->show();
        QCOMPARE(window.focusWidget(), composer->field());
    }

    // The field's prompt and the model indicator say what will answer; a composer of a chat that is not a
    // hybrid one explains that local models are off instead of offering a list without them.
    void composerNamesItsModelOrExplainsLocalModelsAreOff_data()
    {
        QTest::addColumn<bool>("hybrid");
        QTest::addColumn<bool>("localEnabled");
        QTest::addColumn<bool>("usingLocal");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("explained");
        QTest::newRow("cloud") << true << false << false << QString() << "Message cloud AI..."
                               << "Cloud"
                               << "blue" << false;
        QTest::newRow("local, no model chosen")
            << true << true << true << QString() << "Message local model..."
            << "Model"
            << "faint" << false;
        QTest::newRow("local model") << true << true << true << "llama3.2:latest"
                                     << "Message llama3.2..."
                                     << "llama3.2"
                                     << "green" << false;
        QTest::newRow("not hybrid, local models off")
            << false << false << false << QString() << "Message cloud AI..."
            << "Model"
            << "faint" << true;
        QTest::newRow("not hybrid, local models on")
            << false << true << false << QString() << "Message cloud AI..."
            << "Model"
            << "faint" << false;
    }

    void composerNamesItsModelOrExplainsLocalModelsAreOff()
    {
        QFETCH(bool, hybrid);
        QFETCH(bool, localEnabled);
        QFETCH(bool, usingLocal);
        QFETCH(QString, model);
        QFETCH(QString, placeholder);
        QFETCH(QString, label);
        QFETCH(QString, colour);
        QFETCH(bool, explained);
        ViewWorld world(QStringLiteral("views-model-indicator"));
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, localEnabled);
        world.models.models = {QStringLiteral("NAME"), QStringLiteral("llama3.2:latest")};
        ChatInputView composer(world.context, hybrid);
        composer.resize(400, 120);
        composer.show();
        composer.setUsingLocalLLM(usingLocal);
        composer.setSelectedModel(model.isEmpty() ? std::nullopt : std::optional(model));
        QCOMPARE(composer.placeholderText(), placeholder);
        QCOMPARE(composer.field()->placeholderText(), placeholder);
        QCOMPARE(composer.modelButton()->text(), label);
        // The indicator's text is drawn green for a local model, blue for the cloud, and otherwise in the
        // text colour at 0.6: never darker than that over the composer, yet drawn.
        QToolButton* indicator = composer.modelButton();
        const QColor green = Theme::named(Theme::Named::Green, composer.palette());
        const QColor blue = Theme::named(Theme::Named::Blue, composer.palette());
        QCOMPARE(DrawnColour::hasHueOf(indicator, green), colour == QLatin1String("green"));
        QCOMPARE(DrawnColour::hasHueOf(indicator, blue), colour == QLatin1String("blue"));
        if (colour == QLatin1String("faint")) {
            const QImage image =
                composer.grab(QRect(indicator->mapTo(&composer, QPoint(0, 0)), indicator->size())).toImage();
            const QColor background = image.pixelColor(1, 1);
            const QColor text = Theme::primaryText(composer.palette());
            int darkest = 255;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    darkest = std::min(darkest, image.pixelColor(x, y).lightness());
            const int faint = int(0.6 * text.lightness() + 0.4 * background.lightness());
            QVERIFY2(
                darkest >= faint - 30 && darkest <= background.lightness() - 30,
                qPrintable(QStringLiteral("%1 %2 %3").arg(darkest).arg(faint).arg(background.lightness())));
        }

        composer.toggleModelSelector();
        QMessageBox* box = composer.findChild<QMessageBox*>();
        QCOMPARE(box != nullptr, explained);
        QCOMPARE(composer.modelPicker() && composer.modelPicker()->isVisible(), !explained);
        if (box) {
            QCOMPARE(box->text(), QStringLiteral("Local LLM Not Enabled"));
            QCOMPARE(box->informativeText(),
                     QStringLiteral("Please enable Local LLM in Settings to use this feature."));
            box->close();
        }
    }

    // Kept versions' long names are read whole in the note picker, the time that tells them apart included:
    // they wrap, and nothing scrolls sideways.
    void theNotePickerShowsLongNamesWhole()
    {
        ViewWorld world(QStringLiteral("views-mention-long"));
        world.notes.items = {
            note(QStringLiteral("n1"), QStringLiteral("Design review (edited in Talvo) 2026-12-17 09:58"),
                 true, 1),
            note(QStringLiteral("n2"), QStringLiteral("Shopping list (edited in Talvo) 2026-12-17 09:53"),
                 false, 2)};
        ChatInputView composer(world.context, true);
        composer.resize(400, 100);
        composer.show();
        composer.toggleMentionSelector();
        NoteMentionPicker* picker = composer.mentionPicker();
        QVERIFY(picker && picker->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        QListWidget* list = picker->list();
        QCoreApplication::processEvents();
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        const QFontMetrics metrics(list->font());
        for (int row = 0; row < list->count(); ++row) {
            const QRect place = list->visualRect(list->model()->index(row, 0));
            QVERIFY2(place.right() <= list->viewport()->width(), qPrintable(list->item(row)->text()));
            // Taller than one line: the name goes on under itself.
            QVERIFY(place.height() > metrics.height() + 4);
            QVERIFY(list->item(row)->toolTip().contains(QStringLiteral("(edited in Talvo) 2026-12-17")));
        }
    }

    void mentionPickerFiltersAndAttachesContext()
    {
        ViewWorld world(QStringLiteral("views-mention"));
        world.notes.items = {note(QStringLiteral("n1"), QStringLiteral("Groceries"), false, 3),
                             note(QStringLiteral("m1"), QStringLiteral("Team sync"), true, 1),
                             note(QStringLiteral("n2"), QStringLiteral("Trip plan"), false, 2)};
        ChatInputView composer(world.context, true);
        composer.toggleMentionSelector();
        NoteMentionPicker* picker = composer.mentionPicker();
        QVERIFY(picker && picker->isVisible());
        QCOMPARE(picker->list()->count(), 3);
        QCOMPARE(picker->filteredNotes().first().id, QStringLiteral("m1")); // newest first
        picker->setSearchQuery(QStringLiteral("t"));
        QCOMPARE(picker->filteredNotes().size(), 2);
        // Titles are searched, not what the notes say.
        picker->setSearchQuery(QStringLiteral("body"));
        QVERIFY(picker->filteredNotes().isEmpty());
        QCOMPARE(picker->list()->count(), 0);
        picker->setSearchQuery(QStringLiteral("team"));
        QCOMPARE(picker->list()->count(), 1);
        // A second tap on a row takes its note off again; the list stays open for more.
        Q_EMIT picker->list()->itemClicked(picker->list()->item(0));
        QCOMPARE(composer.selectedNotes().size(), 1);
        Q_EMIT picker->list()->itemClicked(picker->list()->item(0));
        QVERIFY(composer.selectedNotes().isEmpty());
        QVERIFY(picker->isVisible());
        QCOMPARE(picker->list()->item(0)->checkState(), Qt::Unchecked);
        Q_EMIT picker->list()->itemClicked(picker->list()->item(0));
        QCOMPARE(composer.selectedNotes().size(), 1);
        QCOMPARE(picker->list()->item(0)->checkState(), Qt::Checked);

        QSignalSpy withContext(&composer, &ChatInputView::sendWithContextRequested);
        composer.setText(QStringLiteral("What was decided?"));
        composer.sendCurrentMessage();
        QCOMPARE(withContext.size(), 1);
        QCOMPARE(withContext[0][0].toString(), QStringLiteral("What was decided?"));
        const auto contexts = withContext[0][1].value<QList<QVariantMap>>();
        QCOMPARE(contexts.size(), 1);
        QCOMPARE(contexts[0].value("type").toString(), QStringLiteral("meeting"));
        QCOMPARE(contexts[0].value("attendees").toStringList(), QStringList({"Ana", "Ben"}));
        QCOMPARE(contexts[0].size(), 7);
        // The notes stay attached; the chip's remove button detaches one.
        QCOMPARE(composer.selectedNotes().size(), 1);
        composer.removeNote(QStringLiteral("m1"));
        QVERIFY(composer.selectedNotes().isEmpty());
    }

    // A person scrolled down the list ticks one note after another: the list stays where it was, with the
    // rows it had made as it was scrolled (a page at a time).
    void tappingNotesKeepsTheListsPlace_data()
    {
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("first");
        QTest::newRow("the 30th of 40") << 40 << 29;
        QTest::newRow("the 130th of 150, on the second page") << 150 << 129;
    }
    void tappingNotesKeepsTheListsPlace()
    {
        QFETCH(int, notes);
        QFETCH(int, first);
        ViewWorld world(QStringLiteral("views-mention-place"));
        for (int i = 0; i < notes; ++i)
            world.notes.items.append(
                note(QStringLiteral("n%1").arg(i), QStringLiteral("Note %1").arg(i), false, i));
        ChatInputView composer(world.context, true);
        composer.toggleMentionSelector();
        NoteMentionPicker* picker = composer.mentionPicker();
        QVERIFY(picker && picker->isVisible());
        QListWidget* list = picker->list();
        // Scrolled to the end until every note has its row, then back to the one looked for.
        QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
        for (int page = 0; page < 3 && list->count() < notes; ++page) {
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            list->doItemsLayout();
        }
        QCOMPARE(list->count(), notes);
        list->scrollToItem(list->item(first), QAbstractItemView::PositionAtTop);
        // The note at the top of the list as the person sees it, once the list has laid out what it holds.
        const auto topNote = [list] {
            list->doItemsLayout();
            const QListWidgetItem* top = list->itemAt(QPoint(4, 4));
            return top ? top->data(Qt::UserRole).toString() : QString();
        };
        const QString top = QStringLiteral("n%1").arg(first);
        QCOMPARE(topNote(), top);
        for (int tap = 0; tap < 3; ++tap) {
            QListWidgetItem* item = list->item(first + tap);
            QVERIFY(item);
            QCOMPARE(item->data(Qt::UserRole).toString(), QStringLiteral("n%1").arg(first + tap));
            Q_EMIT list->itemClicked(item);
            QCOMPARE(composer.selectedNotes().size(), tap + 1);
            QCOMPARE(list->count(), notes);
            QCOMPARE(topNote(), top);
            QCOMPARE(list->item(first + tap)->checkState(), Qt::Checked);
        }
        // A chip taken off while the list is open takes its mark off, and the list stays where it was.
        composer.removeNote(QStringLiteral("n%1").arg(first + 1));
        QCOMPARE(topNote(), top);
        QCOMPARE(list->item(first + 1)->checkState(), Qt::Unchecked);
        QCOMPARE(list->item(first)->checkState(), Qt::Checked);
    }

    // The note list opens inside the screen wherever the composer stands: above it, below it when the screen
    // has no room above, and pushed in from an edge the composer is close to. Its search field, its rows and
    // "Done" can all be reached there.
    void theNotePickerOpensInsideTheScreen_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("below");
        QTest::newRow("at the top of the screen") << "top" << true;
        QTest::newRow("at the bottom right") << "bottom right" << false;
        QTest::newRow("in the middle") << "middle" << false;
    }
    void theNotePickerOpensInsideTheScreen()
    {
        QFETCH(QString, place);
        QFETCH(bool, below);
        ViewWorld world(QStringLiteral("views-mention-screen"));
        for (int i = 0; i < 40; ++i)
            world.notes.items.append(
                note(QStringLiteral("n%1").arg(i), QStringLiteral("Note %1").arg(i), false, i));
        QWidget window(nullptr, Qt::FramelessWindowHint);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* composer = new ChatInputView(world.context, true, &window);
        layout->addWidget(composer);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        window.resize(200, composer->sizeHint().height());
        if (place == u"top")
            window.move(screen.topLeft());
        else if (place == u"bottom right")
            window.move(screen.right() + 1 - window.width(), screen.bottom() + 1 - window.height());
        else
            window.move(screen.center());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect composerAt(composer->mapToGlobal(QPoint(0, 0)), composer->size());
        composer->toggleMentionSelector();
        NoteMentionPicker* picker = composer->mentionPicker();
        QVERIFY(picker && picker->isVisible());
        const QRect placed = picker->frameGeometry();
        QVERIFY2(screen.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4 on %5,%6 %7x%8")
                                                         .arg(placed.x())
                                                         .arg(placed.y())
                                                         .arg(placed.width())
                                                         .arg(placed.height())
                                                         .arg(screen.x())
                                                         .arg(screen.y())
                                                         .arg(screen.width())
                                                         .arg(screen.height())));
        // Beside the composer, never over its text.
        QCOMPARE(placed.top() >= composerAt.bottom(), below);
        QCOMPARE(placed.bottom() <= composerAt.top(), !below);
        const auto onScreen = [&screen](const QWidget* widget) {
            return screen.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
        };
        QVERIFY(onScreen(picker->searchField()));
        QVERIFY(onScreen(picker->findChild<QPushButton*>()));
        QListWidget* list = picker->list();
        QVERIFY(onScreen(list->viewport()));
        // The last note scrolled into view is ticked with a click where it shows.
        list->scrollToBottom();
        for (int page = 0; page < 3 && list->count() < 40; ++page) {
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            list->doItemsLayout();
        }
        QListWidgetItem* last = list->item(list->count() - 1);
        QCOMPARE(last->data(Qt::UserRole).toString(), QStringLiteral("n39"));
        list->scrollToItem(last);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(last).center());
        QCOMPARE(composer->selectedNotes().size(), 1);
        QCOMPARE(composer->selectedNotes().first().id, QStringLiteral("n39"));
    }

    // "Done" is white on blue across the popup, inside its margins, and closes it.
    void mentionPickersDoneIsWhiteOnBlueAcrossItsWidth()
    {
        ViewWorld world(QStringLiteral("views-mention-done"));
        ChatInputView composer(world.context, true);
        composer.toggleMentionSelector();
        NoteMentionPicker* picker = composer.mentionPicker();
        QVERIFY(picker && picker->isVisible());
        auto* done = picker->findChild<QPushButton*>();
        QVERIFY(done);
        QCOMPARE(done->text(), QStringLiteral("Done"));
        const QRect list = picker->list()->geometry();
        QCOMPARE(list.left(), picker->frameWidth() + 12);
        QCOMPARE(done->geometry().left(), list.left());
        QCOMPARE(done->width(), list.width());
        QCOMPARE(picker->height() - done->geometry().bottom() - 1, list.left());
        const QImage image = done->grab().toImage();
        const QColor blue = Theme::named(Theme::Named::Blue, done->palette());
        QCOMPARE(image.pixelColor(image.width() / 8, image.height() / 2).name(), blue.name());
        bool white = false;
        for (int x = 0; x < image.width() && !white; ++x)
            for (int y = 0; y < image.height() && !white; ++y)
                white = image.pixelColor(x, y) == QColor(Qt::white);
        QVERIFY(white);
        QTest::mouseClick(done, Qt::LeftButton);
        QVERIFY(!picker->isVisible());
    }

    // The note picker from the keyboard alone: arrows into and through the list, Space ticks and attaches
    // (again detaches), Return anywhere is "Done", Escape closes, Tab moves on; whatever was ticked is what
    // the next message takes, and shows ticked when the picker opens again.
    void notePickerWorksFromTheKeyboard_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("attached");
        QTest::newRow("Space, Return") << QStringList{"Down", "Space", "Return"} << QStringList{"n0"};
        QTest::newRow("Space, Escape") << QStringList{"Down", "Space", "Escape"} << QStringList{"n0"};
        QTest::newRow("Space, Tab to Done, Return")
            << QStringList{"Down", "Space", "Tab", "Return"} << QStringList{"n0"};
        QTest::newRow("Space, Tab round, Space on Done")
            << QStringList{"Down", "Space", "Tab", "Tab", "Tab", "Tab", "Space"} << QStringList{"n0"};
        QTest::newRow("two rows") << QStringList{"Down", "Space", "Down", "Space", "Return"}
                                  << QStringList{"n0", "n1"};
        QTest::newRow("Space twice") << QStringList{"Down", "Space", "Space", "Return"} << QStringList{};
        QTest::newRow("Return in the search") << QStringList{"Return"} << QStringList{};
    }

    void notePickerWorksFromTheKeyboard()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, attached);
        ViewWorld world(QStringLiteral("views-mention-keys"));
        for (int i = 0; i < 3; ++i)
            world.notes.items.append(
                note(QStringLiteral("n%1").arg(i), QStringLiteral("Note %1").arg(i), false, i));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* composer = new ChatInputView(world.context, true, &window);
        layout->addWidget(composer);
        window.resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        composer->toggleMentionSelector();
        NoteMentionPicker* picker = composer->mentionPicker();
        QVERIFY(picker && picker->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(picker->searchField()));
        const QMap<QString, Qt::Key> named{{"Down", Qt::Key_Down},
                                           {"Space", Qt::Key_Space},
                                           {"Return", Qt::Key_Return},
                                           {"Escape", Qt::Key_Escape},
                                           {"Tab", Qt::Key_Tab}};
        for (const QString& key : std::as_const(keys)) {
            QWidget* focused = QApplication::focusWidget();
            QVERIFY2(focused && picker->isAncestorOf(focused), qPrintable(key));
            QTest::keyClick(focused, named.value(key));
        }
        QTRY_VERIFY(!picker->isVisible());
        QStringList ids;
        for (const NoteContextItem& item : composer->selectedNotes())
            ids.append(item.id);
        QCOMPARE(ids, attached);
        composer->toggleMentionSelector();
        for (int row = 0; row < picker->list()->count(); ++row) {
            const QListWidgetItem* item = picker->list()->item(row);
            QCOMPARE(item->checkState() == Qt::Checked,
                     attached.contains(item->data(Qt::UserRole).toString()));
        }
    }

    // The model picker from the keyboard: it opens on the model in use, arrows move between the models and
    // Return picks one.
    void modelPickerWorksFromTheKeyboard_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("picked");
        QTest::newRow("Return") << QStringList{"Return"} << "b";
        QTest::newRow("Down, Return") << QStringList{"Down", "Return"} << "c";
        QTest::newRow("Up, Up, Up, Enter") << QStringList{"Up", "Up", "Up", "Enter"} << "a";
        QTest::newRow("Down, Space") << QStringList{"Down", "Space"} << "c";
        QTest::newRow("Escape") << QStringList{"Escape"} << QString();
    }

    void modelPickerWorksFromTheKeyboard()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, picked);
        ViewWorld world(QStringLiteral("views-model-keys"));
        world.models.models = {"NAME", "a", "b", "c"};
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* composer = new ChatInputView(world.context, true, &window);
        composer->setModelLoadLeftToCreator(true);
        composer->setUsingLocalLLM(true);
        composer->setSelectedModel(QStringLiteral("b"));
        layout->addWidget(composer);
        window.resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList chosen;
        connect(composer, &ChatInputView::localModelSelected, composer,
                [&chosen](const std::optional<QString>& name) { chosen.append(name.value_or(QString())); });
        composer->toggleModelSelector();
        ModelPicker* picker = composer->modelPicker();
        QVERIFY(picker && picker->isVisible());
        const QMap<QString, Qt::Key> named{{"Down", Qt::Key_Down},     {"Up", Qt::Key_Up},
                                           {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter},
                                           {"Space", Qt::Key_Space},   {"Escape", Qt::Key_Escape}};
        for (const QString& key : std::as_const(keys)) {
            QWidget* focused = QApplication::focusWidget();
            QVERIFY2(focused && picker->isAncestorOf(focused), qPrintable(key));
            QTest::keyClick(focused, named.value(key));
        }
        QTRY_VERIFY(!picker->isVisible());
        QCOMPARE(chosen, picked.isEmpty() ? QStringList{} : QStringList{picked});
        // The message box's prompt names the model picked.
        const QString prompt =
            QStringLiteral("Message %1...").arg(picked.isEmpty() ? QStringLiteral("b") : picked);
        QCOMPARE(composer->field()->placeholderText(), prompt);
    }

    // A new prompt in the empty message box is drawn at once, while the keyboard is elsewhere (on the model
    // button after a pick): the field repaints a shown prompt only when it shows or hides.
    void aNewPromptIsDrawnAtOnce()
    {
        ViewWorld world(QStringLiteral("views-prompt-drawn"));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* composer = new ChatInputView(world.context, true, &window);
        composer->setUsingLocalLLM(true);
        composer->setSelectedModel(QStringLiteral("llama3.2"));
        layout->addWidget(composer);
        window.resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        composer->modelButton()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(composer->modelButton()->hasFocus());
        world.env.settle();
        PaintCount paints(composer->field()->viewport());
        composer->setSelectedModel(QStringLiteral("qwen2.5:3b"));
        QCOMPARE(composer->field()->placeholderText(), QStringLiteral("Message qwen2.5..."));
        QTRY_VERIFY(paints.count > 0);
    }

    // The composer's model and note buttons open their pickers with Return as with Space, as every focused
    // button of the application does.
    void theComposersPickersOpenFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::newRow("model, Return") << "Model" << int(Qt::Key_Return);
        QTest::newRow("model, Enter") << "Model" << int(Qt::Key_Enter);
        QTest::newRow("model, Space") << "Model" << int(Qt::Key_Space);
        QTest::newRow("notes, Return") << "Add notes as context" << int(Qt::Key_Return);
        QTest::newRow("notes, Space") << "Add notes as context" << int(Qt::Key_Space);
    }
    void theComposersPickersOpenFromTheKeyboard()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        ViewWorld world(QStringLiteral("views-picker-keys"));
        world.models.models = {"NAME", "a", "b"};
        world.notes.items = {note(QStringLiteral("n1"), QStringLiteral("Plan"), false, 0)};
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* composer = new ChatInputView(world.context, true, &window);
        composer->setUsingLocalLLM(true);
        composer->setSelectedModel(QStringLiteral("a"));
        layout->addWidget(composer);
        window.resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QToolButton* target = nullptr;
        for (QToolButton* candidate : composer->findChildren<QToolButton*>())
            if (candidate->accessibleName().startsWith(button))
                target = candidate;
        QVERIFY(target);
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key(key));
        const bool model = button == QLatin1String("Model");
        QWidget* picker = model ? static_cast<QWidget*>(composer->modelPicker())
                                : static_cast<QWidget*>(composer->mentionPicker());
        QTRY_VERIFY(picker && picker->isVisible());
    }

    // The copy button of a code block is reached with the keyboard from the message box and copies with
    // Return, Space or Ctrl+C (which a window's shortcut does not take first), leaving a click's keyboard
    // where it was.
    void codeIsCopiedFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier);
    }

    void codeIsCopiedFromTheKeyboard()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        ViewWorld world(QStringLiteral("views-copy-keys"));
        const QDateTime t = world.env.scheduler.now();
        world.chat->setMessages(
            {Message::make(world.chat->id(), "user", "Show me", LLMType::Local, t),
             Message::make(world.chat->id(), "assistant", "Here:\n\n```sh\necho copied\n```", LLMType::Local,
                           t.addSecs(1))});
        ChatView view(world.chat, world.context);
        view.resize(600, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        world.env.settle();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        view.composer()->field()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view.composer()->field()));
        QStringList visited;
        for (int press = 0;
             press < 20 && QApplication::focusWidget()->accessibleName() != QLatin1String("Copy code");
             ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            visited.append(QApplication::focusWidget()->accessibleName());
        }
        QVERIFY2(QApplication::focusWidget()->accessibleName() == QLatin1String("Copy code"),
                 qPrintable(visited.join(u'|')));
        // A window's own Copy shortcut, as a menu would have.
        int windowCopies = 0;
        auto* windowCopy = new QShortcut(QKeySequence::Copy, &view);
        connect(windowCopy, &QShortcut::activated, &view, [&windowCopies] { ++windowCopies; });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("echo copied"));
        QCOMPARE(windowCopies, 0);
    }

    void modelPickerListsModelsAndSwitchesTheChat_data()
    {
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("header and two")
            << QStringList{"NAME", "llama3:8b", "llava"} << QStringList{"llama3:8b", "llava"};
        QTest::newRow("header only") << QStringList{"NAME"} << QStringList{};
        QTest::newRow("one entry") << QStringList{"llama3"} << QStringList{};
    }

    void modelPickerListsModelsAndSwitchesTheChat()
    {
        QFETCH(QStringList, models);
        QFETCH(QStringList, rows);
        ViewWorld world(QStringLiteral("views-models"));
        world.models.models = models;
        ChatView view(world.chat, world.context);
        view.resize(500, 500);
        view.show();
        ChatInputView* composer = view.composer();
        composer->toggleModelSelector();
        ModelPicker* picker = composer->modelPicker();
        QVERIFY(picker && picker->isVisible());
        QCOMPARE(picker->modelRows(), rows);
        QCOMPARE(picker->showsDownloadHint(), rows.isEmpty());
        if (rows.isEmpty()) {
            // "Open LLM Settings" under the hint opens the language-model settings, from the keyboard too.
            auto* settings = picker->findChild<QPushButton*>(QStringLiteral("openLLMSettings"));
            QVERIFY(settings);
            QCOMPARE(settings->accessibleName(), QStringLiteral("Open LLM Settings"));
            world.env.record({QStringLiteral("openSettingsTab")});
            QTest::keyClick(settings, Qt::Key_Return);
            world.env.settle();
            const QList<Notification> posted = world.env.recorded();
            QCOMPARE(posted.size(), 1);
            QCOMPARE(posted.first().userInfo.value(QStringLiteral("object")).toString(),
                     QStringLiteral("LLM"));
            QVERIFY(!picker->isVisible());
            return;
        }
        Q_EMIT picker->modelChosen(QStringLiteral("llama3:8b"));
        world.env.settle();
        // One pick, one load; the default stays as it was.
        QCOMPARE(world.loader.installedLoads, QStringList{"llama3:8b"});
        QVERIFY(world.loader.selections.isEmpty());
        QVERIFY(view.viewModel()->isUsingLocalLLM());
        QCOMPARE(view.viewModel()->selectedLocalModel(), QStringLiteral("llama3:8b"));
        QCOMPARE(composer->placeholderText(), QStringLiteral("Message llama3..."));
        QCOMPARE(world.chat->messages().last().content,
                 QStringLiteral("Switching to Local model: llama3:8b"));
        // The model in use picked again changes nothing: no second load, no second line.
        const qsizetype lines = world.chat->messages().size();
        composer->toggleModelSelector();
        Q_EMIT composer->modelPicker()->modelChosen(QStringLiteral("llama3:8b"));
        world.env.settle();
        QCOMPARE(world.loader.installedLoads, QStringList{"llama3:8b"});
        QCOMPARE(world.chat->messages().size(), lines);
    }

    // The wait for the model's check reads whole in every composer, down to the narrowest (the panel beside a
    // note), and all the composer's buttons are back once it ends.
    void theWaitLineReadsWholeAtTheLeastWidth_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("model");
        QTest::newRow("main window") << "main"
                                     << "llama3";
        QTest::newRow("floating window at its least size") << "floating"
                                                           << "llama3";
        QTest::newRow("beside a note") << "note"
                                       << "llama3";
        QTest::newRow("beside a note, a long model name") << "note"
                                                          << "deepseek-coder-v2-lite-instruct";
    }

    void theWaitLineReadsWholeAtTheLeastWidth()
    {
        QFETCH(QString, place);
        QFETCH(QString, model);
        ViewWorld world(QStringLiteral("views-wait-line"));
        world.chat->setModelName(model);
        world.sender.holds = true;
        std::unique_ptr<QWidget> shown;
        std::unique_ptr<ChatWindowController> controller;
        ChatView* view = nullptr;
        if (place == QLatin1String("main")) {
            auto main = std::make_unique<ChatView>(world.chat, world.context);
            main->resize(420, 500);
            view = main.get();
            shown = std::move(main);
        } else if (place == QLatin1String("floating")) {
            controller = std::make_unique<ChatWindowController>(world.chat, world.context);
            controller->window()->resize(controller->window()->minimumSize());
            view = controller->chatView();
        } else {
            auto panel = std::make_unique<NoteChatPanel>(world.context, nullptr);
            panel->setChat(world.chat, note(QStringLiteral("N1"), QStringLiteral("Plan"), false, 0));
            panel->resize(NoteChatPanel::kPanelWidth, 500);
            view = panel->chatView();
            shown = std::move(panel);
        }
        QWidget* window = shown ? shown.get() : controller->window();
        window->show();
        world.env.settle();
        ChatInputView* composer = view->composer();
        QToolButton* modelButton = nullptr;
        for (QToolButton* button : composer->findChildren<QToolButton*>())
            if (button->accessibleName().startsWith(QLatin1String("Model: ")))
                modelButton = button;
        QVERIFY(modelButton && modelButton->isVisible());
        composer->field()->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(composer->field(), QStringLiteral("Say hello"));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        world.env.advance(0.3);
        auto* line = composer->findChild<QWidget*>(QStringLiteral("sendingIndicator"));
        QVERIFY(line && line->isVisible());
        auto* words = line->findChild<ElidedLabel*>();
        QVERIFY(words);
        QCOMPARE(words->text(), QStringLiteral("Checking the model..."));
        QCOMPARE(words->text(), words->fullText());
        const QRect placed(line->mapTo(composer, QPoint(0, 0)), line->size());
        QVERIFY(composer->rect().contains(placed));
        world.sender.release(ChatSendOutcome::Started);
        world.env.settle();
        QVERIFY(!line->isVisible());
        QVERIFY(modelButton->isVisible());
    }

    // In a wide window the answers and the message box keep to a column of a comfortable reading width, in
    // the middle; a narrower window keeps its own edges.
    void aWideWindowKeepsAReadingColumn_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("popOut");
        QTest::newRow("wide main window") << 1600 << false;
        QTest::newRow("just wider than the column") << ChatTranscriptView::kReadingWidth + 100 << false;
        QTest::newRow("narrow main window") << 600 << false;
        QTest::newRow("wide floating window") << 1400 << true;
        QTest::newRow("narrow floating window") << 420 << true;
    }

    void aWideWindowKeepsAReadingColumn()
    {
        QFETCH(int, width);
        QFETCH(bool, popOut);
        ViewWorld world(QStringLiteral("views-reading-width"));
        const QDateTime t = world.env.scheduler.now();
        world.chat->setMessages(
            {Message::make(world.chat->id(), "user", "Tell me a long story, please, with many words in it.",
                           LLMType::Local, t),
             Message::make(world.chat->id(), "assistant", QStringLiteral("Once upon a time ").repeated(60),
                           LLMType::Local, t.addSecs(1))});
        std::unique_ptr<ChatView> view;
        if (popOut)
            view = std::make_unique<PopOutChatView>(world.chat, world.context);
        else
            view = std::make_unique<ChatView>(world.chat, world.context);
        view->resize(width, 900);
        view->show();
        world.env.settle();
        const auto placed = [&view](const QWidget* widget) {
            return QRect(widget->mapTo(view.get(), QPoint(0, 0)), widget->size());
        };
        const QList<MessageView*> rows = view->transcript()->messageViews();
        QCOMPARE(rows.size(), 2);
        const QRect question = placed(rows.first());
        const QRect answer = placed(rows.last());
        const QRect box = placed(view->composer());
        const int side = popOut ? 16 : 32;
        if (width - 2 * side > ChatTranscriptView::kReadingWidth) {
            QCOMPARE(box.width(), ChatTranscriptView::kReadingWidth);
            QVERIFY2(
                std::abs(box.left() - (width - 1 - box.right())) <= 1,
                qPrintable(QStringLiteral("%1 .. %2 of %3").arg(box.left()).arg(box.right()).arg(width)));
            // The answer's lines start and end in the box's column.
            QCOMPARE(answer.left(), box.left());
            QVERIFY(answer.right() <= box.right());
            QVERIFY(question.right() <= box.right());
        } else {
            QCOMPARE(box.left(), side);
            QCOMPARE(box.width(), width - 2 * side);
            QCOMPARE(answer.left(), 8);
        }
    }

    // "Open LLM Settings" in the model menu opens the language-model settings wherever the chat is shown:
    // one request, and no window explaining where the settings are instead.
    void openLLMSettingsOpensTheSettingsEverywhere_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("main window") << "main";
        QTest::newRow("floating window") << "floating";
        QTest::newRow("beside a note") << "note";
    }

    void openLLMSettingsOpensTheSettingsEverywhere()
    {
        QFETCH(QString, place);
        ViewWorld world(QStringLiteral("views-open-settings"));
        world.models.models = {QStringLiteral("NAME")};
        std::unique_ptr<QWidget> shown;
        std::unique_ptr<ChatWindowController> controller;
        ChatView* view = nullptr;
        if (place == QLatin1String("main")) {
            auto main = std::make_unique<ChatView>(world.chat, world.context);
            view = main.get();
            shown = std::move(main);
        } else if (place == QLatin1String("floating")) {
            controller = std::make_unique<ChatWindowController>(world.chat, world.context);
            view = controller->chatView();
        } else {
            auto panel = std::make_unique<NoteChatPanel>(world.context, nullptr);
            panel->setChat(world.chat, note(QStringLiteral("N1"), QStringLiteral("Plan"), false, 0));
            view = panel->chatView();
            shown = std::move(panel);
        }
        QWidget* window = shown ? shown.get() : controller->window();
        window->resize(500, 500);
        window->show();
        world.env.settle();
        ChatInputView* composer = view->composer();
        composer->toggleModelSelector();
        ModelPicker* picker = composer->modelPicker();
        QVERIFY(picker && picker->showsDownloadHint());
        auto* settings = picker->findChild<QPushButton*>(QStringLiteral("openLLMSettings"));
        QVERIFY(settings);
        world.env.record({QStringLiteral("openSettingsTab")});
        QTest::keyClick(settings, Qt::Key_Return);
        world.env.settle();
        const QList<Notification> posted = world.env.recorded();
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().userInfo.value(QStringLiteral("object")).toString(), QStringLiteral("LLM"));
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QMessageBox*>(top) || !top->isVisible(), qPrintable(top->windowTitle()));
    }

    // A chat begun on the cloud model, shown while local models are preferred: the composer names the
    // local model that will answer, as the model picker does.
    void aCloudChatOnTheLocalModelNamesTheLocalModel()
    {
        ViewWorld world(QStringLiteral("views-cloud-named"));
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, true);
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("llama3.2:latest"));
        const ChatPtr cloud =
            Chat::create(QStringLiteral("c"), world.env.defaults.get(DefaultsKeys::defaultCloudModel), {},
                         world.env.scheduler.now());
        ChatView view(cloud, world.context);
        QCOMPARE(view.composer()->placeholderText(), QStringLiteral("Message llama3.2..."));
        QCOMPARE(view.composer()->selectedModel().value_or(QString()), QStringLiteral("llama3.2:latest"));
    }

    // A view takes up a model choice made for its own chat (in another window), and the default only when
    // its chat has no local model of its own; a pick made for another chat changes nothing.
    void aViewTakesUpOnlyItsOwnChatsModelChoices_data()
    {
        QTest::addColumn<QString>("chatModel");
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("this chat's pick") << "llama3"
                                          << "this"
                                          << "Message mistral...";
        QTest::newRow("another chat's pick") << "llama3"
                                             << "other"
                                             << "Message llama3...";
        QTest::newRow("the default, chat with a model") << "llama3" << QString() << "Message llama3...";
        QTest::newRow("the default, chat on the cloud model")
            << "gpt-4o" << QString() << "Message mistral...";
    }

    void aViewTakesUpOnlyItsOwnChatsModelChoices()
    {
        QFETCH(QString, chatModel);
        QFETCH(QString, chatId);
        QFETCH(QString, placeholder);
        ViewWorld world(QStringLiteral("views-selection"));
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.env.defaults.set(DefaultsKeys::defaultCloudModel, QStringLiteral("gpt-4o"));
        const ChatPtr chat = Chat::create(QStringLiteral("c"), chatModel, {}, world.env.scheduler.now());
        ChatView view(chat, world.context);
        view.show();
        QVariantMap info{{"isUsingLocalLLM", true}, {"selectedModel", "mistral"}, {"source", "ModelLoader"}};
        if (!chatId.isNull())
            info.insert(QStringLiteral("chatId"), chatId == QLatin1String("this") ? chat->id() : chatId);
        world.env.center.post(ChatNotifications::modelSelectionChanged, info);
        QCOMPARE(view.composer()->placeholderText(), placeholder);
        QCOMPARE(chat->modelName(), chatId == QLatin1String("this") ? QStringLiteral("mistral") : chatModel);
    }

    // A chat whose model is not installed says so above its message box as it opens, however soon the loader
    // answers, and fetches nothing; picking another model takes the line away.
    void aChatWhoseModelIsNotInstalledSaysSo()
    {
        ViewWorld world(QStringLiteral("views-not-installed"));
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.models.models = {"NAME", "llama3"};
        const ChatPtr chat =
            Chat::create(QStringLiteral("Old"), QStringLiteral("phi3"), {}, world.env.scheduler.now());
        ChatView view(chat, world.context);
        view.show();
        world.env.settle();
        QVERIFY(view.modelNotice()->isVisible());
        QCOMPARE(view.modelNotice()->text().simplified(),
                 QStringLiteral("phi3 is not installed: choose another model in the "
                                "model menu, or download it in Settings"));
        QVERIFY(world.loader.loads.isEmpty());
        view.composer()->toggleModelSelector();
        Q_EMIT view.composer()->modelPicker()->modelChosen(QStringLiteral("llama3"));
        world.env.settle();
        QVERIFY(!view.modelNotice()->isVisible());
    }

    // The not-installed line follows the installed models while the chat stays open (a pop-out, a note's
    // panel): a download in Settings takes it away, a removal brings it back, a list not read yet changes
    // nothing.
    void theNotInstalledLineFollowsTheInstalledModels()
    {
        ViewWorld world(QStringLiteral("views-not-installed-follows"));
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.models.models = {"NAME", "llama3"};
        const ChatPtr chat =
            Chat::create(QStringLiteral("Old"), QStringLiteral("phi3"), {}, world.env.scheduler.now());
        PopOutChatView view(chat, world.context);
        view.show();
        world.env.settle();
        QVERIFY(view.modelNotice()->isVisible());
        world.models.publish({"NAME", "llama3", "phi3:latest"});
        QVERIFY(!view.modelNotice()->isVisible());
        world.models.publish({});
        QVERIFY(!view.modelNotice()->isVisible());
        world.models.publish({"NAME", "llama3"});
        QVERIFY(view.modelNotice()->isVisible());
        QCOMPARE(view.modelNotice()->property("model").toString(), QStringLiteral("phi3"));
        QVERIFY(world.loader.downloadingLoads.isEmpty());
    }

    // A chat listed at start shows and answers with the model its file names, whatever comes first: its file
    // read, the model list, the default model's announcement, the view itself.
    void aChatShowsItsOwnModelWhateverComesFirst_data()
    {
        QTest::addColumn<QStringList>("order");
        QTest::newRow("file, view") << QStringList{"file", "view"};
        QTest::newRow("view, file") << QStringList{"view", "file"};
        QTest::newRow("view, default, file") << QStringList{"view", "default", "file"};
        QTest::newRow("view, list, default, file") << QStringList{"view", "list", "default", "file"};
        QTest::newRow("default, view, file, list") << QStringList{"default", "view", "file", "list"};
        QTest::newRow("view, file, default") << QStringList{"view", "file", "default"};
    }
    void aChatShowsItsOwnModelWhateverComesFirst()
    {
        QFETCH(QStringList, order);
        ViewWorld world(QStringLiteral("views-own-model-at-start"));
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, true);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("llama3"));
        // The chat's file says mistral; the list it was listed from still names the model it had before.
        ChatData data = chatData(world, QStringLiteral("Trip"));
        data.modelName = QStringLiteral("mistral");
        data.messages.append(
            Message::make(data.id, "user", "Hi", LLMType::Local, data.createdAt->addSecs(1)));
        world.env.writeFile(world.env.chatPath(data.id), data.encode());
        ChatSummary summary;
        summary.fileName = data.id + QStringLiteral(".json");
        summary.id = data.id;
        summary.name = data.name;
        summary.modelName = QStringLiteral("llama3");
        summary.createdAt = data.createdAt;
        const ChatPtr chat = Chat::fromSummary(summary, *data.createdAt, world.env.chatPath(data.id));
        std::unique_ptr<ChatView> view;
        for (const QString& event : std::as_const(order)) {
            if (event == QLatin1String("view")) {
                view = std::make_unique<ChatView>(chat, world.context);
                view->show();
            } else if (event == QLatin1String("file")) {
                bool read = false;
                chat->readMessagesInBackground(nullptr, [&read] { read = true; });
                QTRY_VERIFY(read);
            } else if (event == QLatin1String("list")) {
                world.models.publish({"NAME", "llama3:latest", "mistral:latest"});
            } else if (event == QLatin1String("default")) {
                world.env.center.post(
                    ChatNotifications::modelSelectionChanged,
                    {{"isUsingLocalLLM", true}, {"selectedModel", "llama3"}, {"source", "ModelLoader"}});
            }
        }
        world.env.settle();
        QCOMPARE(chat->modelName(), QStringLiteral("mistral"));
        QCOMPARE(view->composer()->placeholderText(), QStringLiteral("Message mistral..."));
        QCOMPARE(view->composer()->modelButton()->text(), QStringLiteral("mistral"));
        QCOMPARE(world.loader.installedLoads.last(), QStringLiteral("mistral"));
        QVERIFY(!view->modelNotice()->isVisible());
        view->viewModel()->setNewMessage(QStringLiteral("And the biggest city?"));
        view->viewModel()->sendMessage();
        QCOMPARE(world.sender.requests.last().modelName.value_or(QString()), QStringLiteral("mistral"));
        QVERIFY(world.sender.requests.last().useLocalLLM);
        QCOMPARE(world.env.defaults.get(DefaultsKeys::defaultLocalLLMModel), QStringLiteral("llama3"));
    }

    // A model picked in a chat is that chat's: opened again, after a restart too, the chat answers with it,
    // while the default and a chat open in a second window keep theirs. Nothing is stored as the default.
    void aModelPickedInAChatStaysWithThatChat_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("secondWindow");
        QTest::newRow("reopened") << false << false;
        QTest::newRow("after a restart") << true << false;
        QTest::newRow("beside a second window on another chat") << false << true;
    }

    void aModelPickedInAChatStaysWithThatChat()
    {
        QFETCH(bool, restart);
        QFETCH(bool, secondWindow);
        ViewWorld world(QStringLiteral("views-kept-model"));
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, true);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("llama3"));
        world.models.models = {"NAME", "llama3", "mistral"};
        ChatData aData = chatData(world, QStringLiteral("A"));
        ChatData bData = chatData(world, QStringLiteral("B"));
        const ChatPtr a = listChat(world, aData);
        const ChatPtr b = listChat(world, bData);
        std::unique_ptr<PopOutChatView> other;
        if (secondWindow) {
            other = std::make_unique<PopOutChatView>(b, world.context);
            other->show();
        }
        auto view = std::make_unique<ChatView>(a, world.context);
        view->show();
        world.env.settle();
        view->composer()->toggleModelSelector();
        Q_EMIT view->composer()->modelPicker()->modelChosen(QStringLiteral("mistral"));
        world.env.advance(0.3);
        world.env.flushWrites();
        QCOMPARE(view->composer()->placeholderText(), QStringLiteral("Message mistral..."));
        view.reset();

        ChatPtr reopened = a;
        if (restart) {
            const Result<QList<ChatPtr>> listed = ChatStorage::loadChats();
            QVERIFY(listed.has_value());
            reopened = nullptr;
            for (const ChatPtr& chat : *listed)
                if (chat->id() == aData.id)
                    reopened = chat;
            QVERIFY(reopened);
        }
        world.loader.installedLoads.clear();
        ChatView again(reopened, world.context);
        again.show();
        world.env.settle();
        QCOMPARE(again.composer()->placeholderText(), QStringLiteral("Message mistral..."));
        QCOMPARE(world.loader.installedLoads, QStringList{"mistral"});
        world.sender.outcome = ChatSendOutcome::Started;
        again.viewModel()->setNewMessage(QStringLiteral("Hello"));
        again.viewModel()->sendMessage();
        QCOMPARE(world.sender.requests.last().modelName.value_or(QString()), QStringLiteral("mistral"));
        QVERIFY(world.sender.requests.last().useLocalLLM);
        // The default for new chats, and every other chat, are as they were.
        QCOMPARE(world.env.defaults.get(DefaultsKeys::defaultLocalLLMModel), QStringLiteral("llama3"));
        QVERIFY(world.loader.selections.isEmpty());
        QCOMPARE(b->modelName(), QStringLiteral("llama3"));
        if (other)
            QCOMPARE(other->composer()->placeholderText(), QStringLiteral("Message llama3..."));
    }

    void aLongChatBuildsOnlyItsNewestRows()
    {
        ViewWorld world(QStringLiteral("views-long"));
        QList<Message> messages;
        for (int i = 0; i < 1000; ++i)
            messages.append(Message::make(world.chat->id(), i % 2 ? "assistant" : "user",
                                          QStringLiteral("m%1").arg(i), LLMType::Local,
                                          world.env.scheduler.now().addSecs(i)));
        world.chat->setMessages(messages);
        ChatTranscriptView transcript(world.env.scheduler);
        transcript.resize(400, 600);
        transcript.setChat(world.chat);
        QCOMPARE(transcript.builtCount(), ChatTranscriptView::kBatch);
        QCOMPARE(transcript.messageViews().last()->message().content, QStringLiteral("m999"));
        QCOMPARE(transcript.loadOlder(), ChatTranscriptView::kBatch);
        QCOMPARE(transcript.messageViews().first()->message().content, QStringLiteral("m940"));
    }

    // A short chat reads from the top of the pane down, with the room it leaves below it; the thinking row
    // follows the last message, and a message added meanwhile goes above the thinking row.
    void aShortChatStartsAtTheTop_data()
    {
        QTest::addColumn<bool>("thinking");
        QTest::addColumn<bool>("added");
        QTest::newRow("two messages") << false << false;
        QTest::newRow("an answer being thought of") << true << false;
        QTest::newRow("a message added while thinking") << true << true;
    }

    void aShortChatStartsAtTheTop()
    {
        QFETCH(bool, thinking);
        QFETCH(bool, added);
        ViewWorld world(QStringLiteral("views-top"));
        const QDateTime t = world.env.scheduler.now();
        world.chat->setMessages({Message::make(world.chat->id(), "user", "Hello", LLMType::Local, t),
                                 Message::make(world.chat->id(), "assistant", "Hi!", LLMType::Local, t)});
        ChatTranscriptView transcript(world.env.scheduler);
        transcript.resize(420, 600);
        transcript.setChat(world.chat);
        transcript.show();
        transcript.setLoading(thinking);
        if (added)
            world.chat->addMessage(
                Message::make(world.chat->id(), "user", "Still there?", LLMType::Local, t.addSecs(1)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        const QList<MessageView*> rows = transcript.messageViews();
        QCOMPARE(rows.size(), added ? 3 : 2);
        const QMargins margins = transcript.widget()->layout()->contentsMargins();
        QCOMPARE(rows.first()->geometry().top(), margins.top());
        for (int i = 1; i < rows.size(); ++i)
            QCOMPARE(rows.at(i)->geometry().top(), rows.at(i - 1)->geometry().bottom() + 1 + 10);
        QWidget* last = rows.last();
        if (thinking) {
            auto* row = transcript.widget()->findChild<AILoadingView*>();
            QVERIFY(row);
            QCOMPARE(row->geometry().top(), last->geometry().bottom() + 1 + 10);
            last = row;
        }
        // Nothing to scroll, and the room is below the rows.
        QCOMPARE(transcript.verticalScrollBar()->maximum(), 0);
        QVERIFY(last->geometry().bottom() < transcript.viewport()->height() / 2);
    }

    // A question added to a shown chat gets a bubble as wide as its text, not a sliver.
    void aNewQuestionGetsABubbleAsWideAsItsText()
    {
        ViewWorld world(QStringLiteral("views-bubble"));
        world.chat->setMessages(
            {Message::make(world.chat->id(), "user", "q", LLMType::Local, world.env.scheduler.now())});
        ChatTranscriptView transcript(world.env.scheduler);
        transcript.resize(600, 400);
        transcript.setChat(world.chat);
        transcript.show();
        world.env.settle();
        world.chat->addMessage(Message::make(world.chat->id(), "user", "How do I read a file in Rust?",
                                             LLMType::Local, world.env.scheduler.now().addSecs(1)));
        world.env.settle();
        MessageView* row = transcript.messageViews().last();
        QCOMPARE(row->message().content, QStringLiteral("How do I read a file in Rust?"));
        QWidget* bubble = row->markdownView()->parentWidget();
        const int textWidth = row->fontMetrics().horizontalAdvance(row->message().content);
        QVERIFY2(bubble->width() > textWidth / 2, qPrintable(QString::number(bubble->width())));
        QVERIFY(bubble->width() < row->width());
    }

    void aStreamedTokenTouchesOnlyItsOwnRow()
    {
        ViewWorld world(QStringLiteral("views-stream"));
        world.chat->setMessages(
            {Message::make(world.chat->id(), "user", "q", LLMType::Local, world.env.scheduler.now()),
             Message::make(world.chat->id(), "assistant", "Thinking...", LLMType::Local,
                           world.env.scheduler.now())});
        ChatTranscriptView transcript(world.env.scheduler);
        transcript.setChat(world.chat);
        MessageView* question = transcript.messageViews().first();
        MessageView* answer = transcript.messageViews().last();
        Message streamed = world.chat->messages().at(1);
        for (const QString& text :
             {QStringLiteral("Hel"), QStringLiteral("Hello"), QStringLiteral("Hello **you**")}) {
            streamed.content = text;
            world.chat->replaceMessage(1, streamed);
        }
        QSignalSpy updated(&transcript, &ChatTranscriptView::rowsUpdated);
        QTRY_COMPARE(answer->message().content, QStringLiteral("Hello **you**"));
        QCOMPARE(updated.size(), 1); // three tokens, one re-layout
        QCOMPARE(transcript.messageViews().size(), 2);
        QCOMPARE(transcript.messageViews().first(), question);
        QCOMPARE(transcript.messageViews().last(), answer);
        world.chat->addMessage(Message::make(world.chat->id(), "user", "next", LLMType::Local,
                                             world.env.scheduler.now().addSecs(10)));
        QCOMPARE(transcript.messageViews().size(), 3);
        QCOMPARE(transcript.messageViews().first(), question);
    }

    void messageUpdatedNotificationsFollowTheRules()
    {
        ViewWorld world(QStringLiteral("views-updated"));
        Message hidden =
            Message::make(world.chat->id(), "assistant", "old", LLMType::Local, world.env.scheduler.now());
        hidden.isVisible = false;
        world.chat->setMessages({hidden});
        ChatView view(world.chat, world.context);
        view.show();
        auto post = [&](QVariantMap info) {
            info.insert("chatId", world.chat->id());
            world.env.center.post(ChatNotifications::messageUpdated, info);
            world.env.settle();
        };
        post({{"action", "messageUpdated"},
              {"messageId", "not-a-uuid"},
              {"messageContent", "x"},
              {"messageIndex", 0}});
        QCOMPARE(world.chat->messages().first().content, QStringLiteral("old"));
        post({{"action", "messageUpdated"},
              {"messageId", hidden.idString()},
              {"messageContent", "x"},
              {"messageIndex", 1}});
        QCOMPARE(world.chat->messages().first().content, QStringLiteral("old"));
        post({{"action", "messageUpdated"},
              {"messageId", hidden.idString()},
              {"messageContent", "new"},
              {"messageIndex", 0}});
        QCOMPARE(world.chat->messages().first().content, QStringLiteral("new"));
        QVERIFY(world.chat->messages().first().isVisible);
        QCOMPARE(view.transcript()->builtCount(), 1);
        QVERIFY(!view.applyMessageUpdate(0, QUuid::createUuid(), QStringLiteral("y")));
        // Gone from screen, the view observes nothing.
        view.hide();
        QCOMPARE(world.env.center.observerCount(ChatNotifications::messageUpdated), 0);
    }

    // A chat that is still empty in the main window is read again from its file every second, so an answer
    // written there by another part of the app appears; a hidden view, a chat that holds messages, or the
    // floating window's view (told of changes by notification) never re-reads it.
    void aShownEmptyChatIsReadAgainUntilItHoldsAMessage_data()
    {
        QTest::addColumn<bool>("holdsAMessage");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("popOut");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("shown and empty") << false << false << false << QStringList{"stored"};
        QTest::newRow("shown, then hidden") << false << true << false << QStringList{};
        QTest::newRow("holding a message") << true << false << false << QStringList{"mine"};
        QTest::newRow("shown and empty, floating") << false << false << true << QStringList{};
    }

    void aShownEmptyChatIsReadAgainUntilItHoldsAMessage()
    {
        QFETCH(bool, holdsAMessage);
        QFETCH(bool, hidden);
        QFETCH(bool, popOut);
        QFETCH(QStringList, expected);
        ViewWorld world(QStringLiteral("views-poll"));
        const QDateTime now = world.env.scheduler.now();
        if (holdsAMessage)
            world.chat->setMessages({Message::make(world.chat->id(), "user", "mine", LLMType::Local, now)});
        ChatView view(world.chat, world.context,
                      popOut ? ChatView::Placement::PopOut : ChatView::Placement::MainWindow, std::nullopt);
        view.show();
        world.env.advance(0.5);
        if (hidden)
            view.hide();
        // The view's first read filed the empty chat; that write is over before another one lands.
        world.env.flushWrites();
        ChatData stored = world.chat->snapshot();
        stored.messages = {Message::make(world.chat->id(), "user", "stored", LLMType::Local, now)};
        world.env.writeFile(world.env.chatPath(world.chat->id()), stored.encode());
        world.env.advance(1.5);
        QStringList contents;
        for (const Message& m : world.chat->messages())
            contents.append(m.content);
        QCOMPARE(contents, expected);
    }

    // Each showing of a chat view registers one observer per notification, and each hiding removes them.
    void showingAgainRegistersOneObserverPerName_data()
    {
        QTest::addColumn<bool>("popOut");
        QTest::newRow("main window") << false;
        QTest::newRow("pop-out") << true;
    }

    void showingAgainRegistersOneObserverPerName()
    {
        QFETCH(bool, popOut);
        ViewWorld world(QStringLiteral("views-observers"));
        world.chat->setMessages(
            {Message::make(world.chat->id(), "user", "hi", LLMType::Local, world.env.scheduler.now())});
        const QStringList names = {QStringLiteral("openLLMSettings"),
                                   ChatNotifications::modelSelectionChanged,
                                   ChatNotifications::messageUpdated, ChatNotifications::chatChanged};
        QMap<QString, int> before;
        for (const QString& name : names)
            before[name] = world.env.center.observerCount(name);
        std::unique_ptr<ChatView> view;
        if (popOut)
            view = std::make_unique<PopOutChatView>(world.chat, world.context);
        else
            view = std::make_unique<ChatView>(world.chat, world.context);
        // The pop-out view also follows the creation and synchronisation of its chat.
        const QMap<QString, int> own = {
            {names[0], 1}, {names[1], 1}, {names[2], 1}, {names[3], popOut ? 2 : 0}};
        for (int round = 0; round < 3; ++round) {
            view->show();
            for (const QString& name : names)
                QCOMPARE(world.env.center.observerCount(name), before[name] + own[name]);
            view->hide();
            for (const QString& name : names)
                QCOMPARE(world.env.center.observerCount(name), before[name]);
        }
        // Gone from screen, the view no longer applies updates of its chat.
        world.env.center.post(ChatNotifications::messageUpdated,
                              {{"chatId", world.chat->id()},
                               {"action", "messageUpdated"},
                               {"messageId", world.chat->messages().first().idString()},
                               {"messageContent", "changed"},
                               {"messageIndex", 0}});
        world.env.settle();
        QCOMPARE(world.chat->messages().first().content, QStringLiteral("hi"));
    }

    // The transcript follows its end while the reader is there: a growing answer stays in view, a new message
    // always brings the view down, and a reader who scrolled up to read keeps their place.
    void theTranscriptFollowsItsEndOnlyForAReaderAtTheEnd_data()
    {
        QTest::addColumn<bool>("scrolledUp");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("atEnd");
        for (const QString& change : {QStringLiteral("answer grows"), QStringLiteral("new message"),
                                      QStringLiteral("thinking row")}) {
            QTest::addRow("at the end, %s", qPrintable(change)) << false << change << true;
            QTest::addRow("scrolled up, %s", qPrintable(change))
                << true << change << (change == QLatin1String("new message"));
        }
    }

    void theTranscriptFollowsItsEndOnlyForAReaderAtTheEnd()
    {
        QFETCH(bool, scrolledUp);
        QFETCH(QString, change);
        QFETCH(bool, atEnd);
        ViewWorld world(QStringLiteral("views-scroll"));
        QList<Message> messages;
        for (int i = 0; i < 12; ++i)
            messages.append(Message::make(world.chat->id(), i % 2 ? "assistant" : "user",
                                          QStringLiteral("Message %1 ").arg(i).repeated(20), LLMType::Local,
                                          world.env.scheduler.now().addSecs(i)));
        world.chat->setMessages(messages);
        ChatTranscriptView transcript(world.env.scheduler);
        transcript.resize(420, 300);
        transcript.setChat(world.chat);
        transcript.show();
        QVERIFY(QTest::qWaitForWindowExposed(&transcript));
        QScrollBar* bar = transcript.verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        if (scrolledUp)
            bar->setValue(bar->maximum() / 2);
        const int place = bar->value();
        if (change == QLatin1String("answer grows")) {
            Message last = world.chat->messages().last();
            last.content += QStringLiteral(" and more").repeated(60);
            world.chat->replaceMessage(int(world.chat->messages().size()) - 1, last);
            transcript.flushPendingUpdates();
        } else if (change == QLatin1String("new message")) {
            world.chat->appendMessageDirectly(Message::make(
                world.chat->id(), "user", "One more", LLMType::Local, world.env.scheduler.now().addSecs(20)));
        } else {
            transcript.setLoading(true);
        }
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        if (atEnd) {
            QCOMPARE(bar->value(), bar->maximum());
            QVERIFY(bar->value() > place);
        } else {
            QCOMPARE(bar->value(), place);
        }
    }

    void popOutWindowFloatsWithItsOwnTitleBar()
    {
        ViewWorld world(QStringLiteral("views-popout"));
        ChatWindowController controller(world.chat, world.context);
        auto* window = qobject_cast<PopOutChatWindow*>(controller.window());
        QVERIFY(window);
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(window->minimumSize(), QSize(400, 400));
        QCOMPARE(window->size(), QSize(450, 520));
        QCOMPARE(window->returnButton()->accessibleName(), QStringLiteral("Return to Main App"));
        QCOMPARE(window->newChatButton()->accessibleName(), QStringLiteral("New Chat"));
        // No buttons of the window's own (Escape closes it): the title bar holds these two, at its right end.
        window->show();
        const QList<QToolButton*> buttons = window->titleBar()->findChildren<QToolButton*>();
        QCOMPARE(buttons.size(), 2);
        QVERIFY(buttons.contains(window->returnButton()) && buttons.contains(window->newChatButton()));
        const int barWidth = window->titleBar()->width();
        for (QToolButton* button : buttons)
            QVERIFY2(button->geometry().left() > barWidth / 2, qPrintable(button->accessibleName()));
        bool returned = false;
        controller.setReturnToMainAppAction([&] { returned = true; });
        window->returnButton()->click();
        QVERIFY(returned);
        // A message of this chat keeps it selected in the folder manager.
        world.env.center.post(ChatNotifications::messageUpdated, {{"chatId", world.chat->id()}});
        world.env.advance(0.2);
        QCOMPARE(world.folders.selectedChat(), world.chat);
    }

    // A note's chat is named with the note's id, so that the note finds it again; popped out, its window
    // shows the note's title alone. Any other name is shown as it is. The title is the name the chat had when
    // the window opened: a later rename leaves it.
    void popOutTitleShowsANotesChatWithoutItsId_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("meetingNoteId");
        QTest::addColumn<QString>("noteId");
        QTest::addColumn<QString>("title");
        const QString id = QStringLiteral("353253CE-8B25-4C78-A5E2-0123456789AB");
        QTest::newRow("meeting note's chat")
            << "Chat: Project kickoff (" + id + ")" << id << QString() << "Chat: Project kickoff";
        QTest::newRow("note's chat") << "Chat: Plan (" + id + ")" << QString() << id << "Chat: Plan";
        QTest::newRow("a name that only looks so")
            << "Chat: Plan (" + id + ")" << QString() << QString() << "Chat: Plan (" + id + ")";
        QTest::newRow("renamed by the person")
            << "Plans (" + id + ")" << id << QString() << "Plans (" + id + ")";
    }
    void popOutTitleShowsANotesChatWithoutItsId()
    {
        QFETCH(QString, name);
        QFETCH(QString, meetingNoteId);
        QFETCH(QString, noteId);
        QFETCH(QString, title);
        ViewWorld world(QStringLiteral("views-popout-title"));
        const auto link = [](const QString& id) {
            return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        };
        const ChatPtr chat = Chat::create(name, QStringLiteral("llama3"), {}, world.env.scheduler.now(),
                                          link(noteId), link(meetingNoteId));
        ChatWindowController controller(chat, world.context);
        QCOMPARE(controller.window()->windowTitle(), title);
        chat->setName(QStringLiteral("Budget"));
        QCOMPARE(controller.window()->windowTitle(), title);
    }

    // A chat or note named like markup is shown as it is written: the views never read the file it names, so
    // a pipe there neither blocks them nor is opened at all.
    void namesLikeMarkupAreShownAsWritten_data()
    {
        QTest::addColumn<bool>("noteChip");
        QTest::newRow("pop-out title") << false;
        QTest::newRow("note chip") << true;
    }

    void namesLikeMarkupAreShownAsWritten()
    {
        QFETCH(bool, noteChip);
        ViewWorld world(QStringLiteral("views-markup-names"));
        const QString pipe = world.env.root + QStringLiteral("/image.pipe");
        PipeReadWatch watch(pipe);
        const QString name = QStringLiteral("<img src=\"%1\"> plan").arg(pipe);
        std::unique_ptr<QWidget> shown;
        std::unique_ptr<ChatWindowController> controller;
        if (noteChip) {
            auto panel = std::make_unique<NoteChatPanel>(world.context, nullptr);
            panel->setChat(world.chat, note(QStringLiteral("N1"), name, false, 0));
            shown = std::move(panel);
        } else {
            world.chat->setName(name);
            controller = std::make_unique<ChatWindowController>(world.chat, world.context);
        }
        QWidget* window = noteChip ? shown.get() : controller->window();
        window->show();
        world.env.settle();
        (void)window->grab();
        QVERIFY(!watch.stop());
        bool found = false;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            // A chip shortens a long name to its room, and keeps it whole beside what it shows.
            const auto* elided = qobject_cast<ElidedLabel*>(label);
            if ((elided ? elided->fullText() : label->text()) == name && label->isVisibleTo(window)) {
                found = true;
                QCOMPARE(label->textFormat(), Qt::PlainText);
            }
        }
        QVERIFY(found);
    }

    // A long name ends in "…" in the narrow title bar; a short one is shown whole.
    void popOutTitleEndsInAnEllipsis_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << QStringLiteral("Plans") << false;
        QTest::newRow("long") << QStringLiteral("Local storage for a desktop app — SQLite vs JSON files, "
                                                "which one and why, with numbers")
                              << true;
    }

    void popOutTitleEndsInAnEllipsis()
    {
        QFETCH(QString, name);
        QFETCH(bool, cut);
        ViewWorld world(QStringLiteral("views-popout-title"));
        world.chat->setName(name);
        ChatWindowController controller(world.chat, world.context);
        auto* window = qobject_cast<PopOutChatWindow*>(controller.window());
        window->resize(400, 400);
        controller.showWindow();
        world.env.settle();
        const QString shown = window->shownTitle();
        if (!cut) {
            QCOMPARE(shown, name);
            return;
        }
        QVERIFY(shown.endsWith(QStringLiteral("…")));
        QVERIFY(name.startsWith(shown.chopped(1)));
    }

    // Without a compositor's shadow, a border sets the window off from what lies behind it.
    void popOutHasABorder()
    {
        ViewWorld world(QStringLiteral("views-popout-border"));
        ChatWindowController controller(world.chat, world.context);
        QWidget* window = controller.window();
        window->resize(450, 520);
        const QImage image = window->grab().toImage();
        const QColor background = window->palette().color(QPalette::Window);
        const QColor edge = image.pixelColor(image.width() / 2, image.height() - 1);
        QVERIFY2(std::abs(edge.lightness() - background.lightness()) > 20,
                 qPrintable(edge.name() + QLatin1Char(' ') + background.name()));
    }

    void escapeClosesThePopOutWindow()
    {
        ViewWorld world(QStringLiteral("views-popout-escape"));
        ChatWindowController controller(world.chat, world.context);
        QPointer<QWidget> window = controller.window();
        QVERIFY(window);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused && window->isAncestorOf(focused));
        QTest::keyClick(focused, Qt::Key_Escape);
        QTRY_VERIFY(!window || !window->isVisible());
    }

    void noteChatPanelAsksForAFreshChatForItsNote()
    {
        ViewWorld world(QStringLiteral("views-notepanel"));
        RecordingWindowOpener opener;
        NoteChatPanel panel(world.context, &opener);
        QCOMPARE(panel.width(), NoteChatPanel::kPanelWidth);
        QList<QVariantMap> requests;
        world.env.center.observe(ChatNotifications::noteChatRefreshNeeded, &panel,
                                 [&](const Notification& n) { requests.append(n.userInfo); });
        const NoteContextItem plan = note(QStringLiteral("N1"), QStringLiteral("Plan"), false, 0);
        panel.setChat(world.chat, plan);
        // A thin grey line sets the panel off from the note beside it.
        panel.resize(NoteChatPanel::kPanelWidth, 400);
        const QImage image = panel.grab().toImage();
        QVERIFY(image.pixelColor(0, 200).lightness() <
                panel.palette().color(QPalette::Window).lightness() - 10);
        QCOMPARE(panel.chatView()->composer()->selectedNotes().size(), 1);
        QCOMPARE(panel.chatView()->objectName(), QStringLiteral("NoteChatPanel-") + world.chat->id());
        panel.popOutButton()->click();
        QCOMPARE(opener.opened, QList<ChatPtr>{world.chat});
        panel.newChatButton()->click();
        QVERIFY(requests.isEmpty()); // posted on a later turn
        world.env.settle();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].value("noteId").toString(), QStringLiteral("N1"));
        QCOMPARE(requests[0].value("noteTitle").toString(), QStringLiteral("Plan"));
        QCOMPARE(requests[0].value("forceNewChat"), QVariant(true));
        QVERIFY(world.chat->isDeleted());
        // Without a selected note nothing is deleted or asked for.
        const ChatPtr other =
            Chat::create(QStringLiteral("d"), QStringLiteral("llama3"), {}, world.env.scheduler.now());
        panel.setChat(other, std::nullopt);
        panel.requestNewChat();
        world.env.settle();
        QCOMPARE(requests.size(), 1);
        QVERIFY(!other->isDeleted());
    }

    // A chat whose delete fails stays beside its note, no second chat is asked for, and the person is told.
    void noteChatPanelKeepsAChatThatCouldNotBeDeleted()
    {
        ViewWorld world(QStringLiteral("views-notepanel-delete-fails"));
        NoteChatPanel panel(world.context, nullptr);
        QList<QVariantMap> requests;
        world.env.center.observe(ChatNotifications::noteChatRefreshNeeded, &panel,
                                 [&](const Notification& n) { requests.append(n.userInfo); });
        const ChatPtr chat = *world.folders.addNewChat(QStringLiteral("Chat: Plan (N1)"));
        world.folders.allFolder()->insertChatAtFront(chat);
        // The chat was read from a file under another name, which cannot be removed (a folder in its place).
        const QString blocker = world.env.chatsDir() + QStringLiteral("/under another name.json");
        QVERIFY(QDir().mkpath(blocker + QStringLiteral("/inside")));
        chat->setSourcePath(blocker);
        panel.setChat(chat, note(QStringLiteral("N1"), QStringLiteral("Plan"), false, 0));
        panel.show();
        panel.newChatButton()->click();
        world.env.settle();
        QVERIFY(requests.isEmpty());
        QVERIFY(!chat->isDeleted());
        QCOMPARE(world.folders.findChat(chat->id()), chat);
        QCOMPARE(panel.chatView()->chat(), chat);
        auto* alert = panel.findChild<QMessageBox*>(QStringLiteral("chatNotDeletedAlert"));
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(panel.findChildren<QMessageBox*>().size(), 1);
    }

    void popOutViewFilesItsChatWhenItIsCreated()
    {
        ViewWorld world(QStringLiteral("views-created"));
        PopOutChatView view(world.chat, world.context);
        view.show();
        QVERIFY(!world.folders.allFolder()->containsChat(world.chat->id()));
        world.env.center.post(ChatNotifications::chatChanged,
                              {{"action", "created"}, {"source", "TransparentWindow"}});
        QVERIFY(!world.folders.allFolder()->containsChat(world.chat->id()));
        world.env.center.post(ChatNotifications::chatChanged,
                              {{"action", "created"}, {"chatId", world.chat->id()}});
        QCOMPARE(world.folders.allFolder()->chats().value(0), world.chat);
        // Its own announcements of a model change are not taken back in.
        world.env.center.post(
            ChatNotifications::modelSelectionChanged,
            {{"isUsingLocalLLM", true}, {"selectedModel", "mistral"}, {"source", "PopOutChatView"}});
        QVERIFY(view.viewModel()->selectedLocalModel() != QStringLiteral("mistral"));
    }

    // The folder manager's synchronisation merges a chat's file into the one chat object every view shows. A
    // pop-out view told of it reads the file itself only while its chat is still empty: a chat that holds
    // messages is not read again, whole, on the main thread. Another action, or another chat, reads nothing.
    void popOutViewReadsItsEmptyChatWhenItIsSynchronized_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("thisChat");
        QTest::addColumn<bool>("holdsAMessage");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("synchronized") << "synchronized" << true << false << QStringList{"stored"};
        QTest::newRow("updated") << "updated" << true << false << QStringList{};
        QTest::newRow("another chat synchronized") << "synchronized" << false << false << QStringList{};
        QTest::newRow("synchronized, holding a message")
            << "synchronized" << true << true << QStringList{"mine"};
    }

    void popOutViewReadsItsEmptyChatWhenItIsSynchronized()
    {
        QFETCH(QString, action);
        QFETCH(bool, thisChat);
        QFETCH(bool, holdsAMessage);
        QFETCH(QStringList, expected);
        ViewWorld world(QStringLiteral("views-popout-sync"));
        LogCapture logs;
        const QDateTime now = world.env.scheduler.now();
        const Message mine = Message::make(world.chat->id(), "user", "mine", LLMType::Local, now);
        if (holdsAMessage)
            world.chat->setMessages({mine});
        PopOutChatView view(world.chat, world.context);
        view.show();
        world.env.settle();
        // The view's first read filed the empty chat; that write is over before the other writer's lands.
        world.env.flushWrites();
        ChatData stored = world.chat->snapshot();
        stored.messages = {Message::make(world.chat->id(), "user", "stored", LLMType::Local, now.addSecs(1))};
        if (holdsAMessage)
            stored.messages.prepend(mine);
        world.env.writeFile(world.env.chatPath(world.chat->id()), stored.encode());
        const QString id = thisChat ? world.chat->id() : QUuid::createUuid().toString(QUuid::WithoutBraces);
        world.env.center.post(ChatNotifications::chatChanged, {{"chatId", id}, {"action", action}});
        world.env.settle();
        QStringList contents;
        for (const Message& m : world.chat->messages())
            contents.append(m.content);
        QCOMPARE(contents, expected);
        QCOMPARE(logs.contains(
                     QStringLiteral("PopOutChatView: Received chat synchronization notification for chat ") +
                     world.chat->id()),
                 thisChat && action == QLatin1String("synchronized"));
    }

    // "New Chat" in the floating window announces a new chat at once (naming none), then makes an empty chat
    // named "New Chat" and shows it in the window's place. When no chat can be made, the window stays as it
    // was and the failure is logged.
    void popOutNewChatShowsAFreshChatInItsPlace_data()
    {
        QTest::addColumn<bool>("canMake");
        QTest::newRow("made") << true;
        QTest::newRow("no chat can be made") << false;
    }

    void popOutNewChatShowsAFreshChatInItsPlace()
    {
        QFETCH(bool, canMake);
        ViewWorld world(QStringLiteral("views-popout-new"));
        LogCapture logs;
        world.chat->setMessages(
            {Message::make(world.chat->id(), "user", "Hello", LLMType::Local, world.env.scheduler.now())});
        ChatCreationService creation(world.sender);
        creation.setFolderManager(&world.folders);
        ChatUiContext context = world.context;
        if (canMake)
            context.chatCreation = &creation;
        WindowManager manager(context);
        creation.setWindowOpener(&manager);
        manager.openChatWindow(world.chat);
        QPointer<ChatWindowController> first = manager.windowController();
        auto* window = qobject_cast<PopOutChatWindow*>(first->window());
        QVERIFY(window);
        world.env.record({ChatNotifications::chatChanged});
        window->newChatButton()->click();
        const QList<Notification> posted = world.env.recorded();
        QVERIFY(!posted.isEmpty());
        QCOMPARE(posted.first().userInfo.value("action").toString(), QStringLiteral("created"));
        QCOMPARE(posted.first().userInfo.value("source").toString(), QStringLiteral("TransparentWindow"));
        QVERIFY(!posted.first().userInfo.contains("chatId"));
        world.env.advance(0.5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!canMake) {
            QCOMPARE(manager.windowController(), first.data());
            QVERIFY(window->isVisible());
            QVERIFY(logs.contains(QStringLiteral("Error creating chat from popped out window: ")));
            return;
        }
        QVERIFY(!first);
        ChatWindowController* shown = manager.windowController();
        QVERIFY(shown);
        const ChatPtr made = shown->chat();
        QVERIFY(made && made != world.chat);
        QCOMPARE(made->name(), QStringLiteral("New Chat"));
        QVERIFY(made->messages().isEmpty());
        QVERIFY(world.sender.requests.isEmpty());
        QCOMPARE(shown->window()->windowTitle(), QStringLiteral("New Chat"));
        QVERIFY(shown->window()->isVisible());
        QCOMPARE(world.folders.findChat(made->id()), made);
        QVERIFY(logs.contains(
            QStringLiteral("Chat created from popped out window: %1 - New Chat").arg(made->id())));
    }

    // Twenty models, opened from a composer halfway down the screen: the picker stays on the screen, its list
    // scrolls within the height the picker allows, and every model can be brought into view there and picked.
    void everyModelOfALongListCanBeReached_data()
    {
        QTest::addColumn<bool>("hybrid");
        QTest::addColumn<int>("listHeight");
        QTest::newRow("hybrid") << true << 300;
        QTest::newRow("local models") << false << 250;
    }
    void everyModelOfALongListCanBeReached()
    {
        QFETCH(bool, hybrid);
        QFETCH(int, listHeight);
        ViewWorld world(QStringLiteral("views-many-models"));
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
        QStringList models{QStringLiteral("NAME")};
        for (int i = 1; i <= 20; ++i)
            models.append(QStringLiteral("model-%1:latest").arg(i));
        world.models.models = models;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* composer = new ChatInputView(world.context, hybrid, &window);
        layout->addStretch(1);
        layout->addWidget(composer);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        window.resize(500, 300);
        window.move(screen.left() + 40, screen.center().y() - 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        composer->toggleModelSelector();
        ModelPicker* picker = composer->modelPicker();
        QVERIFY(picker && picker->isVisible());
        QCOMPARE(picker->modelRows().size(), 20);
        const QRect placed = picker->frameGeometry();
        QVERIFY2(screen.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4, hint %5x%6")
                                                         .arg(placed.x())
                                                         .arg(placed.y())
                                                         .arg(placed.width())
                                                         .arg(placed.height())
                                                         .arg(picker->sizeHint().width())
                                                         .arg(picker->sizeHint().height())));
        QScrollArea* list = picker->modelList();
        QVERIFY(list);
        QCOMPARE(list->height(), listHeight);
        const QRect shown(list->viewport()->mapToGlobal(QPoint(0, 0)), list->viewport()->size());
        QVERIFY(screen.contains(shown));
        for (int i = 1; i <= 20; ++i) {
            const QString name = QStringLiteral("model-%1:latest").arg(i);
            QPushButton* row = nullptr;
            for (QPushButton* button : picker->findChildren<QPushButton*>())
                row = button->accessibleName() == name ? button : row;
            QVERIFY2(row, qPrintable(name));
            list->ensureWidgetVisible(row, 0, 0);
            const QRect at(row->mapToGlobal(QPoint(0, 0)), row->size());
            QVERIFY2(shown.contains(at), qPrintable(name));
        }
        // A row brought into view is picked with a click.
        QSignalSpy chosen(composer, &ChatInputView::localModelSelected);
        QPushButton* last = nullptr;
        for (QPushButton* button : picker->findChildren<QPushButton*>())
            last = button->accessibleName() == QLatin1String("model-20:latest") ? button : last;
        QTest::mouseClick(last, Qt::LeftButton);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(composer->selectedModel().value_or(QString()), QStringLiteral("model-20:latest"));
    }

    // The model picker lists the cloud as not offered yet: a greyed "Cloud AI" row marked
    // "Coming Soon" at its end in small type, which nothing can pick. A list of local models only (a composer
    // that is not hybrid) shows it above its models, and only the hint when there are none.
    void theCloudRowIsMarkedComingSoonAndCannotBePicked_data()
    {
        QTest::addColumn<bool>("hybrid");
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<bool>("cloudRow");
        QTest::addColumn<bool>("symbol");
        const QStringList two{"NAME", "llama3:8b", "llava"};
        QTest::newRow("hybrid, models") << true << two << true << true;
        QTest::newRow("hybrid, none downloaded") << true << QStringList{"NAME"} << true << true;
        QTest::newRow("local models") << false << two << true << false;
        QTest::newRow("local models, none downloaded") << false << QStringList{"NAME"} << false << false;
    }

    void theCloudRowIsMarkedComingSoonAndCannotBePicked()
    {
        QFETCH(bool, hybrid);
        QFETCH(QStringList, models);
        QFETCH(bool, cloudRow);
        QFETCH(bool, symbol);
        ModelPicker picker(hybrid);
        picker.setModels(models, true, QStringLiteral("llava"));
        picker.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto* cloud = picker.findChild<QPushButton*>(QStringLiteral("cloudRow"));
        QCOMPARE(cloud != nullptr, cloudRow);
        if (!cloud)
            return;
        QVERIFY(!cloud->isEnabled());
        QSignalSpy chosen(&picker, &ModelPicker::modelChosen);
        QTest::mouseClick(cloud, Qt::LeftButton);
        QVERIFY(chosen.isEmpty());
        QVERIFY(picker.isVisible());
        QStringList texts;
        QLabel* name = nullptr;
        for (QLabel* label : cloud->findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                texts.append(label->text());
            if (label->text() == QLatin1String("Cloud AI"))
                name = label;
        }
        QCOMPARE(texts, (QStringList{"Cloud AI", "Coming Soon"}));
        QCOMPARE(cloud->findChildren<QLabel*>().size(), symbol ? 3 : 2);
        auto* soon = cloud->findChild<QLabel*>(QStringLiteral("comingSoon"));
        QVERIFY(soon && name);
        QVERIFY(QFontInfo(soon->font()).pixelSize() < QFontInfo(name->font()).pixelSize());
        // At the row's end, past the room after the name.
        QVERIFY(soon->geometry().right() >= cloud->width() - cloud->layout()->contentsMargins().right() - 1);
        QVERIFY(soon->geometry().left() > name->geometry().right() + 20);
        // Greyed: drawn in grey, not in the text colour nor the style's colour of disabled text.
        const QColor grey = Theme::named(Theme::Named::Gray, picker.palette());
        for (QLabel* label : {name, soon}) {
            const QImage image = label->grab().toImage();
            const int background = image.pixelColor(0, 0).lightness();
            QColor ink = image.pixelColor(0, 0);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (std::abs(image.pixelColor(x, y).lightness() - background) >
                        std::abs(ink.lightness() - background))
                        ink = image.pixelColor(x, y);
            QVERIFY2(std::abs(ink.lightness() - grey.lightness()) <= 25,
                     qPrintable(ink.name() + QLatin1Char(' ') + label->text()));
        }
    }

    // The rule under the note chat panel's header is a faint hairline in light and dark alike, not a line
    // in the text colour.
    void theNotePanelsHeaderRuleIsFaintInLightAndDark_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void theNotePanelsHeaderRuleIsFaintInLightAndDark()
    {
        QFETCH(bool, dark);
        ViewWorld world(QStringLiteral("views-notepanel-rule"));
        NoteChatPanel panel(world.context, nullptr);
        panel.setPalette(Screenshots::schemePalette(dark));
        panel.setChat(world.chat, note(QStringLiteral("N1"), QStringLiteral("Plan"), false, 0));
        panel.resize(NoteChatPanel::kPanelWidth, 400);
        panel.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget* rule = panel.headerDivider();
        QVERIFY(rule);
        const QRect drawn(rule->mapTo(&panel, QPoint(0, 0)), rule->size());
        QCOMPARE(drawn.height(), 1);
        const QImage image = panel.grab().toImage();
        const int x = panel.width() / 2;
        const QColor line = image.pixelColor(x, drawn.top());
        for (const QColor& beside :
             {image.pixelColor(x, drawn.top() - 1), image.pixelColor(x, drawn.top() + 1)}) {
            const int difference = std::abs(line.lightness() - beside.lightness());
            QVERIFY2(difference >= 3 && difference <= 60,
                     qPrintable(line.name() + QLatin1Char(' ') + beside.name()));
        }
    }

    // The narrow floating view keeps its composer closer to the edges and its loading strip off them, sets
    // its messages 10 px below a strip in the text background, and drops images when it goes. The main
    // window's view has no strip, and its loading strip runs from edge to edge.
    void popOutViewIsTighterAndLeavesNoImagesBehind()
    {
        ViewWorld world(QStringLiteral("views-popout-tight"));
        PopOutChatView popOut(world.chat, world.context);
        ChatView main(world.chat, world.context);
        QCOMPARE(popOut.composer()->parentWidget()->layout()->contentsMargins(), QMargins(16, 10, 16, 10));
        QCOMPARE(main.composer()->parentWidget()->layout()->contentsMargins(), QMargins(32, 20, 32, 20));
        const int side = popOut.style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
        QVERIFY(side > 0);
        QCOMPARE(popOut.modelLoadingBar()->layout()->contentsMargins(), QMargins(side, 8, side, 4));
        QCOMPARE(main.modelLoadingBar()->layout()->contentsMargins(), QMargins(0, 8, 0, 4));
        QVERIFY(!main.topStrip());
        for (ChatView* view : {static_cast<ChatView*>(&popOut), &main}) {
            view->resize(450, 480);
            view->show();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(popOut.topStrip() && popOut.topStrip()->isVisible());
        QCOMPARE(popOut.topStrip()->geometry(), QRect(0, 0, 450, 10));
        QCOMPARE(popOut.topStrip()->backgroundRole(), QPalette::Base);
        QVERIFY(popOut.topStrip()->autoFillBackground());
        QCOMPARE(popOut.transcript()->geometry().top(), 10);
        QCOMPARE(main.transcript()->geometry().top(), 0);
        popOut.show();
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = world.env.root + QStringLiteral("/red.png");
        QVERIFY(image.save(path));
        popOut.viewModel()->attachImageFromFile(path);
        QTRY_VERIFY(!popOut.viewModel()->isProcessingImage());
        QTRY_COMPARE(popOut.viewModel()->attachedImages().size(), 1);
        popOut.hide();
        QTRY_VERIFY(popOut.viewModel()->attachedImages().isEmpty());
    }

    // The pop-out window opens over the main window, whatever window is active at the time.
    void popOutCentresOnTheMainWindow()
    {
        ViewWorld world(QStringLiteral("views-centre"));
        QWidget mainWindow;
        mainWindow.setGeometry(100, 100, 900, 700);
        mainWindow.show();
        QWidget settings;
        settings.setGeometry(1200, 50, 500, 400);
        settings.show();
        settings.activateWindow();
        WindowManager manager(world.context);
        manager.setMainWindow(&mainWindow);
        manager.openChatWindow(world.chat);
        QWidget* window = manager.windowController()->window();
        QCOMPARE(window->geometry().center(), mainWindow.frameGeometry().center());
        QCOMPARE(window->size(), WindowManager::kChatWindowSize);
        manager.closeChatWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!manager.windowController());
    }

    // Signing out closes the pop-out: its chat is listed again, as one object, after the next sign-in.
    void signingOutClosesThePopOut()
    {
        ViewWorld world(QStringLiteral("views-popout-signout"));
        WindowManager manager(world.context);
        manager.openChatWindow(world.chat);
        QPointer<QWidget> window = manager.windowController()->window();
        QVERIFY(window && window->isVisible());
        world.env.center.post(ChatNotifications::userDidLogout);
        QVERIFY(!manager.windowController());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window || !window->isVisible());
        QVERIFY(!world.folders.poppedOutChat());
    }

    // A pop-out closed by its own button or by the window manager stops pulling the selection to its chat.
    void aClosedPopOutLeavesTheSelectionAlone()
    {
        ViewWorld world(QStringLiteral("views-closed-popout"));
        WindowManager manager(world.context);
        manager.openChatWindow(world.chat);
        QWidget* window = manager.windowController()->window();
        QVERIFY(window->close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!manager.windowController());
        const ChatPtr other =
            Chat::create(QStringLiteral("d"), QStringLiteral("llama3"), {}, world.env.scheduler.now());
        world.folders.selectChat(other);
        world.env.center.post(ChatNotifications::messageUpdated, {{"chatId", world.chat->id()}});
        world.env.advance(0.3);
        QCOMPARE(world.folders.selectedChat(), other);
    }

    // Pictures of the screens for a person to look at, into <folder>/chat, only when TALVO_SCREENSHOTS names
    // a folder, as for every other picture test.
    void screenshots()
    {
        if (!Screenshots::wanted())
            QSKIP("pictures only with TALVO_SCREENSHOTS set");
        const auto shoot = [](QWidget* widget, const QString& name) {
            return Screenshots::save(widget, QStringLiteral("chat"), name);
        };
        ViewWorld world(QStringLiteral("views-shots"));
        world.models.models = {"NAME", "llama3:8b", "llava"};
        world.notes.items = {note(QStringLiteral("m1"), QStringLiteral("Team sync"), true, 1)};
        const QDateTime t = world.env.scheduler.now();
        world.chat->setMessages(
            {Message::make(world.chat->id(), "user", "How do I read a file in **Rust**?", LLMType::Local, t),
             Message::make(
                 world.chat->id(), "assistant",
                 "Use `std::fs`:\n\n```rust\nuse std::fs;\n\nfn main() {\n    // read it all\n    let text = "
                 "fs::read_to_string(\"notes.txt\").unwrap();\n    println!(\"{}\", text.len());\n}\n```\n\n"
                 "| Call | Returns |\n|---|---|\n| `read_to_string` | `String` |\n\n- [x] open\n- [ ] "
                 "parse\n\n"
                 "See [the docs](https://doc.rust-lang.org/std/fs/).",
                 LLMType::Local, t.addSecs(1)),
             Message::make(world.chat->id(), "user", "Thanks!", LLMType::Local, t.addSecs(2)),
             Message::make(world.chat->id(), "assistant", "You're welcome.", LLMType::Cloud, t.addSecs(3))});
        for (bool dark : {false, true}) {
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
            const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
            {
                ChatView view(world.chat, world.context);
                view.resize(640, 720);
                view.show();
                view.composer()->toggleNote(world.notes.items.first());
                view.composer()->setText(QStringLiteral("Another question"));
                world.env.settle();
                view.transcript()->scrollToBottom();
                QVERIFY(shoot(&view, QStringLiteral("chatview") + suffix));
            }
            {
                // A long answer: nested lists, a table, code inside a numbered step and a quote.
                const ChatPtr longChat =
                    Chat::create(QStringLiteral("Long"), QStringLiteral("llama3"), {}, t);
                longChat->setMessages(
                    {Message::make(longChat->id(), "user", "How should a desktop app store its data?",
                                   LLMType::Local, t),
                     Message::make(
                         longChat->id(), "assistant",
                         "Here is a plan in **three steps**.\n\n"
                         "1. Pick a format:\n"
                         "   - JSON for small records\n"
                         "     - one file per item\n"
                         "     - written in full on each save\n"
                         "   - SQLite for large sets\n"
                         "2. Create the folder:\n\n"
                         "   ```bash\n   mkdir -p ~/.local/share/talvo\n   chmod 700 ~/.local/share/talvo\n  "
                         " ```\n"
                         "3. Write safely:\n\n"
                         "   ```python\n   import json, os\n\n   def save(path, data):\n"
                         "       tmp = path + \".tmp\"\n       with open(tmp, \"w\") as f:\n"
                         "           json.dump(data, f)\n       os.replace(tmp, path)\n   ```\n\n"
                         "## Summary\n\n"
                         "| Format | Good for | Cost |\n|---|---|---|\n| JSON | small records | low |\n"
                         "| SQLite | queries | medium |\n\n"
                         "> Keep a backup before you migrate.\n>\n> ```sh\n> cp -r data data.bak\n> ```\n\n"
                         "That is all; see [the docs](https://example.org/docs).",
                         LLMType::Local, t.addSecs(1))});
                ChatView view(longChat, world.context);
                view.resize(760, 1700);
                view.show();
                world.env.settle();
                QVERIFY(shoot(&view, QStringLiteral("chat-long-answer") + suffix));
                // A wide window: the answer keeps its reading column, in the middle.
                view.resize(1600, 1700);
                world.env.settle();
                QVERIFY(shoot(&view, QStringLiteral("chat-long-answer-wide") + suffix));
                view.resize(view.minimumSizeHint().expandedTo(QSize(480, 700)));
                world.env.settle();
                view.transcript()->scrollToBottom();
                QVERIFY(shoot(&view, QStringLiteral("chat-long-answer-narrow") + suffix));
            }
            {
                // The keyboard on a code block too wide for the column: the block's ring shows it.
                const ChatPtr wideChat =
                    Chat::create(QStringLiteral("Wide"), QStringLiteral("llama3"), {}, t);
                wideChat->setMessages(
                    {Message::make(wideChat->id(), "user", "How do I list the files?", LLMType::Local, t),
                     Message::make(wideChat->id(), "assistant",
                                   "Like this:\n\n```sh\nfind ~/.local/share/talvo -type f -name '*.json' "
                                   "-newer ~/.local/share/talvo/last-backup -print0 | xargs -0 ls -l\n```\n\n"
                                   "Or shorter:\n\n```sh\nls ~/.local/share/talvo\n```\n\nSee "
                                   "[the manual](https://example.org/find).",
                                   LLMType::Local, t.addSecs(1))});
                ChatView view(wideChat, world.context);
                view.resize(560, 560);
                view.show();
                QVERIFY(QTest::qWaitForWindowActive(&view));
                world.env.settle();
                QList<QScrollArea*> stops;
                for (auto* block : view.findChildren<CodeBlockWidget*>()) {
                    for (auto* area : block->findChildren<QScrollArea*>()) {
                        if (area->focusPolicy() & Qt::TabFocus)
                            stops << area;
                    }
                }
                QCOMPARE(stops.size(), 1);
                stops.first()->setFocus(Qt::TabFocusReason);
                world.env.settle();
                QVERIFY(shoot(&view, QStringLiteral("chat-keyboard-on-code") + suffix));
            }
            {
                ChatWindowController controller(world.chat, world.context);
                controller.window()->resize(400, 400);
                controller.showWindow();
                world.env.settle();
                QVERIFY(shoot(controller.window(), QStringLiteral("popout-min") + suffix));
            }
            {
                // A short chat from the top of the pane, in the window and in the floating window while a
                // model loads.
                const ChatPtr shortChat =
                    Chat::create(QStringLiteral("Short"), QStringLiteral("llama3"), {}, t);
                shortChat->setMessages({Message::make(shortChat->id(), "user", "Hello!", LLMType::Local, t),
                                        Message::make(shortChat->id(), "assistant", "Hi! How can I help?",
                                                      LLMType::Local, t.addSecs(1))});
                ChatView view(shortChat, world.context);
                view.resize(640, 480);
                view.show();
                world.env.settle();
                QVERIFY(shoot(&view, QStringLiteral("chat-short") + suffix));
                ChatWindowController controller(shortChat, world.context);
                controller.window()->resize(400, 400);
                controller.showWindow();
                controller.chatView()->viewModel()->setModelLoading(true);
                controller.chatView()->viewModel()->setModelLoadingProgress(0.4);
                world.env.settle();
                QVERIFY(shoot(controller.window(), QStringLiteral("popout-short-loading") + suffix));
            }
            {
                ChatView view(world.chat, world.context);
                view.resize(view.minimumSizeHint());
                view.show();
                world.env.settle();
                QVERIFY(shoot(&view, QStringLiteral("chatview-min") + suffix));
                RecordingWindowOpener opener;
                NoteChatPanel panel(world.context, &opener);
                panel.setChat(world.chat, world.notes.items.first());
                panel.resize(NoteChatPanel::kPanelWidth, 600);
                panel.show();
                world.env.settle();
                QVERIFY(shoot(&panel, QStringLiteral("notepanel") + suffix));
            }
            {
                ChatInputView composer(world.context, true);
                composer.resize(420, 80);
                composer.show();
                composer.toggleModelSelector();
                world.env.settle();
                QVERIFY(shoot(composer.modelPicker(), QStringLiteral("modelpicker") + suffix));
                composer.toggleModelSelector();
                composer.toggleMentionSelector();
                world.env.settle();
                QVERIFY(shoot(composer.mentionPicker(), QStringLiteral("mentionpicker") + suffix));
                composer.toggleMentionSelector();
                composer.setProcessingImage(true);
                composer.setText(QStringLiteral("What is in this picture?"));
                composer.resize(420, composer.sizeHint().height());
                world.env.settle();
                QVERIFY(shoot(&composer, QStringLiteral("composer-processing") + suffix));
            }
            {
                // Twenty models: the list scrolls.
                FakeModels many;
                many.models = {QStringLiteral("NAME")};
                for (int i = 1; i <= 20; ++i)
                    many.models.append(QStringLiteral("model-%1:latest").arg(i));
                ChatUiContext context = world.context;
                context.models = &many;
                ChatInputView composer(context, true);
                composer.resize(420, 80);
                composer.show();
                composer.toggleModelSelector();
                world.env.settle();
                QVERIFY(shoot(composer.modelPicker(), QStringLiteral("modelpicker-long") + suffix));
            }
            {
                // A person without a local model asks: the cloud's notice answers, under the cloud's tag.
                const ChatPtr first = Chat::create(QStringLiteral("First"), QStringLiteral("gpt-4o"), {}, t);
                first->setMessages(
                    {Message::make(first->id(), "user", "What is the capital of Portugal?", LLMType::Local,
                                   t),
                     Message::make(
                         first->id(), "system",
                         "Cloud models support coming soon! In the meantime, please download and use "
                         "a local model to get started. You can download models in Settings > LLM "
                         "Settings. To answer with a local model, switch on \"Enable Local LLM\" and "
                         "\"Use Local LLM by Default\" there, or choose the model in this chat's model menu.",
                         LLMType::Cloud, t.addSecs(1))});
                ChatView view(first, world.context);
                view.resize(480, 480);
                view.show();
                world.env.settle();
                QVERIFY(shoot(&view, QStringLiteral("chat-coming-soon") + suffix));
            }
            {
                // The pickers as the keyboard leaves them: the model picker on its second row, the note
                // picker with a row ticked by Space and the keyboard on it.
                world.notes.items = {note(QStringLiteral("m1"), QStringLiteral("Team sync"), true, 1),
                                     note(QStringLiteral("n1"), QStringLiteral("Plan"), false, 2)};
                ChatInputView composer(world.context, true);
                composer.resize(420, 80);
                composer.show();
                composer.toggleModelSelector();
                world.env.settle();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
                world.env.settle();
                QVERIFY(shoot(composer.modelPicker(), QStringLiteral("modelpicker-keyboard") + suffix));
                composer.modelPicker()->close();
                composer.toggleMentionSelector();
                world.env.settle();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
                world.env.settle();
                QVERIFY(shoot(composer.mentionPicker(), QStringLiteral("mentionpicker-keyboard") + suffix));
                composer.mentionPicker()->close();
                world.notes.items = {note(QStringLiteral("m1"), QStringLiteral("Team sync"), true, 1)};
            }
            {
                // The note picker of a composer at the top of the screen opens below it: both as they stand
                // on the screen.
                QWidget window(nullptr, Qt::FramelessWindowHint);
                auto* layout = new QVBoxLayout(&window);
                layout->setContentsMargins(0, 0, 0, 0);
                auto* composer = new ChatInputView(world.context, true, &window);
                layout->addWidget(composer);
                window.resize(420, composer->sizeHint().height());
                window.move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
                window.show();
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                composer->toggleMentionSelector();
                world.env.settle();
                NoteMentionPicker* picker = composer->mentionPicker();
                QVERIFY(picker && picker->isVisible());
                const QRect windowAt = window.frameGeometry();
                const QRect pickerAt = picker->frameGeometry();
                const QRect both = windowAt.united(pickerAt);
                QImage screen(both.size(), QImage::Format_ARGB32);
                screen.fill(Qt::gray);
                QPainter painter(&screen);
                painter.drawImage(windowAt.topLeft() - both.topLeft(), window.grab().toImage());
                painter.drawImage(pickerAt.topLeft() - both.topLeft(), picker->grab().toImage());
                painter.end();
                QVERIFY(Screenshots::save(screen, QStringLiteral("chat"),
                                          QStringLiteral("mentionpicker-top-of-screen") + suffix));
                picker->close();
            }
            {
                // A chat whose model was removed: the line above the message box, and the keyboard on a
                // code block's copy button.
                const ChatPtr old = Chat::create(QStringLiteral("Old"), QStringLiteral("phi3:latest"), {}, t);
                old->setMessages({Message::make(old->id(), "user", "Show me", LLMType::Local, t),
                                  Message::make(old->id(), "assistant", "Here:\n\n```sh\necho hello\n```",
                                                LLMType::Local, t.addSecs(1))});
                world.env.defaults.set(DefaultsKeys::localLLMEnabled, true);
                ChatView view(old, world.context);
                view.resize(560, 480);
                view.show();
                QVERIFY(QTest::qWaitForWindowActive(&view));
                world.env.settle();
                for (QWidget* button : view.findChildren<QToolButton*>())
                    if (button->accessibleName() == QLatin1String("Copy code"))
                        button->setFocus(Qt::TabFocusReason);
                world.env.settle();
                QVERIFY(shoot(&view, QStringLiteral("chat-model-not-installed") + suffix));
                // A send refused for the missing model: the question back in the box, the line again.
                world.sender.outcome = ChatSendOutcome::ModelNotInstalled;
                view.composer()->field()->setFocus(Qt::OtherFocusReason);
                QTest::keyClicks(view.composer()->field(), QStringLiteral("Say hello again"));
                QTest::keyClick(view.composer()->field(), Qt::Key_Return);
                world.env.settle();
                world.sender.outcome = ChatSendOutcome::Started;
                QVERIFY(shoot(&view, QStringLiteral("chat-model-not-installed-send-refused") + suffix));
                view.viewModel()->setNewMessage(QString());
                // A send waiting for a slow model server: the question in the box, the wait shown.
                world.sender.holds = true;
                QTest::keyClicks(view.composer()->field(), QStringLiteral("Say hello again"));
                QTest::keyClick(view.composer()->field(), Qt::Key_Return);
                world.env.advance(0.3);
                QVERIFY(shoot(&view, QStringLiteral("chat-checking-the-model") + suffix));
                {
                    PopOutChatView narrow(old, world.context);
                    narrow.resize(narrow.minimumSize());
                    narrow.show();
                    world.sender.outcome = ChatSendOutcome::Started;
                    QTest::keyClicks(narrow.composer()->field(), QStringLiteral("Say hello again"));
                    QTest::keyClick(narrow.composer()->field(), Qt::Key_Return);
                    world.env.advance(0.3);
                    QVERIFY(shoot(&narrow, QStringLiteral("chat-checking-the-model-least-size") + suffix));
                    // Both views answered while they are open.
                    world.sender.release(ChatSendOutcome::ModelNotInstalled);
                    world.sender.release(ChatSendOutcome::ModelNotInstalled);
                }
                world.sender.holds = false;
                world.sender.outcome = ChatSendOutcome::Started;
                view.viewModel()->setNewMessage(QString());
                // The same line in the floating window at its least width.
                ChatWindowController controller(old, world.context);
                controller.window()->resize(400, 400);
                controller.showWindow();
                world.env.settle();
                QVERIFY(shoot(controller.window(), QStringLiteral("popout-model-not-installed") + suffix));
                world.env.defaults.reset(DefaultsKeys::localLLMEnabled);
            }
        }
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
};

QTEST_MAIN(TestChatViews)
#include "tst_chat_views.moc"
