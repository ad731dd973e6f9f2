/*
 * Builds the avatar and dots side by side and lets a repeating scheduler timer advance the dots
 * until the view is destroyed.
 */
#include "chat_ui/AILoadingView.h"

#include <QHBoxLayout>
#include <QLabel>

AILoadingView::AILoadingView(Scheduler& scheduler, QWidget* parent)
    : QWidget(parent)
    , m_scheduler(scheduler)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    auto* avatar = new QLabel(QStringLiteral("✨"), this);
    QFont avatarFont = avatar->font();
    avatarFont.setPixelSize(24);
    avatar->setFont(avatarFont);
    avatar->setFixedSize(30, 30);
    avatar->setAlignment(Qt::AlignCenter);
    row->addWidget(avatar);
    m_dots = new QLabel(this);
    QFont dotsFont = m_dots->font();
    dotsFont.setPixelSize(24);
    dotsFont.setBold(true);
    m_dots->setFont(dotsFont);
    // A fixed width keeps the label from growing and shrinking with the number of dots.
    m_dots->setFixedWidth(40);
    m_dots->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_dots);
    row->addStretch(1);
    setAccessibleName(tr("Waiting for the answer"));
    m_timer = m_scheduler.every(0.5, this, [this] { advanceDots(); });
}

AILoadingView::~AILoadingView()
{
    // The scheduler is only referenced and must outlive the view.
    m_scheduler.cancel(m_timer);
}

QString AILoadingView::dotsText() const
{
    return QString(m_dotCount, u'.');
}

void AILoadingView::advanceDots()
{
    // Counts 0, 1, 2, 3 and back to 0; at 0 the text is empty, as it is before the first tick.
    m_dotCount = (m_dotCount + 1) % 4;
    m_dots->setText(dotsText());
}
