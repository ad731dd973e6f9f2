/*
 * Presents an update offer and passes the user's choice back through a callback. showUpdateFound
 * stores that callback in m_reply and fills the window; the buttons and the close event go through
 * answer(), which calls it. A non-empty m_reply marks an offer as open, and without one answer()
 * does nothing. Skipping or postponing uses the callback up, while installing keeps it so that a
 * failed attempt can be retried from the same window.
 */
#include "app/UpdateWindow.h"

#include "ui/Fonts.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

UpdateWindow::UpdateWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_heading(new QLabel(this))
    , m_summary(new QLabel(this))
    , m_notes(new QPlainTextEdit(this))
    , m_status(new QLabel(this))
    , m_skip(new QPushButton(tr("Skip This Version"), this))
    , m_later(new QPushButton(tr("Remind Me Later"), this))
    , m_install(new QPushButton(tr("Install Update"), this))
{
    setObjectName(QStringLiteral("updateWindow"));
    setWindowTitle(tr("Software Update"));
    setMinimumSize(480, 360);
    resize(560, 420);

    m_heading->setText(tr("A new version of Talvo is available!"));
    m_heading->setFont(Fonts::system(15, QFont::Bold));
    m_summary->setWordWrap(true);
    // Plain text keeps Qt from interpreting markup that a version string might contain.
    m_summary->setTextFormat(Qt::PlainText);
    auto* notesTitle = new QLabel(tr("Release Notes:"), this);
    notesTitle->setFont(Fonts::system(12, QFont::DemiBold));
    m_notes->setReadOnly(true);
    m_notes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_notes->setAccessibleName(tr("Release notes"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->hide();

    m_skip->setAccessibleName(tr("Skip This Version"));
    m_later->setAccessibleName(tr("Remind Me Later"));
    m_install->setAccessibleName(tr("Install Update"));
    m_install->setDefault(true);
    connect(m_skip, &QPushButton::clicked, this, [this] { answer(UpdateChoice::skipThisVersion); });
    connect(m_later, &QPushButton::clicked, this, [this] { answer(UpdateChoice::remindLater); });
    connect(m_install, &QPushButton::clicked, this, [this] { answer(UpdateChoice::install); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_skip);
    buttons->addStretch();
    buttons->addWidget(m_later);
    buttons->addWidget(m_install);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(m_heading);
    layout->addWidget(m_summary);
    layout->addWidget(notesTitle);
    // The stretch factor of 1 gives the notes the extra height when the window grows.
    layout->addWidget(m_notes, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::showUpdateFound(const UpdateOffer& offer, std::function<void(UpdateChoice choice)> reply)
{
    m_reply = std::move(reply);
    m_canInstall = offer.cannotInstallReason.isEmpty();
    // The two-argument arg() fills both places in one pass, so a "%2" inside the first version
    // string is not replaced. With 2.1 offered and 2.0 running it reads "Talvo 2.1 is now
    // available; you have 2.0."
    m_summary->setText(tr("Talvo %1 is now available; you have %2.")
                           .arg(offer.item.displayVersionString, offer.currentVersion) +
                       (m_canInstall ? u' ' + tr("Would you like to install it now?") : QString()));
    m_notes->setPlainText(offer.item.releaseNotes.isEmpty() ? tr("No release notes were published.")
                                                            : offer.item.releaseNotes);
    // Also undoes the disabling that answer() applied when an earlier offer's install was started.
    m_install->setEnabled(m_canInstall);
    m_install->setVisible(m_canInstall);
    // A new offer has not been tried yet, whatever happened to an earlier one.
    m_install->setText(tr("Install Update"));
    m_install->setAccessibleName(tr("Install Update"));
    if (m_canInstall) {
        m_status->hide();
    } else {
        m_status->setText(offer.cannotInstallReason);
        m_status->show();
    }
    show();
    raise();
    activateWindow();
}

// Relies on answer() having kept m_reply for an install: "Try Again" is the same button and sends
// UpdateChoice::install through the same callback.
void UpdateWindow::showInstallError(const QString& message)
{
    m_status->setText(message);
    m_status->show();
    m_install->setEnabled(m_canInstall);
    m_install->setText(tr("Try Again"));
    m_install->setAccessibleName(tr("Try Again"));
}

void UpdateWindow::dismissUpdate()
{
    // Ends the offer without an answer; a close event arriving afterwards finds no callback to
    // call.
    m_reply = {};
    hide();
}

void UpdateWindow::answer(UpdateChoice choice)
{
    if (!m_reply)
        return;
    if (choice == UpdateChoice::install) {
        m_install->setEnabled(false);
        m_status->setText(tr("Downloading and installing the update…"));
        m_status->show();
        m_reply(choice);
        return;
    }
    // Emptied and hidden before the call, so a callback that shows another offer straight away
    // keeps its new m_reply and its visible window.
    auto reply = std::move(m_reply);
    m_reply = {};
    hide();
    reply(choice);
}

void UpdateWindow::closeEvent(QCloseEvent* event)
{
    if (m_reply)
        answer(UpdateChoice::remindLater);
    event->accept();
}
