/*
 * Checks the stored hotkey list from its JSON form up to the rules for changing it. A test usually
 * writes a version and a list into scratch defaults, builds a HotkeyManager, which loads or
 * repairs that list in its constructor, and then compares the list in memory with the bytes stored
 * again. Refused operations are recognised by their log line together with an unchanged list.
 * Flags are written as raw numbers: 0x20000 is Shift, 0x40000 Control, 0x80000 Alt, 0x100000 Super
 * and 0x800000 Fn, which together make the mask 0x9E0000. A key code of -1 stands for no main key.
 */
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "input/HotkeyManager.h"

#include "LogCapture.h"
#include "TestServices.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

using Configs = QList<HotkeyConfiguration>;
// The data tables carry both types through QMetaType, and the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(KeyCombo)
Q_DECLARE_METATYPE(HotkeyConfiguration)

namespace {

// Tests write these two keys before building a store and read them afterwards, so they must match
// the names the store itself uses.
const QString kListKey = QStringLiteral("hotkeyConfigurations");
const QString kVersionKey = QStringLiteral("hotkeyConfigurationsVersion");

KeyCombo combo(qint64 keyCode, quint64 modifiers, QList<qint64> additional = {})
{
    return KeyCombo{keyCode, modifiers, std::move(additional)};
}

// Adds the list brackets. A body of two entries joined by a comma therefore gives a list of two.
QByteArray entryJson(const QString& body)
{
    return QByteArrayLiteral("[") + body.toUtf8() + QByteArrayLiteral("]");
}

// Super+K for dictation, switched on. The pieces that tests replace, such as "40", "true" or "[]",
// each occur exactly once in this text; an edit that repeats one would change two places at a
// time.
const QString kValidEntry = QStringLiteral(
    R"({"id":"X","action":"transcribe","keyCombo":{"keyCode":40,"modifiers":1048576,"additionalKeyCodes":[]},"isEnabled":true})");

// The valid entry with one piece of its text replaced.
QString validWith(const char* from, const char* to)
{
    // A piece that does not occur leaves the entry valid, so a row expecting a refusal would then
    // fail.
    return QString(kValidEntry).replace(QString::fromUtf8(from), QString::fromUtf8(to));
}

} // namespace

// The stored hotkey list, its rules and learning, and the names of key combinations.
class HotkeyStoreTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<UserDefaults> m_defaults;

    // Loading happens in the constructor, so version and list have to be in the defaults before
    // this is called.
    std::unique_ptr<HotkeyManager> makeStore() { return std::make_unique<HotkeyManager>(*m_defaults); }

    QByteArray stored() const { return m_defaults->dataValue(kListKey); }

    // A store holding the defaults plus these entries, written as a user's earlier session would have.
    std::unique_ptr<HotkeyManager> storeWith(const Configs& extra)
    {
        // Without version 2 the store would discard the list and start from the defaults. The two
        // defaults come first, so the extra entries begin at index 2.
        m_defaults->setValue(kVersionKey, 2);
        m_defaults->setValue(kListKey,
                             HotkeyConfiguration::encodeList(HotkeyManager::defaultConfigurations() + extra));
        return makeStore();
    }

private Q_SLOTS:
    void init()
    {
        m_defaults = std::make_unique<UserDefaults>(TestServices::scratchDir(QStringLiteral("hotkeystore")) +
                                                    QStringLiteral("/talvo.conf"));
        UserDefaults::setShared(m_defaults.get());
    }

    void cleanup()
    {
        UserDefaults::setShared(nullptr);
        m_defaults.reset();
    }

    // ---- Display texts ----

    // Keys are named as a Linux keyboard names them; Fn by the key that stands in for it.
    void displayString_data()
    {
        QTest::addColumn<KeyCombo>("combo");
        QTest::addColumn<QString>("standIn");
        QTest::addColumn<QString>("text");
        QTest::newRow("chat input default") << combo(-1, 0x800000) << ""
                                            << "Right Control";
        QTest::newRow("chat input on another key") << combo(-1, 0x800000) << "Menu"
                                                   << "Menu";
        QTest::newRow("unknown stand-in") << combo(-1, 0x800000) << "NoSuchKey"
                                          << "Right Control";
        QTest::newRow("transcription default") << combo(-1, 0xC0000) << ""
                                               << "Control + Alt";
        // 0x120000 is 0x100000 for Super plus 0x20000 for Shift, and Shift is still named first.
        QTest::newRow("names in fixed order") << combo(40, 0x120000) << ""
                                              << "Shift + Super + K";
        QTest::newRow("all five modifiers") << combo(-1, 0x9E0000) << "Alt_R"
                                            << "Control + Alt + Shift + Super + Right Alt";
        // The low bits 0x108 lie outside the mask and leave just 0x100000, Super.
        QTest::newRow("device bits add nothing") << combo(40, 0x100108) << ""
                                                 << "Super + K";
        QTest::newRow("additional keys only") << combo(-1, 0, {0}) << ""
                                              << "A";
        QTest::newRow("main and additional keys") << combo(0, 0x40000, {11, 49}) << ""
                                                  << "Control + A + B + Space";
        QTest::newRow("new configuration") << combo(-1, 0) << ""
                                           << "Unassigned";
        // The flags word is not zero, so this is not "Unassigned", yet the caps lock bit has no
        // name and the text stays empty.
        QTest::newRow("caps lock bit only") << combo(-1, 0x10000) << ""
                                            << "";
        QTest::newRow("grave accent key") << combo(50, 0x100000) << ""
                                          << "Super + `";
        QTest::newRow("F11 like the other function keys") << combo(103, 0x40000) << ""
                                                          << "Control + F11";
        QTest::newRow("Fn key codes") << combo(63, 0, {179}) << ""
                                      << "Right Control + Right Control";
        QTest::newRow("modifier keys") << combo(-1, 0, {55, 56, 58, 59}) << ""
                                       << "Super + Shift + Alt + Control";
        QTest::newRow("right-hand modifier keys") << combo(-1, 0, {54, 60, 61, 62}) << ""
                                                  << "Right Super + Right Shift + Right Alt + Right Control";
    }

    void displayString()
    {
        QFETCH(KeyCombo, combo);
        QFETCH(QString, standIn);
        QFETCH(QString, text);
        if (!standIn.isEmpty())
            m_defaults->set(DefaultsKeys::fnStandInKey, standIn);
        QCOMPARE(combo.displayString(), text);
        // Splitting at the separator compares whole names. The text has already been found equal
        // to the result, so this holds for the result too.
        for (const QString& word :
             {QStringLiteral("Option"), QStringLiteral("Command"), QStringLiteral("Fn")})
            QVERIFY(!text.split(QStringLiteral(" + ")).contains(word));
    }

    // Keys are named after what their cap says on a Linux keyboard: Backspace is not Delete, and the
    // punctuation keys show their US-layout character.
    void keysAreNamedAsTheirCapsSay_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("Backspace") << qint64(51) << "Backspace";
        QTest::newRow("Delete") << qint64(117) << "Delete";
        QTest::newRow("Insert") << qint64(114) << "Insert";
        QTest::newRow("comma") << qint64(43) << ",";
        QTest::newRow("slash") << qint64(44) << "/";
        QTest::newRow("full stop") << qint64(47) << ".";
        QTest::newRow("semicolon") << qint64(41) << ";";
        QTest::newRow("apostrophe") << qint64(39) << "'";
        QTest::newRow("backslash") << qint64(42) << "\\";
        QTest::newRow("minus") << qint64(27) << "-";
        QTest::newRow("equals") << qint64(24) << "=";
        QTest::newRow("left bracket") << qint64(33) << "[";
        QTest::newRow("right bracket") << qint64(30) << "]";
    }
    void keysAreNamedAsTheirCapsSay()
    {
        QFETCH(qint64, code);
        QFETCH(QString, name);
        LogCapture log;
        QCOMPARE(KeyCombo::keyName(code), name);
        // A known key must be found without the warning that goes with the numbered fallback name.
        QVERIFY(!log.contains(QStringLiteral("Unrecognized key code")));
    }

    void unknownKeyCodesAreNamedByNumberAndLogged_data()
    {
        // 179 still has a name as an Fn code, so 180 is the first value past it. A negative code
        // has to take the same fallback and must not index anything.
        QTest::addColumn<qint64>("code");
        QTest::newRow("F13") << qint64(105);
        QTest::newRow("negative") << qint64(-5);
        QTest::newRow("beyond the table") << qint64(180);
    }

    void unknownKeyCodesAreNamedByNumberAndLogged()
    {
        QFETCH(qint64, code);
        LogCapture log;
        QCOMPARE(KeyCombo::keyName(code), QStringLiteral("Key ") + QString::number(code));
        // One lookup gives one warning, with the code in it.
        QCOMPARE(log.count(QStringLiteral("Unrecognized key code: ") + QString::number(code)), 1);
    }

    // ---- Stored form ----

    void decodingTakesTheWholeListOrNothing_data()
    {
        // Starting from one valid entry, each refused row breaks a single thing, so a failure
        // points at one rule of the decoder.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::newRow("valid") << entryJson(kValidEntry) << true;
        QTest::newRow("empty list") << QByteArray("[]") << true;
        // An empty id is accepted, and so are unknown members of whatever type, including one
        // inside keyCombo.
        QTest::newRow("keys in any order, unknown keys ignored")
            << entryJson(QStringLiteral(
                   R"({"isEnabled":false,"extra":[1,2],"keyCombo":{"additionalKeyCodes":[0,11],)"
                   R"("modifiers":0,"keyCode":-1,"x":null},"action":"showSelectedText","id":""})"))
            << true;
        // What counts is the value, not the notation: 1048576.0 is whole and passes, while 40.5
        // further down does not.
        QTest::newRow("whole number written with a fraction part")
            << entryJson(validWith("1048576", "1048576.0")) << true;
        QTest::newRow("unknown action") << entryJson(validWith("transcribe", "foo")) << false;
        QTest::newRow("no additionalKeyCodes")
            << entryJson(validWith(",\"additionalKeyCodes\":[]", "")) << false;
        QTest::newRow("null id") << entryJson(validWith("\"X\"", "null")) << false;
        QTest::newRow("no isEnabled") << entryJson(validWith(",\"isEnabled\":true", "")) << false;
        QTest::newRow("isEnabled as number") << entryJson(validWith("true", "1")) << false;
        // The number is -2^63 + 1048576. Read as 64 bits in two's complement it is
        // 0x8000000000100000, so a negative number is a legitimate flags word.
        QTest::newRow("flags from 2^63 as earlier versions stored them")
            << entryJson(validWith("1048576", "-9223372036853727232")) << true;
        QTest::newRow("modifiers as decimal text") << entryJson(validWith("1048576", "\"1048576\"")) << true;
        // Text is accepted for modifiers when it consists of decimal digits. A hexadecimal prefix
        // or a sign makes it unreadable, although a negative number outside quotes is allowed.
        QTest::newRow("modifiers as other text") << entryJson(validWith("1048576", "\"0x100000\"")) << false;
        QTest::newRow("modifiers as signed text") << entryJson(validWith("1048576", "\"-1\"")) << false;
        QTest::newRow("fractional key code") << entryJson(validWith("40", "40.5")) << false;
        // This is 2^65, which does not fit the unsigned 64-bit flags word and must not be cut down
        // to fit.
        QTest::newRow("modifiers beyond 64 bits")
            << entryJson(validWith("1048576", "36893488147419103232")) << false;
        QTest::newRow("additional key as text") << entryJson(validWith("[]", "[\"A\"]")) << false;
        // The first entry is fine and the second has a number for its id. The good one is not
        // rescued.
        QTest::newRow("one bad entry among good ones")
            << entryJson(kValidEntry + u',' + validWith("\"X\"", "7")) << false;
        QTest::newRow("an object, not a list") << kValidEntry.toUtf8() << false;
        // Cuts off the closing bracket of the list and the closing brace of the entry.
        QTest::newRow("truncated") << entryJson(kValidEntry).chopped(2) << false;
        // The length is given because the first byte is zero and would otherwise end the string.
        QTest::newRow("not JSON") << QByteArray("\x00\xff", 2) << false;
    }

    void decodingTakesTheWholeListOrNothing()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        // The result holds either the whole list or an error with a message, never a part of the
        // list.
        const auto decoded = HotkeyConfiguration::decodeList(json);
        QCOMPARE(decoded.has_value(), readable);
        if (!readable)
            QVERIFY(
                decoded.error().message.startsWith(QStringLiteral("The stored hotkey list is unreadable")));
    }

    void sixtyFourBitModifiersSurviveARoundTrip_data()
    {
        // The first row is 2^53 + 1, which would come back as 2^53 if it passed through a double.
        QTest::addColumn<quint64>("modifiers");
        // Above 2^53 a double would round the flags word; from 2^63 a signed number cannot hold it.
        QTest::newRow("above 2^53") << quint64(0x20000000000001ull);
        QTest::newRow("top bit set") << quint64(0x8000000000100000ull);
        QTest::newRow("every bit set") << std::numeric_limits<quint64>::max();
    }

    void sixtyFourBitModifiersSurviveARoundTrip()
    {
        QFETCH(quint64, modifiers);
        // The entry is switched off, so the trip also shows that false is kept and not replaced by
        // a default.
        const Configs list{{QStringLiteral("A"), HotkeyAction::transcribe, combo(40, modifiers), false}};
        const auto decoded = HotkeyConfiguration::decodeList(HotkeyConfiguration::encodeList(list));
        QVERIFY(decoded.has_value());
        QCOMPARE(*decoded, list);
    }

    void flagsStoredByEarlierVersionsKeepTheirBits()
    {
        const auto decoded =
            HotkeyConfiguration::decodeList(entryJson(validWith("1048576", "-9223372036853727232")));
        QVERIFY(decoded.has_value());
        QCOMPARE(decoded->first().keyCombo.modifiers, quint64(0x8000000000100000ull));
    }

    // ---- Loading ----

    void firstStartStoresTheDefaults()
    {
        const auto store = makeStore();
        const Configs list = store->hotkeyConfigurations();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].action, HotkeyAction::showSelectedText);
        QCOMPARE(list[0].keyCombo, combo(-1, 0x800000));
        QCOMPARE(list[1].action, HotkeyAction::transcribe);
        QCOMPARE(list[1].keyCombo, combo(-1, 0xC0000));
        // Upper-case digits and no braces around the id.
        const QRegularExpression uuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        for (const auto& config : list) {
            QVERIFY(config.isEnabled);
            QVERIFY2(uuid.match(config.id).hasMatch(), qPrintable(config.id));
        }
        QVERIFY(list[0].id != list[1].id);
        QCOMPARE(m_defaults->intValue(kVersionKey), 2);
        // The list is stored as compact JSON, without spaces or line breaks.
        QVERIFY(!stored().contains(' ') && !stored().contains('\n'));
        QCOMPARE(HotkeyConfiguration::decodeList(stored()).value(), list);
    }

    void storedListIsLoadedOrReplacedByVersion_data()
    {
        QTest::addColumn<QVariant>("version"); // invalid = key absent
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("versionAfter");
        const QByteArray valid = entryJson(kValidEntry);
        QTest::newRow("version 1 resets") << QVariant(1) << valid << false << 2;
        QTest::newRow("no version resets") << QVariant() << valid << false << 2;
        QTest::newRow("version 2 loads") << QVariant(2) << valid << true << 2;
        // A higher version number is not lowered to 2 when the list is loaded.
        QTest::newRow("newer version loads and stays") << QVariant(3) << valid << true << 3;
        QTest::newRow("unreadable list resets")
            << QVariant(2) << entryJson(validWith("transcribe", "foo")) << false << 2;
    }

    void storedListIsLoadedOrReplacedByVersion()
    {
        QFETCH(QVariant, version);
        QFETCH(QByteArray, json);
        QFETCH(bool, loaded);
        QFETCH(int, versionAfter);
        if (version.isValid())
            m_defaults->setValue(kVersionKey, version);
        m_defaults->setValue(kListKey, json);

        const auto store = makeStore();
        if (loaded) {
            QCOMPARE(store->hotkeyConfigurations(), HotkeyConfiguration::decodeList(json).value());
        } else {
            // The stored list had one entry, for dictation. Two entries with the selection hotkey
            // first can only be the defaults.
            QCOMPARE(store->hotkeyConfigurations().size(), 2);
            QCOMPARE(store->hotkeyConfigurations()[0].action, HotkeyAction::showSelectedText);
        }
        // Holds for both outcomes: after loading, the stored bytes describe the list in memory, so
        // a reset has been written back as well.
        QCOMPARE(HotkeyConfiguration::decodeList(stored()).value(), store->hotkeyConfigurations());
        QCOMPARE(m_defaults->intValue(kVersionKey), versionAfter);
    }

    void anUnreadableListIsReportedAndKept()
    {
        // isEnabled becomes the number 1, which is not taken for true.
        const QByteArray damaged = entryJson(validWith("true", "1"));
        m_defaults->setValue(kVersionKey, 2);
        m_defaults->setValue(kListKey, damaged);
        // Must exist before the store is built, because the message is logged during loading.
        LogCapture log;
        const auto store = makeStore();
        QVERIFY(log.contains(QStringLiteral("The stored hotkey list is unreadable: \"isEnabled\"")));
        // The defaults overwrite the list under its usual key, so the original bytes are kept,
        // unchanged, under a second one.
        QCOMPARE(m_defaults->dataValue(QStringLiteral("hotkeyConfigurationsUnreadable")), damaged);
    }

    // ---- Learning ----

    void learningNormalisesModifierOnlyCombinations_data()
    {
        QTest::addColumn<KeyCombo>("typed");
        QTest::addColumn<KeyCombo>("storedCombo");
        // Without a main key the flags are cut to the mask: 0x40101 & 0x9E0000 is 0x40000, plain
        // Control.
        QTest::newRow("device bits dropped from a chord") << combo(-1, 0x40101) << combo(-1, 0x40000);
        QTest::newRow("caps lock dropped from a chord")
            << combo(-1, 0x1A0000) << combo(-1, 0x1A0000 & 0x9E0000);
        // With a main key nothing is cut off: the low bits 0x108 are stored too and are left out
        // later, when combinations are compared or named.
        QTest::newRow("a key keeps the whole flags word") << combo(40, 0x100108) << combo(40, 0x100108);
        QTest::newRow("extra keys kept") << combo(0, 0x100000, {11}) << combo(0, 0x100000, {11});
    }

    void learningNormalisesModifierOnlyCombinations()
    {
        QFETCH(KeyCombo, typed);
        QFETCH(KeyCombo, storedCombo);
        const auto store = makeStore();
        store->createNewHotkey();
        QVERIFY(store->isRecordingHotkey());
        // Kept to show below that learning fills in the entry created here and does not replace it
        // with another.
        const QString id = store->currentLearningConfig()->id;
        QCOMPARE(store->hotkeyConfigurations().last().keyCombo.displayString(), QStringLiteral("Unassigned"));

        store->recordFinalCombo(typed);
        // A lone modifier is stored once the person says yes.
        if (store->pendingLoneModifier())
            store->answerLoneModifier(true);
        QVERIFY(!store->isRecordingHotkey());
        QVERIFY(!store->currentLearningConfig());
        const HotkeyConfiguration learned = store->hotkeyConfigurations().last();
        QCOMPARE(learned.id, id);
        QCOMPARE(learned.keyCombo, storedCombo);
        QCOMPARE(HotkeyConfiguration::decodeList(stored()).value().last(), learned);
    }

    void aCombinationThatFiresLikeAnotherIsRefusedAndLearningGoesOn_data()
    {
        QTest::addColumn<KeyCombo>("existing");
        QTest::addColumn<KeyCombo>("typed");
        // The empty combination marks the row that needs no extra entry, since the defaults
        // already hold Control+Alt.
        QTest::newRow("the default Control+Option") << KeyCombo{} << combo(-1, 0xC0000);
        // 0x100108 & 0x9E0000 is 0x100000, so both are Super+K once the flags are masked.
        QTest::newRow("equal under the mask") << combo(40, 0x100000) << combo(40, 0x100108);
        QTest::newRow("extra keys do not tell them apart")
            << combo(40, 0x100000) << combo(40, 0x100000, {11});
    }

    void aCombinationThatFiresLikeAnotherIsRefusedAndLearningGoesOn()
    {
        QFETCH(KeyCombo, existing);
        QFETCH(KeyCombo, typed);
        // The existing entry is created switched off, and it still blocks the same combination.
        auto store =
            existing == KeyCombo{}
                ? makeStore()
                : storeWith({HotkeyConfiguration::create(HotkeyAction::transcribe, existing, false)});
        store->createNewHotkey();
        // Taken after createNewHotkey(), so the comparison below covers just what the refused
        // combination did.
        const QByteArray before = stored();
        LogCapture log;
        store->recordFinalCombo(typed);
        QCOMPARE(log.count(QStringLiteral("⚠️ KeyCombo conflicts with existing configuration")), 1);
        QVERIFY(store->isRecordingHotkey());
        QCOMPARE(stored(), before);
        // The next, free combination is taken.
        store->recordFinalCombo(combo(14, 0x120000));
        QVERIFY(!store->isRecordingHotkey());
        QCOMPARE(store->hotkeyConfigurations().last().keyCombo, combo(14, 0x120000));
    }

    void relearningAConfigurationsOwnCombinationIsNoConflict()
    {
        const auto store = makeStore();
        // Entry 1 is the default Control+Alt. The conflict check has to leave out the entry being
        // learned, or confirming the present keys would be refused.
        const HotkeyConfiguration transcribe = store->hotkeyConfigurations()[1];
        store->setCurrentLearningConfig(transcribe);
        store->setIsRecordingHotkey(true);
        store->recordFinalCombo(combo(-1, 0xC0000));
        QVERIFY(!store->isRecordingHotkey());
        // The whole entry is compared, so its id, action and switch are unchanged too.
        QCOMPARE(store->hotkeyConfigurations()[1], transcribe);
    }

    // Learning holds the whole keyboard, so it ends once the configuration being learned is gone.
    void learningEndsWhenItsConfigurationGoes_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("removed") << false;
        QTest::newRow("reset to the defaults") << true;
    }

    void learningEndsWhenItsConfigurationGoes()
    {
        QFETCH(bool, reset);
        const auto store = makeStore();
        store->createNewHotkey();
        // A copy, because the store clears its current learning entry when the configuration goes.
        const HotkeyConfiguration learning = *store->currentLearningConfig();
        if (reset)
            store->resetToDefaults();
        else
            store->removeConfiguration(learning);
        QVERIFY(!store->isRecordingHotkey());
        QVERIFY(!store->currentLearningConfig());
    }

    void learningGoesOnWhenAnotherConfigurationGoes()
    {
        const auto store =
            storeWith({HotkeyConfiguration::create(HotkeyAction::transcribe, combo(40, 0x100000))});
        store->createNewHotkey();
        // Index 2 is Super+K and the new entry moves from 3 to 2. Learning follows it by id, so
        // the shift does not matter.
        store->removeConfiguration(store->hotkeyConfigurations()[2]);
        QVERIFY(store->isRecordingHotkey());
        QCOMPARE(store->currentLearningConfig()->id, store->hotkeyConfigurations().last().id);
    }

    void shiftAloneIsNotAHotkey_data()
    {
        // 0x20102 is the Shift bit 0x20000 plus low bits outside the mask. Shift is refused as the
        // sole modifier both with a key and without one.
        QTest::addColumn<KeyCombo>("typed");
        QTest::newRow("a capital letter") << combo(4, 0x20102);
        QTest::newRow("a lone Shift tap") << combo(-1, 0x20102);
    }

    void shiftAloneIsNotAHotkey()
    {
        QFETCH(KeyCombo, typed);
        const auto store = makeStore();
        store->createNewHotkey();
        const QByteArray before = stored();
        LogCapture log;
        store->recordFinalCombo(typed);
        QCOMPARE(log.count(QStringLiteral(
                     "⚠️ Shift alone is part of typing: a hotkey needs Control, Alt, Super or Fn")),
                 1);
        // The refusal does not end learning, so the person can go on and type another combination.
        QVERIFY(store->isRecordingHotkey());
        QCOMPARE(stored(), before);
    }

    void aCombinationWithoutLearningIsIgnored()
    {
        // No learning was started, so the combination has no entry to go to and is dropped with a
        // warning.
        const auto store = makeStore();
        const Configs before = store->hotkeyConfigurations();
        LogCapture log;
        store->recordFinalCombo(combo(40, 0x100000));
        QCOMPARE(log.count(QStringLiteral("⚠️ No configuration is currently in learning mode")), 1);
        QCOMPARE(store->hotkeyConfigurations(), before);
    }

    // ---- Rules ----

    void theChatInputHotkeyStays_data()
    {
        // The number selects a case of the switch in the test below.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("remove") << 0 << "⚠️ Cannot remove the Chat Input hotkey";
        QTest::newRow("toggle") << 1 << "⚠️ Cannot disable the Chat Input hotkey";
        QTest::newRow("change its action") << 2 << "⚠️ Cannot change the Chat Input hotkey action";
        QTest::newRow("make a second one") << 3 << "⚠️ Cannot create additional Chat Input hotkeys";
    }

    void theChatInputHotkeyStays()
    {
        QFETCH(int, operation);
        QFETCH(QString, refusal);
        const auto store = makeStore();
        const Configs before = store->hotkeyConfigurations();
        const QByteArray storedBefore = stored();
        LogCapture log;
        switch (operation) {
        case 0:
            store->removeConfiguration(before[0]);
            break;
        case 1:
            store->toggleEnabled(before[0]);
            break;
        case 2:
            // updateAction() takes the position in the list, while removing and toggling take the
            // configuration itself.
            store->updateAction(0, HotkeyAction::transcribe);
            break;
        case 3:
            store->updateAction(1, HotkeyAction::showSelectedText);
            break;
        }
        QCOMPARE(log.count(refusal), 1);
        // A refused operation must stop before saving, not save the same list again.
        QCOMPARE(log.count(QStringLiteral("💾 Configurations saved")), 0);
        QCOMPARE(store->hotkeyConfigurations(), before);
        QCOMPARE(stored(), storedBefore);
    }

    void theLastEnabledTranscriptionHotkeyStaysEnabled()
    {
        const auto store =
            storeWith({HotkeyConfiguration::create(HotkeyAction::transcribe, combo(40, 0x100000))});
        const Configs list = store->hotkeyConfigurations();
        // Allowed, because Super+K at index 2 is still on and starts dictation.
        store->toggleEnabled(list[1]);
        QVERIFY(!store->hotkeyConfigurations()[1].isEnabled);

        LogCapture log;
        // Entry 1 is off by now, so this is the last one and the request is refused.
        store->toggleEnabled(list[2]);
        QCOMPARE(log.count(QStringLiteral("⚠️ Cannot disable last enabled transcribe hotkey")), 1);
        QVERIFY(store->hotkeyConfigurations()[2].isEnabled);

        // A disabled one can always come back, and setting its action enables it as well.
        store->toggleEnabled(list[1]);
        QVERIFY(store->hotkeyConfigurations()[1].isEnabled);
        // The argument is an old copy that says enabled throughout. The store flips its own
        // current state, so repeated calls with the same copy switch off and on.
        store->toggleEnabled(list[1]);
        store->updateAction(1, HotkeyAction::transcribe);
        QVERIFY(store->hotkeyConfigurations()[1].isEnabled);
        QCOMPARE(HotkeyConfiguration::decodeList(stored()).value(), store->hotkeyConfigurations());
    }

    // A configuration without keys starts nothing: it never counts as the other key that would let the last
    // one that starts dictation go.
    void theLastKeyThatStartsDictationStays()
    {
        const auto store = makeStore();
        store->createNewHotkey();
        const Configs list = store->hotkeyConfigurations();
        // The defaults and the entry just created, which has no keys yet.
        QCOMPARE(list.size(), 3);
        LogCapture log;
        // The new entry has the dictation action but no keys, so entry 1 counts as the last one:
        // it can be neither removed nor switched off.
        store->removeConfiguration(list[1]);
        store->toggleEnabled(list[1]);
        QCOMPARE(log.count(QStringLiteral("⚠️ Cannot remove the last hotkey that starts dictation")), 1);
        QCOMPARE(log.count(QStringLiteral("⚠️ Cannot disable last enabled transcribe hotkey")), 1);
        QCOMPARE(store->hotkeyConfigurations(), list);
        // Never stored, and gone once its recording ends without keys.
        QCOMPARE(HotkeyConfiguration::decodeList(stored()).value(), list.mid(0, 2));
        // Ending learning without a combination takes the entry without keys out of the list in
        // memory.
        store->stopLearning();
        QCOMPARE(store->hotkeyConfigurations(), list.mid(0, 2));
    }

    // A list stored by an earlier version may hold rows without keys and no key that starts dictation:
    // the rows without keys go, and dictation gets a key back.
    void aStoredListWithoutADictationKeyGetsOneBack_data()
    {
        QTest::addColumn<Configs>("storedList");
        QTest::addColumn<Configs>("loaded");
        const auto chat = HotkeyManager::defaultConfigurations()[0];
        const auto dictation = HotkeyManager::defaultConfigurations()[1];
        const auto keyless = HotkeyConfiguration::create(HotkeyAction::transcribe, KeyCombo{});
        // Super+K, switched off. It is expected back as superKOn: an existing dictation key is
        // switched on again before a default Control+Alt would be added.
        auto superK = HotkeyConfiguration::create(HotkeyAction::transcribe, combo(40, 0x100000), false);
        auto superKOn = superK;
        superKOn.isEnabled = true;
        // Just dictation is put back. The selection hotkey is not added to a list that lacks it.
        QTest::newRow("an empty list") << Configs{} << Configs{dictation};
        QTest::newRow("only a row without keys") << Configs{chat, keyless} << Configs{chat, dictation};
        QTest::newRow("a switched-off one comes back on")
            << Configs{chat, superK, keyless} << Configs{chat, superKOn};
        // Control+Alt already starts dictation, so dropping the row without keys is the sole
        // change.
        QTest::newRow("a row without keys beside Control+Alt")
            << Configs{chat, keyless, dictation} << Configs{chat, dictation};
    }

    void aStoredListWithoutADictationKeyGetsOneBack()
    {
        QFETCH(Configs, storedList);
        QFETCH(Configs, loaded);
        m_defaults->setValue(kVersionKey, 2);
        m_defaults->setValue(kListKey, HotkeyConfiguration::encodeList(storedList));
        const auto store = makeStore();
        Configs got = store->hotkeyConfigurations();
        QCOMPARE(got.size(), loaded.size());
        // Ids are not compared, because an entry that the store adds for itself has an id this
        // table cannot know.
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].action, loaded[i].action);
            QCOMPARE(got[i].keyCombo, loaded[i].keyCombo);
            QCOMPARE(got[i].isEnabled, loaded[i].isEnabled);
        }
        // The repair is written back, so the next start loads a list that is already in order.
        QCOMPARE(HotkeyConfiguration::decodeList(stored()).value(), got);
    }

    void removingKeepsTheOrderOfTheOthers()
    {
        const auto extra = HotkeyConfiguration::create(HotkeyAction::transcribe, combo(40, 0x100000));
        const auto store = storeWith({extra});
        const Configs list = store->hotkeyConfigurations();
        // Entry 1 may go because Super+K is on and still starts dictation. The entry after it
        // moves up.
        store->removeConfiguration(list[1]);
        QCOMPARE(store->hotkeyConfigurations(), (Configs{list[0], list[2]}));
        QCOMPARE(HotkeyConfiguration::decodeList(stored()).value(), store->hotkeyConfigurations());
    }

    // ---- Lookup ----

    void lookupFindsTheFirstEntryThatFires_data()
    {
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<qint64>("keyCode");
        QTest::addColumn<int>("found"); // index, or -1
        // Entries: 0 Chat Input Fn, 1 Control+Option, 2 Command+K (disabled), 3 Command+K, 4 K alone, 5 new.
        QTest::newRow("device bits ignored") << quint64(0x100108) << qint64(40) << 2;
        // Entries 2 and 3 have the same keys, and the first is returned even though it is off. A
        // caller has to look at isEnabled itself.
        QTest::newRow("disabled entries are returned") << quint64(0x100000) << qint64(40) << 2;
        QTest::newRow("modifier-only chord") << quint64(0xC0000) << qint64(-1) << 1;
        // 0xE0000 is Control+Alt plus Shift. The masked flags must be equal, so containing the
        // chord is not enough.
        QTest::newRow("chord with an extra modifier") << quint64(0xE0000) << qint64(-1) << -1;
        // With no modifier bits there is no match, even though an entry for K alone was stored.
        QTest::newRow("key alone never fires") << quint64(0) << qint64(40) << -1;
        QTest::newRow("caps lock alone matches no unassigned entry") << quint64(0x10000) << qint64(-1) << -1;
        // Fn is held but a key came with it, and the Fn entry matches just the key code -1.
        QTest::newRow("modifier-only entries ignore keys") << quint64(0x800000) << qint64(40) << -1;
    }

    void lookupFindsTheFirstEntryThatFires()
    {
        QFETCH(quint64, flags);
        QFETCH(qint64, keyCode);
        QFETCH(int, found);
        const auto store = storeWith({
            HotkeyConfiguration::create(HotkeyAction::transcribe, combo(40, 0x100000), false),
            HotkeyConfiguration::create(HotkeyAction::transcribe, combo(40, 0x100000)),
            HotkeyConfiguration::create(HotkeyAction::transcribe, combo(40, 0)),
            HotkeyConfiguration::create(HotkeyAction::transcribe, combo(-1, 0)),
        });
        const auto match = store->findConfiguration(flags, keyCode);
        if (found < 0)
            QVERIFY(!match);
        else
            QCOMPARE(match, store->hotkeyConfigurations()[found]);
    }
};

// Nothing here opens a window, so the main function without a GUI application is enough and no
// display is needed.
QTEST_GUILESS_MAIN(HotkeyStoreTest)
#include "tst_hotkeystore.moc"
