#include "keychain/SecretServiceKeychain.h"

#include "LockedLoginKeyring.h"
#include "LoginKeyring.h"
#include "TestServices.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <thread>

// A secret as the Secret Service's interface carries it: session, parameters, value, content type.
struct PlainSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
Q_DECLARE_METATYPE(PlainSecret)

QDBusArgument& operator<<(QDBusArgument& argument, const PlainSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PlainSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// Runs against the real Secret Service of the test session (gnome-keyring, unlocked by scripts/test).
class KeychainTest : public QObject
{
    Q_OBJECT

private:
    const QString service = QStringLiteral("com.talvo.app.test");
    SecretServiceKeychain keychain;

    // The desktop's own tool, as another program (or an earlier Talvo) writes and lists items; its output.
    static QString secretTool(const QStringList& arguments, const QByteArray& input = {})
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), arguments);
        tool.write(input);
        tool.closeWriteChannel();
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    }
    // Stores an item of Talvo's schema in the session's collection (always open), as a plain secret over
    // the service's own interface.
    bool storeInSessionCollection(const QString& account, const QByteArray& value) const
    {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<PlainSecret>();
        QDBusMessage open = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"));
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage opened = QDBusConnection::sessionBus().call(open);
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
            return false;
        const PlainSecret secret{
            opened.arguments().at(1).value<QDBusObjectPath>(), {}, value, QStringLiteral("text/plain")};
        const QMap<QString, QString> attributes{
            {QStringLiteral("xdg:schema"), QStringLiteral("com.talvo.app.Keychain")},
            {QStringLiteral("service"), service},
            {QStringLiteral("account"), account}};
        const QVariantMap properties{
            {QStringLiteral("org.freedesktop.Secret.Item.Label"), QStringLiteral("session copy")},
            {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
        QDBusMessage create = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"),
            QStringLiteral("/org/freedesktop/secrets/collection/session"),
            QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("CreateItem"));
        create << properties << QVariant::fromValue(secret) << true;
        const QDBusMessage created = QDBusConnection::sessionBus().call(create);
        return created.type() == QDBusMessage::ReplyMessage;
    }

    // How many items of every program carry these attributes.
    int listed(const QString& account) const
    {
        return int(
            secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), service,
                        QStringLiteral("account"), account})
                .count(QRegularExpression(QStringLiteral("^\\[/"), QRegularExpression::MultilineOption)));
    }

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SERVICE(TestServices::hasSecretService(), "the Secret Service"); }
    void cleanup()
    {
        (void)keychain.removeAll(service);
        secretTool({QStringLiteral("clear"), QStringLiteral("service"), service});
    }

    void roundTripReplaceAndDelete()
    {
        QVERIFY(keychain.save(service, QStringLiteral("accessToken"), QStringLiteral("first")).has_value());
        QCOMPARE(keychain.load(service, QStringLiteral("accessToken")).value(), QStringLiteral("first"));

        QVERIFY(
            keychain.save(service, QStringLiteral("accessToken"), QStringLiteral("sécond ✓")).has_value());
        QCOMPARE(keychain.load(service, QStringLiteral("accessToken")).value(), QStringLiteral("sécond ✓"));

        QVERIFY(keychain.remove(service, QStringLiteral("accessToken")).has_value());
        const auto missing = keychain.load(service, QStringLiteral("accessToken"));
        QVERIFY(!missing.has_value());
        QCOMPARE(missing.error().code, int(KeychainError::notFound));
        QVERIFY(keychain.remove(service, QStringLiteral("accessToken")).has_value());
    }

    void removeAllTakesOnlyThatService()
    {
        const QString other = QStringLiteral("com.talvo.app.other");
        QVERIFY(keychain.save(service, QStringLiteral("refreshToken"), QStringLiteral("r")).has_value());
        QVERIFY(keychain.save(service, QStringLiteral("userId"), QStringLiteral("u")).has_value());
        QVERIFY(keychain.save(other, QStringLiteral("userId"), QStringLiteral("keep")).has_value());

        QVERIFY(keychain.removeAll(service).has_value());
        QVERIFY(!keychain.load(service, QStringLiteral("refreshToken")).has_value());
        QVERIFY(!keychain.load(service, QStringLiteral("userId")).has_value());
        QCOMPARE(keychain.load(other, QStringLiteral("userId")).value(), QStringLiteral("keep"));
        QVERIFY(keychain.removeAll(other).has_value());
    }

    void accountsOfOneServiceAreSeparate()
    {
        QVERIFY(keychain.save(service, QStringLiteral("tokenExpiration"), QStringLiteral("1")).has_value());
        QVERIFY(keychain.save(service, QStringLiteral("refreshTokenExpiration"), QStringLiteral("2"))
                    .has_value());
        QCOMPARE(keychain.load(service, QStringLiteral("tokenExpiration")).value(), QStringLiteral("1"));
        QCOMPARE(keychain.load(service, QStringLiteral("refreshTokenExpiration")).value(),
                 QStringLiteral("2"));
    }

    // The login keyring locked, as on a desktop that signs in without it: a load asks its unlock question
    // (the desktop's prompter, on the test X server). Refused, the item reads as locked, not as missing, and
    // this keychain asks no more: every later call fails as Locked at once.
    void aLockedKeyringAsksOnce()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        const QString account = QStringLiteral("accessToken");
        QVERIFY(keychain.save(service, account, QStringLiteral("stored")).has_value());
        const LockedLoginKeyring keyring;
        QVERIFY(keyring.isLocked());
        SecretServiceKeychain locked;

        // A call waits for the question's answer: the calls are made on a thread of their own.
        std::atomic<bool> loaded = false;
        Result<QString> first;
        std::jthread firstCall([&] {
            first = locked.load(service, account);
            loaded = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(LoginKeyring::isAsking(), 30000);
        LoginKeyring::answer(false);
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 30000);
        QVERIFY(!first.has_value());
        QCOMPARE(first.error().code, int(KeychainError::locked));

        std::atomic<bool> answered = false;
        QList<int> codes;
        std::jthread laterCalls([&] {
            const auto code = [](const auto& result) {
                return result ? 0 : result.error().code;
            };
            codes = {code(locked.load(service, account)),
                     code(locked.save(service, account, QStringLiteral("new"))),
                     code(locked.remove(service, account))};
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered || LoginKeyring::isAsking(), 30000);
        QVERIFY2(answered, "the keyring asked again");
        QCOMPARE(codes, QList<int>(3, int(KeychainError::locked)));
        QVERIFY(!LoginKeyring::isAsking());

        // The person asks for what needs the keyring (a sign-in): the question comes again.
        locked.askAgainAfterRefusal();
        std::atomic<bool> saved = false;
        Result<void> save;
        std::jthread saving([&] {
            save = locked.save(service, account, QStringLiteral("again"));
            saved = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(saved || LoginKeyring::isAsking(), 30000);
        QVERIFY2(!saved, "the keyring did not ask again");
        LoginKeyring::answer(true);
        QTRY_VERIFY_WITH_TIMEOUT(saved, 30000);
        QVERIFY(save.has_value());
        QCOMPARE(locked.load(service, account).value(), QStringLiteral("again"));
    }

    // Only Talvo's own items are read, replaced and removed, not another program's item that carries the
    // same attributes; an item an earlier version stored (the same attributes, with the schema's name) is.
    void onlyItsOwnItemsAreTouched()
    {
        const QString account = QStringLiteral("accessToken");
        secretTool({QStringLiteral("store"), QStringLiteral("--label=Another program"),
                    QStringLiteral("service"), service, QStringLiteral("account"), account},
                   "another program's");
        QCOMPARE(listed(account), 1);
        const Result<QString> notOurs = keychain.load(service, account);
        QVERIFY(!notOurs.has_value());
        QCOMPARE(notOurs.error().code, int(KeychainError::notFound));
        QCOMPARE(keychain.removeUnlocked(service, account).value(), false);
        QVERIFY(keychain.remove(service, account).has_value());
        QVERIFY(keychain.removeAll(service).has_value());
        QCOMPARE(listed(account), 1);

        secretTool({QStringLiteral("store"), QStringLiteral("--label=com.talvo.app.test/accessToken"),
                    QStringLiteral("xdg:schema"), QStringLiteral("com.talvo.app.Keychain"),
                    QStringLiteral("service"), service, QStringLiteral("account"), account},
                   "stored by an earlier version");
        QCOMPARE(listed(account), 2);
        QCOMPARE(keychain.load(service, account).value(), QStringLiteral("stored by an earlier version"));
        QVERIFY(keychain.save(service, account, QStringLiteral("replaced")).has_value());
        QCOMPARE(listed(account), 2);
        QCOMPARE(keychain.load(service, account).value(), QStringLiteral("replaced"));
        QCOMPARE(keychain.removeUnlocked(service, account).value(), true);
        QCOMPARE(listed(account), 1);
        QVERIFY(secretTool(
                    {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), service})
                    .contains(QStringLiteral("Another program")));
    }

    // Removing only where that asks nobody: an open keyring's item goes; a locked keyring's stays without its
    // unlock question, and that is no refusal: a later call still asks.
    void removingUnlockedAsksNobody()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        const QString account = QStringLiteral("refreshToken");
        QCOMPARE(keychain.removeUnlocked(service, account).value(), false);
        QVERIFY(keychain.save(service, account, QStringLiteral("open")).has_value());
        QCOMPARE(keychain.removeUnlocked(service, account).value(), true);
        QCOMPARE(keychain.load(service, account).error().code, int(KeychainError::notFound));

        QVERIFY(keychain.save(service, account, QStringLiteral("stored")).has_value());
        const LockedLoginKeyring keyring;
        QVERIFY(keyring.isLocked());
        SecretServiceKeychain locked;
        std::atomic<bool> removed = false;
        Result<bool> removal;
        std::jthread removing([&] {
            removal = locked.removeUnlocked(service, account);
            removed = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(removed || LoginKeyring::isAsking(), 30000);
        QVERIFY2(removed, "the keyring asked");
        QVERIFY(!removal.has_value());
        QCOMPARE(removal.error().code, int(KeychainError::locked));

        std::atomic<bool> loaded = false;
        Result<QString> stored;
        std::jthread loading([&] {
            stored = locked.load(service, account);
            loaded = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(LoginKeyring::isAsking(), 30000);
        LoginKeyring::answer(true);
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 30000);
        QCOMPARE(stored.value(), QStringLiteral("stored"));
    }

    // A removal counts only once a search no longer lists the item: clearing answers "removed" as soon as it
    // deleted one match, also when another stays (the Secret Service kept it, or it is in a locked keyring).
    // Here an unlocked copy in the session's collection goes, and the login keyring's own item stays locked.
    void aRemovalCountsOnlyOnceTheItemIsNoLongerListed()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        const QString account = QStringLiteral("userId");
        QVERIFY(keychain.save(service, account, QStringLiteral("login")).has_value());
        const LockedLoginKeyring keyring;
        QVERIFY(keyring.isLocked());
        QVERIFY(storeInSessionCollection(account, "session copy"));
        QCOMPARE(listed(account), 2);

        SecretServiceKeychain locked;
        std::atomic<bool> removed = false;
        Result<bool> removal;
        std::jthread removing([&] {
            removal = locked.removeUnlocked(service, account);
            removed = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(removed || LoginKeyring::isAsking(), 30000);
        QVERIFY2(removed, "the keyring asked");
        QCOMPARE(listed(account), 1);
        QVERIFY2(!removal.has_value(), "an item still listed counted as removed");
    }

    // The start reads the stored sign-in ahead on a thread of its own; a load takes what was read, unless the
    // item was saved or removed after the reading was asked for.
    void itemsReadAheadGiveWhatIsStoredAtTheLoad_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << QString() << QStringLiteral("first");
        QTest::newRow("saved") << QStringLiteral("save") << QStringLiteral("second");
        QTest::newRow("removed") << QStringLiteral("remove") << QString();
        QTest::newRow("all removed") << QStringLiteral("removeAll") << QString();
        QTest::newRow("reading dropped unrun") << QStringLiteral("drop") << QStringLiteral("first");
        QTest::newRow("loaded while read") << QStringLiteral("concurrent") << QStringLiteral("first");
    }

    void itemsReadAheadGiveWhatIsStoredAtTheLoad()
    {
        QFETCH(QString, between);
        QFETCH(QString, expected);
        const QString account = QStringLiteral("accessToken");
        QVERIFY(keychain.save(service, account, QStringLiteral("first")).has_value());
        std::function<void()> reading =
            SecretServiceKeychain::readAhead(service, {account, QStringLiteral("neverStored")});
        std::jthread reader;
        if (between == QStringLiteral("save"))
            QVERIFY(keychain.save(service, account, QStringLiteral("second")).has_value());
        else if (between == QStringLiteral("remove"))
            QVERIFY(keychain.remove(service, account).has_value());
        else if (between == QStringLiteral("removeAll"))
            QVERIFY(keychain.removeAll(service).has_value());
        if (between == QStringLiteral("drop"))
            reading = nullptr;
        else if (between == QStringLiteral("concurrent"))
            reader = std::jthread(std::move(reading));
        else
            reading();

        const Result<QString> loaded = keychain.load(service, account);
        if (expected.isEmpty()) {
            QVERIFY(!loaded.has_value());
            QCOMPARE(loaded.error().code, int(KeychainError::notFound));
        } else {
            QCOMPARE(loaded.value(), expected);
        }
        const Result<QString> missing = keychain.load(service, QStringLiteral("neverStored"));
        QVERIFY(!missing.has_value());
        QCOMPARE(missing.error().code, int(KeychainError::notFound));

        // Taken once: a later load asks the service, which a change made now reaches.
        QVERIFY(keychain.save(service, account, QStringLiteral("third")).has_value());
        QCOMPARE(keychain.load(service, account).value(), QStringLiteral("third"));
    }

    // Another set-up of Talvo sharing the keyring signs in or out after the start read an item ahead and
    // before the item is used: the load finds what the keyring holds then. Another program's items of its
    // own change nothing.
    void itemsReadAheadAndChangedByAnotherProgramAreReadAgain_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored over by another set-up") << QStringLiteral("store") << QStringLiteral("theirs");
        QTest::newRow("deleted by another set-up") << QStringLiteral("clear") << QString();
        QTest::newRow("another program's own item stored")
            << QStringLiteral("other") << QStringLiteral("first");
    }

    void itemsReadAheadAndChangedByAnotherProgramAreReadAgain()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        const QString account = QStringLiteral("refreshToken");
        const QString marker = QStringLiteral("accessToken");
        QVERIFY(keychain.save(service, account, QStringLiteral("first")).has_value());
        QVERIFY(keychain.save(service, marker, QStringLiteral("first")).has_value());
        SecretServiceKeychain::readAhead(service, {account, marker})();
        QCOMPARE(keychain.readAheadValue(service, account), QStringLiteral("first"));

        const auto storeAsAnotherSetUp = [this](const QString& item, const QByteArray& value) {
            secretTool({QStringLiteral("store"), QStringLiteral("--label=another set-up"),
                        QStringLiteral("xdg:schema"), QStringLiteral("com.talvo.app.Keychain"),
                        QStringLiteral("service"), service, QStringLiteral("account"), item},
                       value);
        };
        if (change == QStringLiteral("store"))
            storeAsAnotherSetUp(account, "theirs");
        else if (change == QStringLiteral("clear"))
            secretTool({QStringLiteral("clear"), QStringLiteral("service"), service,
                        QStringLiteral("account"), account});
        else
            secretTool({QStringLiteral("store"), QStringLiteral("--label=Another program"),
                        QStringLiteral("service"), QStringLiteral("org.example.other"),
                        QStringLiteral("account"), account},
                       "another program's");
        // The changes are told in order: once the one after it is heard of, so is this one.
        storeAsAnotherSetUp(marker, "theirs");
        QTRY_VERIFY(!keychain.readAheadValue(service, marker).has_value());

        const Result<QString> loaded = keychain.load(service, account);
        if (expected.isEmpty()) {
            QVERIFY(!loaded.has_value());
            QCOMPARE(loaded.error().code, int(KeychainError::notFound));
        } else {
            QCOMPARE(loaded.value(), expected);
        }
        secretTool({QStringLiteral("clear"), QStringLiteral("service"), QStringLiteral("org.example.other")});
    }
};

QTEST_GUILESS_MAIN(KeychainTest)
#include "tst_keychain.moc"
