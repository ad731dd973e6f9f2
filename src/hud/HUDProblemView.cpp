/*
 * Shows why dictation cannot work and offers the model download: a warning icon, a message and
 * either a button or a progress bar. The constructor builds the row once; update then refills it
 * from the source whenever the source reports a change. A click only asks the source to start, and
 * the display follows when the source signals. Each refresh ends with contentChanged, so the card
 * can adapt its height.
 */
#include "hud/HUDProblemView.h"

#include "hud/HUDLayout.h"
#include "hud/ProblemStateSource.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

HUDProblemView::HUDProblemView(ProblemStateSource* source, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
    , m_icon(new QLabel(this))
    , m_message(new QLabel(this))
    , m_download(new QPushButton(tr("Download"), this))
    , m_progress(new QProgressBar(this))
{
    constexpr int iconSize = 22;
    m_icon->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                    QSize(iconSize, iconSize), Theme::named(Theme::Named::Orange, palette()),
                                    devicePixelRatioF()));
    m_icon->setFixedSize(iconSize, iconSize);
    QFont font = HUDLayout::statusFont();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    m_message->setFont(font);
    // Wrapping makes the height depend on the width, which is what HUDMainView::neededHeight asks
    // for.
    m_message->setWordWrap(true);
    // Characters that look like markup are shown as they are.
    m_message->setTextFormat(Qt::PlainText);
    // The message is the label's own accessible name, so a screen reader reads it; the panel names the group.
    setAccessibleName(tr("Dictation problem"));
    m_download->setAccessibleName(tr("Download Speech Model"));
    m_download->setToolTip(tr("Download Speech Model"));
    m_download->setCursor(Qt::PointingHandCursor);
    m_download->setFocusPolicy(Qt::NoFocus); // the panel never takes the keyboard from the user's app
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(64, 6);
    m_progress->setAccessibleName(tr("Speech model download"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(int(HUDLayout::horizontalPadding), int(HUDLayout::verticalPadding),
                            int(HUDLayout::horizontalPadding), int(HUDLayout::verticalPadding));
    row->setSpacing(int(HUDLayout::spacing));
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    // The only item with a stretch factor, so the message takes the spare width.
    row->addWidget(m_message, 1, Qt::AlignVCenter);
    row->addWidget(m_download, 0, Qt::AlignVCenter);
    row->addWidget(m_progress, 0, Qt::AlignVCenter);

    connect(m_download, &QPushButton::clicked, this, [this] {
        if (m_source)
            m_source->startDownload();
    });
    if (m_source)
        connect(m_source, &ProblemStateSource::changed, this, &HUDProblemView::update);
    // The first fill; without it the row would stay empty until the source's first signal.
    update();
}

QString HUDProblemView::message() const
{
    return m_message->text();
}

// Hides QWidget::update(): called on this class it refreshes the contents instead of scheduling a
// repaint.
void HUDProblemView::update()
{
    // True only with a source present, so the branches that depend on it may use m_source without
    // another check.
    const bool downloading = m_source && m_source->isDownloading();
    // The download is told in words as well as by the bar: how far it is, and before it starts how large.
    const QString progress = downloading ? m_source->downloadProgressText() : QString();
    // In order of choice: progress with figures, progress without figures, the source's own
    // message, and empty text without a source.
    m_message->setText(downloading && !progress.isEmpty()
                           ? tr("Downloading the speech model: %1").arg(progress)
                       : downloading ? tr("Downloading the speech model...")
                       : m_source    ? m_source->message()
                                     : QString());
    const QString size = m_source ? m_source->downloadSize() : QString();
    // A size text of "500 MB" gives "Download (500 MB)"; an empty one leaves the plain word.
    m_download->setText(size.isEmpty() ? tr("Download") : tr("Download (%1)").arg(size));
    m_download->setAccessibleDescription(size);
    // Button and bar exclude each other, since one needs downloading to be false and the other
    // needs it true.
    m_download->setVisible(!downloading && m_source && m_source->canDownload());
    m_progress->setVisible(downloading);
    // The fraction is held to 0..1 and rounded to the nearest percent: 0.426 becomes int(43.1) =
    // 43, and 1.3 becomes 100.
    if (downloading)
        m_progress->setValue(int(std::clamp(m_source->downloadProgress(), 0.0, 1.0) * 100.0 + 0.5));
    Q_EMIT contentChanged();
}
