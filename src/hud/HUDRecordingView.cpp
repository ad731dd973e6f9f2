/*
 * Shows the recording state as an animated icon and a line of text. The audio source's change
 * signals lead to updateStatus, which reads both flags afresh and sets the label. Pointer events
 * go a longer way: the event filter on the icon slot and the label reports enter and leave to the
 * shared HUDInteractionState, whose isWindowHoveredChanged signal then comes back here to scale
 * the icon.
 */
#include "hud/HUDRecordingView.h"

#include "hud/HUDAnimatedIcon.h"
#include "hud/HUDInteractionState.h"
#include "hud/HUDLayout.h"
#include "hud/RecordingStateSource.h"
#include "ui/Theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>

namespace {
const QString kSymbol = QStringLiteral("character.cursor.ibeam");
constexpr double kHoverSeconds = 0.15;
constexpr qreal kHoverScale = 1.1;
} // namespace

// The child widgets are created in the order the header declares them: icon, label, slot. Later
// siblings stack above earlier ones, so the slot lies over the icon and gets its pointer events.
HUDRecordingView::HUDRecordingView(RecordingStateSource* audioManager, HUDAnimationState* animationState,
                                   HUDInteractionState* interactionState, QWidget* parent)
    : QWidget(parent)
    , m_audio(audioManager)
    , m_interaction(interactionState)
    , m_icon(new HUDAnimatedIcon(animationState, audioManager, kSymbol, HUDLayout::iconSize, this))
    , m_status(new QLabel(this))
    , m_iconSlot(new QWidget(this))
{
    // The glow and the hover enlargement reach beyond the 34 px slot; the text is drawn over them.
    m_iconSlot->setFixedWidth(int(HUDLayout::iconFrameWidth));
    m_iconSlot->setMinimumHeight(int(HUDLayout::iconFrameWidth));
    m_iconSlot->setCursor(Qt::PointingHandCursor);
    m_iconSlot->installEventFilter(this);
    m_status->setFont(HUDLayout::statusFont());
    m_status->installEventFilter(this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(int(HUDLayout::horizontalPadding), int(HUDLayout::verticalPadding),
                            int(HUDLayout::horizontalPadding), int(HUDLayout::verticalPadding));
    row->setSpacing(int(HUDLayout::spacing));
    row->addWidget(m_iconSlot);
    row->addWidget(m_status, 0, Qt::AlignVCenter);
    row->addStretch(1);

    if (m_audio) {
        connect(m_audio, &RecordingStateSource::isAudioSetupInProgressChanged, this,
                &HUDRecordingView::updateStatus);
        connect(m_audio, &RecordingStateSource::isSpeechDetectedChanged, this,
                &HUDRecordingView::updateStatus);
    }
    connect(m_interaction, &HUDInteractionState::isWindowHoveredChanged, this,
            &HUDRecordingView::hoverChanged);
    updateStatus();
}

QString HUDRecordingView::statusText(bool audioSetupInProgress, bool speechDetected)
{
    // Setup wins over speech: with both flags true the text is "Setting up...".
    if (audioSetupInProgress)
        return tr("Setting up...");
    if (speechDetected)
        return tr("Listening...");
    return tr("Waiting for speech...");
}

QString HUDRecordingView::status() const
{
    return m_status->text();
}

void HUDRecordingView::updateStatus()
{
    // Without an audio source, or after it is destroyed, both flags read as false and the label
    // says "Waiting for speech...".
    m_status->setText(
        statusText(m_audio && m_audio->isAudioSetupInProgress(), m_audio && m_audio->isSpeechDetected()));
}

void HUDRecordingView::hoverChanged()
{
    const qreal target = m_interaction->isWindowHovered() ? kHoverScale : 1.0;
    // Starting from the icon's present scale avoids a jump when the hover flips midway: leaving at
    // 1.05 runs from 1.05 to 1.0.
    m_scaleAnimation.start(m_icon->scale(), target, kHoverSeconds, TimedAnimation::easeInOut(),
                           [this](double v) { m_icon->setScale(v); });
}

bool HUDRecordingView::eventFilter(QObject* watched, QEvent* event)
{
    using Area = HUDInteractionState::InteractionArea;
    // The icon is not in the layout, so it has to follow whenever the row moves or resizes its
    // slot.
    if (watched == m_iconSlot && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        m_icon->placeAround(m_iconSlot->geometry());
    const bool enter = event->type() == QEvent::Enter;
    const bool leave = event->type() == QEvent::Leave;
    if ((enter || leave) && (watched == m_iconSlot || watched == m_status)) {
        const Area area = watched == m_iconSlot ? Area::iconArea : Area::textArea;
        if (enter)
            m_interaction->beginHover(area);
        else
            m_interaction->endHover(area);
    }
    return QWidget::eventFilter(watched, event);
}
