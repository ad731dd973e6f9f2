#include "input/PrimarySelectionGuard.h"

#include "log/Log.h"
#include "pasteboard/Pasteboard.h"

TALVO_LOGGING_CATEGORY(lcPrimarySelectionGuard, "PrimarySelectionGuard")

PrimarySelectionGuard::PrimarySelectionGuard(QObject* parent)
    : QObject(parent)
{}

PrimarySelectionGuard::~PrimarySelectionGuard()
{
    stop();
}

void PrimarySelectionGuard::watch(const QStringList& pasted, const std::optional<QString>& earlier)
{
    stop();
    if (pasted.isEmpty())
        return;
    m_pasted = pasted;
    m_earlier = earlier;
    m_watching = true;
    Pasteboard::shared().watchSelectionOwner(this, [this] { check(); });
    check();
}

std::optional<PrimarySelectionGuard::Watched> PrimarySelectionGuard::takeOver()
{
    if (!isWatching())
        return std::nullopt;
    Watched watched{m_pasted, m_earlier};
    stop();
    return watched;
}

void PrimarySelectionGuard::putBackNow(const std::function<bool(const QString& selected)>& copiedByThePerson)
{
    if (!m_watching)
        return;
    Pasteboard& pasteboard = Pasteboard::shared();
    // Quit waits on nobody: a selection owner that does not answer in time keeps what it holds.
    const std::optional<QString> selected =
        pasteboard.selectionOwnedByFocusedProgram()
            ? std::nullopt
            : pasteboard.selectionTextWithin(Pasteboard::kContentsLimitSeconds);
    const std::optional<QString> earlier = m_earlier;
    const bool pasted = selected && m_pasted.contains(*selected) && !copiedByThePerson(*selected);
    stop();
    if (!pasted)
        return;
    pasteboard.restoreSelectionText(earlier);
    Log::console(lcPrimarySelectionGuard(),
                 QStringLiteral("📋 Put the primary selection back over a pasted text another program had "
                                "copied to it"));
}

void PrimarySelectionGuard::stop()
{
    if (m_watching) {
        m_watching = false;
        Pasteboard::shared().watchSelectionOwner(nullptr, {});
    }
    m_pasted.clear();
    m_earlier.reset();
    ++m_check;
}

void PrimarySelectionGuard::check()
{
    Pasteboard& pasteboard = Pasteboard::shared();
    const quint64 number = ++m_check;
    const quint64 owner = pasteboard.selectionOwner();
    pasteboard.requestContents(false, true, this, [this, number, owner](const PasteboardContents& contents) {
        // A newer owner has come meanwhile: its own check tells.
        if (number != m_check || !contents.selectionText || Pasteboard::shared().selectionOwner() != owner)
            return;
        // Not a pasted text: a selection of the person's, or another program's, newer than the one kept.
        if (!m_pasted.contains(*contents.selectionText)) {
            m_earlier = contents.selectionText;
            return;
        }
        // The field the phrase went into: the person selected the words there, and the selection is theirs.
        if (Pasteboard::shared().selectionOwnedByFocusedProgram()) {
            Log::console(lcPrimarySelectionGuard(),
                         QStringLiteral("📋 The person selected a pasted text in the field, leaving it"));
            m_earlier = contents.selectionText;
            return;
        }
        // The person copied these very words in the field, and a manager copies every copy to the primary
        // selection: they are theirs there too.
        if (Pasteboard::shared().clipboardOwnedByFocusedProgram()) {
            Pasteboard::shared().requestContents(
                true, false, this,
                [this, number, selected = *contents.selectionText](const PasteboardContents& copied) {
                    if (number != m_check)
                        return;
                    if (copied.clipboard.text() == selected &&
                        Pasteboard::shared().clipboardOwnedByFocusedProgram()) {
                        Log::console(
                            lcPrimarySelectionGuard(),
                            QStringLiteral("📋 The person copied a pasted text in the field, leaving it"));
                        m_pasted.removeAll(selected);
                        m_earlier = selected;
                        return;
                    }
                    putBackOver();
                });
            return;
        }
        putBackOver();
    });
}

void PrimarySelectionGuard::putBackOver()
{
    const std::optional<QString> earlier = m_earlier;
    stop();
    Pasteboard::shared().restoreSelectionText(earlier);
    Log::console(lcPrimarySelectionGuard(),
                 QStringLiteral("📋 Put the primary selection back over a pasted text another program had "
                                "copied to it"));
    Q_EMIT putBack();
}
