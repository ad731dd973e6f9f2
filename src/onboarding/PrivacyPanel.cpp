/*
 * Builds a column with an animated icon carousel, a heading and a wrapping note. The constructor
 * creates the widgets once and finishes by colouring the note; a later palette change goes through
 * changeEvent to the same colouring step. The two accessors return the text the labels hold.
 */
#include "onboarding/PrivacyPanel.h"

#include "hud/AnimationView.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

PrivacyPanel::PrivacyPanel(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(tr("Privacy & Security"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    // This stretch and the equal one after the note share the spare height, which keeps the column
    // vertically centred.
    layout->addStretch(1);

    AnimationConfiguration configuration;
    configuration.size = 240;
    configuration.speed = 1.0;
    configuration.color = Theme::named(Theme::Named::Blue, palette());
    configuration.secondaryColor = Theme::named(Theme::Named::Gray, palette());
    configuration.icons = {
        {QStringLiteral("lock.shield"), tr("Privacy")},
        {QStringLiteral("sparkles"), tr("AI Magic")},
        {QStringLiteral("waveform.path.ecg"), tr("Voice Recognition")},
        {QStringLiteral("key.fill"), tr("Encryption")},
        {QStringLiteral("checkmark.shield"), tr("Security")},
    };
    auto* carousel =
        new AnimationView(AnimationType::of(AnimationType::Kind::iconCarousel), configuration, this);
    carousel->setFixedSize(240, 240);
    layout->addWidget(carousel, 0, Qt::AlignHCenter);

    m_heading = new QLabel(tr("Privacy & Security"), this);
    QFont heading = Fonts::system(12);
    // The pixel size replaces the size the font was created with, so the 12 above does not decide
    // the height of the text.
    heading.setPixelSize(29);
    m_heading->setFont(heading);
    m_heading->setAlignment(Qt::AlignHCenter);
    m_heading->setContentsMargins(0, 11, 0, 0);
    layout->addWidget(m_heading);

    // Speech never leaves the machine (the recogniser runs here, the speech service is on loopback); chats
    // with the cloud service do, so the note speaks of speech and voice, not of all data.
    m_note = new QLabel(tr("All speech processing is done locally on your device.\n"
                           "Your voice never leaves your computer."),
                        this);
    QFont note = Fonts::system(12);
    note.setPixelSize(16);
    m_note->setFont(note);
    m_note->setAlignment(Qt::AlignHCenter);
    // In a narrow window the lines wrap rather than run past the pane's sides.
    m_note->setWordWrap(true);
    m_note->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_note);
    layout->addStretch(1);
    // Comes last because it reads and writes m_note, which has to exist by then.
    applyColours();
}

QString PrivacyPanel::heading() const
{
    return m_heading->text();
}

QString PrivacyPanel::note() const
{
    return m_note->text();
}

void PrivacyPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void PrivacyPanel::applyColours()
{
    // Starting from the label's own palette changes one role and keeps the rest. The colour itself
    // is derived from the panel's palette, as the label's already holds the previous override.
    // Setting the label's palette sends the change event to the label, not to this panel, so
    // changeEvent is not entered again.
    QPalette secondary = m_note->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondaryText(palette()));
    m_note->setPalette(secondary);
}
