// Feeds arbitrary bytes to the stored hotkey list, as the manager reads it at start. Decoding answers with
// the whole list or an error; a list it accepts reads back the same after writing; a list it refuses is kept
// aside untouched while the defaults take its place.
#include "defaults/UserDefaults.h"
#include "input/HotkeyConfiguration.h"
#include "input/HotkeyManager.h"

#include <QDir>

#include <algorithm>

#include <cstdint>
#include <cstdlib>

namespace {

UserDefaults& scratchDefaults()
{
    static UserDefaults* defaults = [] {
        QDir().mkpath(QStringLiteral(TALVO_FUZZ_SCRATCH));
        const QString path = QStringLiteral(TALVO_FUZZ_SCRATCH "/defaults.conf");
        QFile::remove(path);
        return new UserDefaults(path);
    }();
    return *defaults;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const Result<QList<HotkeyConfiguration>> decoded = HotkeyConfiguration::decodeList(bytes);
    if (decoded) {
        const Result<QList<HotkeyConfiguration>> again =
            HotkeyConfiguration::decodeList(HotkeyConfiguration::encodeList(*decoded));
        check(again && *again == *decoded);
        for (const HotkeyConfiguration& config : *decoded)
            (void)config.keyCombo.displayString();
    } else {
        check(!decoded.error().message.isEmpty());
    }

    // Loading through the manager writes its settings file several times: only every tenth input takes that
    // road, so the run stays short.
    static int inputs = 0;
    if (inputs++ % 10 != 0)
        return 0;
    UserDefaults& defaults = scratchDefaults();
    defaults.clear();
    defaults.setValue(QStringLiteral("hotkeyConfigurationsVersion"), HotkeyManager::currentVersion);
    defaults.setValue(QStringLiteral("hotkeyConfigurations"), bytes);
    const HotkeyManager manager(defaults);
    if (decoded) {
        // The manager keeps the stored list, less the rows never given keys, and makes sure a key starts
        // dictation: by switching one transcription row on again, or by adding the default one at the end.
        QList<HotkeyConfiguration> kept = *decoded;
        kept.removeIf(&HotkeyManager::isUnassigned);
        const QList<HotkeyConfiguration> loaded = manager.hotkeyConfigurations();
        check(loaded.size() == kept.size() || loaded.size() == kept.size() + 1);
        int switchedOn = 0;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            HotkeyConfiguration expected = kept.at(i);
            if (loaded.at(i).isEnabled != expected.isEnabled) {
                check(!expected.isEnabled && HotkeyManager::startsDictation(loaded.at(i)));
                expected.isEnabled = true;
                ++switchedOn;
            }
            check(loaded.at(i) == expected);
        }
        check(switchedOn <= 1);
        const bool added = loaded.size() > kept.size();
        check(!(added && switchedOn));
        if (std::any_of(kept.cbegin(), kept.cend(), &HotkeyManager::startsDictation))
            check(!added && switchedOn == 0);
        if (added)
            check(HotkeyManager::startsDictation(loaded.last()));
    } else {
        check(manager.hotkeyConfigurations().size() == HotkeyManager::defaultConfigurations().size());
        check(defaults.dataValue(QStringLiteral("hotkeyConfigurationsUnreadable")) == bytes);
    }
    return 0;
}
