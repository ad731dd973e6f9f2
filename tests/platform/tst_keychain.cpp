#include "keychain/SecretServiceKeychain.h"

#include "TestServices.h"

#include <QtTest>

// Runs against the real Secret Service of the test session (gnome-keyring, unlocked by scripts/test).
class KeychainTest : public QObject
{
    Q_OBJECT

private:
    const QString service = QStringLiteral("com.talvo.app.test");
    SecretServiceKeychain keychain;

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SERVICE(TestServices::hasSecretService(), "the Secret Service"); }
    void cleanup() { (void)keychain.removeAll(service); }

    void roundTripReplaceAndDelete()
    {
        QVERIFY(keychain.save(service, QStringLiteral("accessToken"), QStringLiteral("first")).has_value());
        QCOMPARE(keychain.load(service, QStringLiteral("accessToken")).value(), QStringLiteral("first"));

        QVERIFY(keychain.save(service, QStringLiteral("accessToken"), QStringLiteral("sécond ✓")).has_value());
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
        QVERIFY(keychain.save(service, QStringLiteral("refreshTokenExpiration"), QStringLiteral("2")).has_value());
        QCOMPARE(keychain.load(service, QStringLiteral("tokenExpiration")).value(), QStringLiteral("1"));
        QCOMPARE(keychain.load(service, QStringLiteral("refreshTokenExpiration")).value(), QStringLiteral("2"));
    }
};

QTEST_GUILESS_MAIN(KeychainTest)
#include "tst_keychain.moc"
