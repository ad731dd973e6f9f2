#include "InsertionTestEnvironment.h"

#include "input/PersonsClipboard.h"
#include "pasteboard/SystemPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>

#include <algorithm>
#include <memory>

// What comes back of the person's clipboard after the pastes and at quit, and what is left as it is, against
// the clipboard of this process: another program's copy is made by writing it here.
namespace {

// The clipboard of this process, whose owner may not say in time what it holds (a hung program), whose
// answers may be held until the test gives them, and which the focused field may hold (the person copied
// there).
struct Owners : SystemPasteboard
{
    bool answersInTime = true;
    bool holdsAnswers = false;
    bool heldByField = false;
    QList<std::function<void()>> held;

    void requestContents(bool withClipboard, bool withSelection, QObject* context,
                         std::function<void(const PasteboardContents&)> ready) override
    {
        auto read = [this, withClipboard, withSelection, context = QPointer<QObject>(context), ready] {
            if (!context)
                return;
            SystemPasteboard::requestContents(
                withClipboard, withSelection, context,
                [withClipboard, late = !answersInTime, ready](PasteboardContents contents) {
                    if (withClipboard && late) {
                        contents.clipboard = {};
                        contents.clipboardUnknown = true;
                    }
                    ready(contents);
                });
        };
        if (holdsAnswers)
            held.append(read);
        else
            read();
    }
    bool clipboardOwnedByFocusedProgram() const override { return heldByField; }
};

// What the person copied: several formats, their text among them.
ClipboardSnapshot personsCopy()
{
    return {{{QStringLiteral("text/plain"), "the person's copy"},
             {QStringLiteral("text/html"), "<b>the person's copy</b>"},
             {QStringLiteral("image/png"), QByteArray::fromHex("89504e470d0a1a0a00ff")},
             {QStringLiteral("application/x-their-own"), QByteArray("\x00\x01 bytes", 8)}}};
}

ClipboardSnapshot newerCopy()
{
    return {{{QStringLiteral("text/plain"), "a newer copy"}, {QStringLiteral("text/html"), "<i>newer</i>"}}};
}

ClipboardSnapshot textOnly(const QString& text)
{
    return {{{QStringLiteral("text/plain"), text.toUtf8()}}};
}

// Another program takes the clipboard with `content`.
void copy(const ClipboardSnapshot& content)
{
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : content.formats)
        data->setData(format, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

QStringList described(const ClipboardSnapshot& snapshot)
{
    QStringList formats;
    for (const auto& [format, bytes] : snapshot.formats)
        formats << format + u'=' + QString::fromLatin1(bytes.toHex());
    std::ranges::sort(formats);
    return formats;
}

const QString kPhrase = QStringLiteral("the phrase");
const QString kKept = QStringLiteral("words kept for the person");

} // namespace

class PersonsClipboardTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<InsertionTestEnvironment> env;
    std::unique_ptr<Owners> owners;

    // The clipboard holds every format of the person's copy, of the newer one, or the phrase as the person
    // copied it; or a text of Talvo's still stands there.
    static void clipboardHolds(const QString& name)
    {
        if (name == QLatin1String("Talvo's phrase") || name == QLatin1String("Talvo's kept words")) {
            QVERIFY(Pasteboard::shared().holdsTransientText(name.endsWith(u"phrase") ? kPhrase : kKept));
            return;
        }
        const ClipboardSnapshot expected = name == QLatin1String("person's") ? personsCopy()
                                           : name == QLatin1String("newer")  ? newerCopy()
                                                                             : textOnly(kPhrase);
        QCOMPARE(described(Pasteboard::shared().snapshot()), described(expected));
    }
    // Sets the clipboard aside for a paste, as a paste about to begin does; the answer is taken at once.
    static void setAside(PersonsClipboard& clipboard)
    {
        const std::optional<PersonsClipboard::Parts> parts = clipboard.partsToSetAside(false);
        QVERIFY(parts && parts->clipboard);
        bool saved = false;
        clipboard.setAside(*parts, [&saved] { saved = true; });
        QVERIFY(saved);
    }
    // What happens once the phrase is on the clipboard.
    void meanwhile(PersonsClipboard& clipboard, const QString& what)
    {
        if (what == QLatin1String("a newer copy")) {
            copy(newerCopy());
        } else if (what == QLatin1String("a manager takes the phrase back")) {
            copy(textOnly(kPhrase));
        } else if (what == QLatin1String("the person copies the phrase in the field")) {
            owners->heldByField = true;
            copy(textOnly(kPhrase));
        } else if (what == QLatin1String("the field copies after its read")) {
            clipboard.personCopiesInField();
            copy(textOnly(kPhrase));
        } else if (what == QLatin1String("a copy before the read, held back")) {
            copy(newerCopy());
            clipboard.holdBackCopy(Pasteboard::shared().snapshot());
        } else {
            QCOMPARE(what, QStringLiteral("nothing"));
        }
    }

private Q_SLOTS:
    void init()
    {
        env = std::make_unique<InsertionTestEnvironment>(QStringLiteral("personsclipboard"));
        owners = std::make_unique<Owners>();
        Pasteboard::setShared(owners.get());
        copy(personsCopy());
    }
    void cleanup()
    {
        Pasteboard::setShared(nullptr);
        owners.reset();
        env.reset();
    }

    // After the pastes: the person's content comes back, every format, only over a text of Talvo's or a
    // manager's copy of the phrase; a copy made since stays, and what an owner that did not answer held is
    // not known, so the clipboard is left as it is.
    void whatComesBackAfterThePastes_data()
    {
        QTest::addColumn<QString>("happens");
        QTest::addColumn<bool>("ownerAnswers");
        QTest::addColumn<bool>("checksTakeBack");
        QTest::addColumn<QString>("after");
        QTest::newRow("the phrase still there") << "nothing" << true << false << "person's";
        QTest::newRow("a newer copy") << "a newer copy" << true << true << "newer";
        QTest::newRow("a manager took the phrase back")
            << "a manager takes the phrase back" << true << true << "person's";
        QTest::newRow("the person copied the phrase in the field")
            << "the person copies the phrase in the field" << true << true << "phrase";
        QTest::newRow("the field copied after its read")
            << "the field copies after its read" << true << true << "phrase";
        QTest::newRow("a copy made before the read comes back")
            << "a copy before the read, held back" << true << false << "newer";
        QTest::newRow("the owner did not answer") << "nothing" << false << false << "Talvo's phrase";
        QTest::newRow("the owner did not answer, then a newer copy")
            << "a newer copy" << false << false << "newer";
    }
    void whatComesBackAfterThePastes()
    {
        QFETCH(QString, happens);
        QFETCH(bool, ownerAnswers);
        QFETCH(bool, checksTakeBack);
        QFETCH(QString, after);
        PersonsClipboard clipboard;
        owners->answersInTime = ownerAnswers;
        setAside(clipboard);
        QVERIFY(clipboard.writePaste(kPhrase, true, false));
        meanwhile(clipboard, happens);
        bool checked = false;
        clipboard.restoreClipboard([&] {
            checked = true;
            clipboard.checkTakeBack([] { return true; },
                                    [&](const std::optional<ClipboardSnapshot>& original) {
                                        if (original)
                                            clipboard.putBackOverTakeBack(*original);
                                    });
        });
        QCOMPARE(checked, checksTakeBack);
        clipboardHolds(after);
        QVERIFY(!clipboard.hasStoredClipboard());
    }

    // At quit, with no event loop and nothing more to come: the person's content comes back over a text of
    // Talvo's (a phrase, words kept for them, which quit writes into a file) or a manager's copy of the
    // phrase; under a phrase pasted over kept words lies the person's own copy, not those words.
    void whatComesBackAtQuit_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("happens");
        QTest::addColumn<bool>("ownerAnswers");
        QTest::addColumn<QString>("after");
        QTest::newRow("a phrase") << "paste"
                                  << "nothing" << true << "person's";
        QTest::newRow("a phrase a manager took back")
            << "paste"
            << "a manager takes the phrase back" << true << "person's";
        QTest::newRow("a phrase, then a newer copy") << "paste"
                                                     << "a newer copy" << true << "newer";
        QTest::newRow("a phrase the person copied in the field")
            << "paste"
            << "the person copies the phrase in the field" << true << "phrase";
        QTest::newRow("a phrase whose read the copy waited for")
            << "paste"
            << "a copy before the read, held back" << true << "newer";
        QTest::newRow("a phrase, the owner did not answer") << "paste"
                                                            << "nothing" << false << "Talvo's phrase";
        QTest::newRow("kept words") << "keep"
                                    << "nothing" << true << "person's";
        QTest::newRow("kept words, then a newer copy") << "keep"
                                                       << "a newer copy" << true << "newer";
        QTest::newRow("a phrase over kept words") << "keep, paste"
                                                  << "nothing" << true << "person's";
        QTest::newRow("a phrase over kept words a manager took back")
            << "keep, paste"
            << "a manager takes the phrase back" << true << "person's";
        QTest::newRow("kept words, the owner did not answer") << "keep"
                                                              << "nothing" << false << "Talvo's kept words";
    }
    void whatComesBackAtQuit()
    {
        QFETCH(QString, before);
        QFETCH(QString, happens);
        QFETCH(bool, ownerAnswers);
        QFETCH(QString, after);
        PersonsClipboard clipboard;
        owners->answersInTime = ownerAnswers;
        setAside(clipboard);
        if (before.startsWith(QLatin1String("keep"))) {
            QVERIFY(clipboard.keepText(kKept));
            QVERIFY(!clipboard.hasStoredClipboard());
        }
        if (before.endsWith(QLatin1String("paste"))) {
            if (before != QLatin1String("paste"))
                setAside(clipboard);
            QVERIFY(clipboard.writePaste(kPhrase, true, false));
        }
        meanwhile(clipboard, happens);
        clipboard.quit();
        clipboardHolds(after);
        QVERIFY(!clipboard.hasStoredClipboard());
    }

    // A save that quit ended, or a take-back check of a paste that is over, answers too late to act on: the
    // clipboard the person has now stays.
    void aLateAnswerChangesNothing()
    {
        PersonsClipboard clipboard;
        owners->holdsAnswers = true;
        const std::optional<PersonsClipboard::Parts> parts = clipboard.partsToSetAside(false);
        QVERIFY(parts);
        bool saved = false;
        clipboard.setAside(*parts, [&saved] { saved = true; });
        clipboard.quit();
        copy(newerCopy());
        for (const auto& answer : std::exchange(owners->held, {}))
            answer();
        QVERIFY(!saved);
        QVERIFY(!clipboard.hasStoredClipboard());
        QCOMPARE(described(Pasteboard::shared().snapshot()), described(newerCopy()));
    }

    // A save for a paste that was then left out is let go only while it is the clipboard as it stood: one
    // kept from before an earlier paste still waits to come back.
    void anUnusedSaveIsLetGoOnlyAsTheClipboardStood()
    {
        PersonsClipboard clipboard;
        setAside(clipboard);
        QVERIFY(clipboard.letGoOfUnusedSave());
        QVERIFY(!clipboard.hasSomethingAside());

        setAside(clipboard);
        QVERIFY(clipboard.writePaste(kPhrase, true, false));
        // The next paste keeps the content set aside before this one.
        QVERIFY(!clipboard.partsToSetAside(false));
        QVERIFY(!clipboard.letGoOfUnusedSave());
        QVERIFY(clipboard.hasStoredClipboard());
        QCOMPARE(described(clipboard.originalClipboardContent()), described(personsCopy()));
    }
};

QTEST_MAIN(PersonsClipboardTest)
#include "tst_personsclipboard.moc"
