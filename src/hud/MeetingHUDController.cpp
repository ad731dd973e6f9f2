#include "hud/MeetingHUDController.h"

#include "hud/MeetingHUDInteractionState.h"
#include "hud/MeetingHUDView.h"
#include "hud/MeetingHUDWindow.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QScreen>

MeetingHUDController::MeetingHUDController(RecordingStateSource* audioManager, QObject* parent)
    : QObject(parent)
    , m_window(new MeetingHUDWindow)
    , m_interactionState(new MeetingHUDInteractionState(this))
{
    m_view = new MeetingHUDView(audioManager, m_interactionState, m_window);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Only the backdrop is drawn; the rest of the window is neither seen nor in the way of clicks.
    connect(m_view, &MeetingHUDView::backdropChanged, this, [this] {
        if (m_view && m_window)
            m_window->setShape(m_view->backdropShape().translated(m_view->mapTo(m_window, QPoint())));
    });
    // The panel never takes the focus, so the icon's tip must show while another program is the active one.
    m_window->setAttribute(Qt::WA_AlwaysShowToolTips);
    m_window->setWindowOpacity(0.0);
    m_window->resize(hudWidth, hudHeight);
    if (QScreen* main = QGuiApplication::primaryScreen())
        m_window->setGeometry(initialFrame(main->geometry()));
}

MeetingHUDController::~MeetingHUDController()
{
    delete m_window;
}

QRect MeetingHUDController::initialFrame(const QRect& s)
{
    return {s.x() + s.width() / 2 - hudWidth / 2, s.y() + kTopSpacing, hudWidth, hudHeight};
}

void MeetingHUDController::show()
{
    if (!m_window)
        return;
    m_window->setWindowOpacity(1.0);
    m_window->present();
}

void MeetingHUDController::hide()
{
    if (m_window)
        m_window->hide();
}

void MeetingHUDController::close()
{
    if (!m_window)
        return;
    delete m_view;
    m_window->close();
}

MeetingHUDWindow* MeetingHUDController::window() const
{
    return m_window;
}

MeetingHUDView* MeetingHUDController::view() const
{
    return m_view;
}
