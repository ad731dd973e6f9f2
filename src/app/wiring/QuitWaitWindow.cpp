/*
 * Shows the notice of a quit that waits: its wording, a countdown and a Quit Now button. A caller
 * picks the wording with one of the two static functions and passes it to the constructor, which
 * builds the layout, fixes the size and starts a tick each second. Each tick lowers the remaining
 * seconds and refreshes label and bar together. The window ends nothing itself: a press of the
 * button goes out as a signal, and at zero the count just stays there.
 */
#include "app/wiring/QuitWaitWindow.h"

#include "scheduler/Scheduler.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
QString quoted(const QStringList& titles)
{
    QStringList each;
    for (const QString& title : titles)
        each.append(QStringLiteral("“%1”").arg(title.isEmpty() ? QuitWaitWindow::tr("Untitled") : title));
    return QLocale().createSeparatedList(each);
}
} // namespace

// With no titles the sentence speaks of the meeting in general, since an empty list would leave a
// gap in it.
QuitWaitWindow::Wording QuitWaitWindow::forMeetings(const QStringList& titles)
{
    return {
        tr("Saving the meeting"),
        titles.isEmpty() ? tr("Talvo is finishing the meeting's last words before it quits. Nothing new is "
                              "recorded meanwhile.")
                         : tr("Talvo is finishing the last words of %1 before it quits. Nothing new is "
                              "recorded meanwhile.")
                               .arg(quoted(titles)),
        tr("Quit now loses nothing: the words not yet transcribed are kept and written into their note at "
           "the next start.")};
}

QuitWaitWindow::Wording QuitWaitWindow::forDictation()
{
    return {tr("Finishing the dictation"),
            tr("Talvo is typing the last words you dictated before it quits. Nothing new is recorded "
               "meanwhile."),
            tr("Quit now loses nothing: the words not typed yet are kept in Talvo's data folder, and a "
               "notification says where.")};
}

// The limit is rounded up to whole seconds, so the text does not promise an earlier end than the
// wait has: 2.3 starts the count at 3.
QuitWaitWindow::QuitWaitWindow(const Wording& wording, double waitLimit, QWidget* parent)
    : QWidget(parent)
    , m_limitSeconds(int(std::ceil(waitLimit)))
    , m_remainingSeconds(m_limitSeconds)
{
    setWindowTitle(tr("Talvo"));
    setAccessibleName(wording.name);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(wording.waitsFor, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, m_limitSeconds);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(wording.name);
    layout->addWidget(m_progress);
    m_remaining = new QLabel(this);
    layout->addWidget(m_remaining);
    auto* quitNowText = new QLabel(wording.quitNow, this);
    quitNowText->setWordWrap(true);
    layout->addWidget(quitNowText);
    m_quitNow = new QPushButton(tr("Quit Now"), this);
    m_quitNow->setAccessibleName(tr("Quit Now"));
    m_quitNow->setAccessibleDescription(wording.quitNow);
    connect(m_quitNow, &QPushButton::clicked, this, &QuitWaitWindow::quitNowRequested);
    // Return presses it as Space does, from the moment the window has the keyboard.
    m_quitNow->setAutoDefault(true);
    layout->addWidget(m_quitNow, 0, Qt::AlignRight);
    // Fills the label before the size is measured below, so its line counts towards it.
    showRemaining();
    // A notice that cannot be made smaller than its words: each wrapped line shows whole, whatever size the
    // window manager would give it.
    const int width = std::max(360, sizeHint().width());
    // The labels wrap, so the height follows from the width: a hint of 300 is widened to 360, one
    // of 420 stays, and the layout then gives the height for it.
    setFixedSize(width, heightForWidth(width));
    Scheduler::shared().every(1.0, this, [this] {
        m_remainingSeconds = qMax(0, m_remainingSeconds - 1);
        showRemaining();
    });
}

QString QuitWaitWindow::remainingText() const
{
    return m_remaining->text();
}

void QuitWaitWindow::showRemaining()
{
    m_remaining->setText(m_remainingSeconds == 1
                             ? tr("Talvo quits in 1 second at most.")
                             : tr("Talvo quits in %1 seconds at most.").arg(m_remainingSeconds));
    // The bar fills as time passes: with a limit of 30 and 12 seconds left it stands at 18.
    m_progress->setValue(m_limitSeconds - m_remainingSeconds);
}
