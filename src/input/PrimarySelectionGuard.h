#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Keeps pasted text off the primary selection once the person's clipboard is back. A clipboard manager that
// copies every clipboard to the primary selection copies a paste's text there too, and its copy can end after
// the clipboard was put back, when it has dropped its copy of the person's clipboard: a middle-click would
// then paste the phrase. While the watch lasts (kWatchSeconds after the clipboard comes back: its owner ends
// it) the primary selection is read at once and again each time it gets a new owner; when it holds one of the
// pasted texts, the text it held before the pastes is put back, once, so that nothing loops with a manager
// that copies it on. A primary
// selection owned by the program with the keyboard focus is the person's own selection of the words in the
// field (a manager is a program of its own): it is left alone. A selection made while the watch lasts that
// is not a pasted text is the newest one: it is the one put back. Main thread only.
class PrimarySelectionGuard : public QObject
{
    Q_OBJECT
public:
    static constexpr double kWatchSeconds = 2.0;

    explicit PrimarySelectionGuard(QObject* parent = nullptr);
    ~PrimarySelectionGuard() override;

    // Watches for `pasted`, replacing the watch before: `earlier` is what the primary selection held before
    // them (none: nothing).
    void watch(const QStringList& pasted, const std::optional<QString>& earlier);
    // Ends the watch, handing over what it watched for, for the paste that follows to go on with.
    struct Watched
    {
        QStringList pasted;
        std::optional<QString> earlier;
    };
    std::optional<Watched> takeOver();
    // `text` is the person's own (they copied it): the watch leaves it where a manager copies it.
    void leaveAlone(const QString& text) { m_pasted.removeAll(text); }
    // At quit, when nothing runs any more: a pasted text on the primary selection now gives way to the text
    // it held before, unless `copiedByThePerson` says the person copied those words, and the watch ends.
    void putBackNow(const std::function<bool(const QString& selected)>& copiedByThePerson);
    // The watch's time is up.
    void end() { stop(); }
    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    // The watch put the text held before back over a pasted one, and ended.
    void putBack();

private:
    void check();
    // A pasted text another program copied to the primary selection gives way to the text held before.
    void putBackOver();
    void stop();

    QStringList m_pasted;
    std::optional<QString> m_earlier;
    bool m_watching = false;
    // Counts the watches and checks: an answer about an earlier one, arriving late, is told apart by it.
    quint64 m_check = 0;
};
