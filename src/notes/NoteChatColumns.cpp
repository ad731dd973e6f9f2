/*
 * Decides which of two columns a page shows and slides the chat column in and out. Model changes,
 * page resizes, toggle() and showNote() lead to update(), which picks the layout and ends by
 * emitting changed(). slide() starts the width and opacity animations together, and finishSlide()
 * or stopSlide() settles them. The flags kept from the last update() tell the next one whether the
 * chat is appearing or leaving, and m_hiding marks a chat that is already closed but still on
 * screen.
 */
#include "notes/NoteChatColumns.h"

#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QWidget>

NoteChatColumns::NoteChatColumns(QWidget& page, QWidget& noteColumn, QWidget& chatColumn, QWidget* divider,
                                 QToolButton& toggle, NoteChatViewModel& model)
    : QObject(&page)
    , m_page(page)
    , m_noteColumn(noteColumn)
    , m_chatColumn(chatColumn)
    , m_divider(divider)
    , m_toggle(toggle)
    , m_model(model)
{
    m_reveal = new QPropertyAnimation(&m_chatColumn, "maximumWidth", this);
    m_reveal->setDuration(slideMilliseconds);
    m_reveal->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_reveal, &QPropertyAnimation::finished, this, &NoteChatColumns::finishSlide);
    // The effect draws the column off screen, so it is on only while the column is dimmed, fading or coming
    // back.
    m_dim = new QGraphicsOpacityEffect(&m_chatColumn);
    m_dim->setOpacity(1.0);
    m_dim->setEnabled(false);
    m_chatColumn.setGraphicsEffect(m_dim);
    // The column fades in as it slides open and out as it slides away.
    m_slideFade = new QPropertyAnimation(m_dim, "opacity", this);
    m_slideFade->setDuration(slideMilliseconds);
    m_slideFade->setEasingCurve(QEasingCurve::InOutQuad);
    m_fade = new QPropertyAnimation(m_dim, "opacity", this);
    m_fade->setDuration(200);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    // At 0.5 the effect has to stay on, or the column would jump back to full strength; it goes
    // off only when a fade ends at 1.0.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        if (m_dim->opacity() >= 1.0)
            m_dim->setEnabled(false);
    });
    m_page.installEventFilter(this);
    connect(&m_model, &NoteChatViewModel::isPanelVisibleChanged, this, &NoteChatColumns::update);
    connect(&m_model, &NoteChatViewModel::isTransitioningChanged, this, &NoteChatColumns::fade);
}

void NoteChatColumns::setFadeDuration(int milliseconds)
{
    m_fade->setDuration(milliseconds);
}

void NoteChatColumns::fade()
{
    const double target = m_model.isTransitioning() ? 0.5 : 1.0;
    // Stopped before the opacity is read, so a fade that turns round goes on from where it stands,
    // say from 0.7 back to 1.0.
    m_fade->stop();
    if (m_dim->opacity() == target)
        return;
    m_dim->setEnabled(true);
    m_fade->setStartValue(m_dim->opacity());
    m_fade->setEndValue(target);
    m_fade->start();
}

// 740 is the narrowest page that fits both: 740 - 320 leaves 420, while 739 leaves 419.
bool NoteChatColumns::fitsBeside(int pageWidth)
{
    return pageWidth - chatWidth >= leastNoteWidth;
}

// Follows the target state, not the slide: a page 1000 wide gives 680 as soon as the chat starts
// to open and 1000 as soon as it starts to close.
int NoteChatColumns::noteWidth() const
{
    return m_page.width() - (m_showsChat ? chatWidth : 0);
}

void NoteChatColumns::toggle()
{
    if (fitsBeside(m_page.width())) {
        m_chatInstead = false;
        m_model.togglePanel();
        return;
    }
    // What is on screen decides, not the model's flag, which may be on while the chat is folded
    // away.
    m_chatInstead = !m_showsChat;
    if (m_chatInstead && !m_model.isPanelVisible())
        m_model.setPanelVisible(true); // update() follows
    else
        update();
}

void NoteChatColumns::showNote()
{
    if (!m_chatInstead)
        return;
    m_chatInstead = false;
    update();
}

void NoteChatColumns::update()
{
    const bool fits = fitsBeside(m_page.width());
    if (fits)
        m_chatInstead = false;
    const bool chat = m_model.isPanelVisible() && (fits || m_chatInstead);
    const bool note = fits || !chat;
    // Beside the note, the column slides open from the trailing edge and fades in when it appears, and slides
    // back out and fades when it goes; the note takes its final width at once.
    const bool shownBeside = m_showsChat && m_showsNote;
    // A column on its way out counts as not shown, so reopening it turns the slide round. On a
    // hidden page no new slide starts.
    const bool reveal = chat && fits && (!m_showsChat || m_hiding) && m_page.isVisible();
    const bool conceal = !chat && fits && shownBeside && !m_hiding && m_page.isVisible();
    // Left running, the animation would go on capping the chat's width on the narrow page.
    // Clearing m_hiding here does not upset `reveal` or `conceal`, as both need `fits`.
    if (m_reveal->state() == QAbstractAnimation::Running && !fits)
        stopSlide();
    if (reveal) {
        // A closing column caught at width 120 and opacity 0.4 reopens from those values; a hidden
        // one starts from 0 and 0.0.
        slide(m_hiding ? m_chatColumn.width() : 0, chatWidth, m_hiding ? m_dim->opacity() : 0.0);
        m_hiding = false;
    } else if (conceal) {
        m_hiding = true;
        slide(m_chatColumn.width(), 0, m_dim->isEnabled() ? m_dim->opacity() : 1.0);
    } else if (fits && m_reveal->state() != QAbstractAnimation::Running) {
        m_chatColumn.setFixedWidth(chatWidth);
    } else if (!fits) {
        m_chatColumn.setMinimumWidth(0);
        m_chatColumn.setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_toggle.setChecked(chat);
    // Stored only now, because `reveal` and `conceal` compare the new state with the previous one.
    m_showsChat = chat;
    m_showsNote = note;
    m_noteColumn.setVisible(note);
    // A column sliding away stays on screen until it is gone.
    m_chatColumn.setVisible(chat || m_hiding);
    if (m_divider)
        m_divider->setVisible((chat || m_hiding) && note);
    Q_EMIT changed();
}

void NoteChatColumns::slide(int fromWidth, int toWidth, double fromOpacity)
{
    m_reveal->stop();
    m_slideFade->stop();
    // A minimum of 320 left by setFixedWidth() would win over the animated maximum, and the column
    // would not move.
    m_chatColumn.setMinimumWidth(0);
    m_chatColumn.setMaximumWidth(fromWidth);
    m_reveal->setStartValue(fromWidth);
    m_reveal->setEndValue(toWidth);
    m_dim->setEnabled(true);
    m_dim->setOpacity(fromOpacity);
    m_slideFade->setStartValue(fromOpacity);
    m_slideFade->setEndValue(toWidth > 0 ? 1.0 : 0.0);
    m_reveal->start();
    m_slideFade->start();
}

void NoteChatColumns::stopSlide()
{
    m_reveal->stop();
    m_slideFade->stop();
    m_hiding = false;
    m_dim->setOpacity(1.0);
    m_dim->setEnabled(false);
}

void NoteChatColumns::finishSlide()
{
    // Read first, since stopSlide() clears it.
    const bool hidden = m_hiding;
    stopSlide();
    if (hidden) {
        m_chatColumn.hide();
        if (m_divider)
            m_divider->hide();
        Q_EMIT changed();
        return;
    }
    if (m_showsChat && fitsBeside(m_page.width()))
        m_chatColumn.setFixedWidth(chatWidth);
}

bool NoteChatColumns::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_page && event->type() == QEvent::Resize)
        update();
    return QObject::eventFilter(watched, event);
}
