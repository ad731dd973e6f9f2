/*
 * Draws list rows from model roles and keeps the state that the model does not hold: how far each
 * row's hover fade has come, and whether focus should be outlined. When the parent is an item
 * view, the delegate filters events of the view and its viewport; pointer events pass through
 * setHoveredRow to fadeHover, whose animation steps store an amount and repaint the row. paint
 * reads that amount through hoverAmount, lays down the fill, then places icons from the edges
 * inward and gives the text what is left. sizeHint uses the same paddings and tile size, so the
 * two must change together.
 */
#include "main_window/ListRowDelegate.h"

#include "hud/TimedAnimation.h"
#include "ui/Icons.h"
#include "ui/PlainText.h"
#include "ui/Theme.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
constexpr int verticalPadding = 4;
constexpr int horizontalPadding = 6;
constexpr int symbolColumn = 24;
constexpr int symbolSize = 16;
constexpr double cornerRadius = 6;
constexpr int warningSize = 12;
constexpr int recordingDot = 8;
constexpr int emojiTile = 28;
} // namespace

ListRowDelegate::ListRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
    // Both objects are watched because keys and focus changes go to the view, while mouse and
    // hover events go to its viewport.
    if (auto* view = qobject_cast<QAbstractItemView*>(parent)) {
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        view->viewport()->setAttribute(Qt::WA_Hover);
    }
}

bool ListRowDelegate::eventFilter(QObject* watched, QEvent* event)
{
    auto* view = qobject_cast<QAbstractItemView*>(parent());
    if (!view || (watched != view && watched != view->viewport())) // an editor: the base class's business
        return QStyledItemDelegate::eventFilter(watched, event);
    if (watched == view->viewport()) {
        switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            // The position is in viewport coordinates, as indexAt expects. Over blank space
            // indexAt returns an invalid index, which ends the hover.
            setHoveredRow(view->indexAt(static_cast<QHoverEvent*>(event)->position().toPoint()));
            break;
        case QEvent::MouseMove:
            setHoveredRow(view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
            break;
        case QEvent::HoverLeave:
        case QEvent::Leave:
            setHoveredRow({});
            break;
        default:
            break;
        }
    }
    // The selected row is the soft fill; its focus outline is for the keyboard only, not after a click.
    switch (event->type()) {
    // A click in a view that already has focus brings no FocusIn, so the press itself has to turn
    // the outline off. In the same way a key press turns it back on.
    case QEvent::MouseButtonPress:
        m_keyboardFocus = false;
        break;
    case QEvent::KeyPress:
        m_keyboardFocus = true;
        break;
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::MouseFocusReason)
            m_keyboardFocus = false;
        else if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                 reason == Qt::ShortcutFocusReason)
            m_keyboardFocus = true;
        // Back from a menu, a dialog or another window: as it was.
        break;
    }
    default:
        break;
    }
    return false; // watched only: the view handles every event itself
}

// Moves focus to the view with the outline showing. The flag is set first, and OtherFocusReason
// matches neither branch of the FocusIn case above, so the flag survives the focus change.
void ListRowDelegate::giveKeyboard(QAbstractItemView* view)
{
    // Only a delegate whose parent is this view filters its events and so keeps the flag up to
    // date.
    if (auto* delegate = qobject_cast<ListRowDelegate*>(view->itemDelegate());
        delegate && delegate->parent() == view) {
        delegate->m_keyboardFocus = true;
        // If the view already has focus, setFocus changes nothing, so the repaint is asked for
        // here.
        view->viewport()->update();
    }
    // Not as a click would: the outline is for the keys that follow.
    view->setFocus(Qt::OtherFocusReason);
}

void ListRowDelegate::setHoveredRow(const QModelIndex& row)
{
    // Hover events repeat while the pointer moves within a row; without this check each would
    // restart the fade.
    if (row == m_hovered)
        return;
    // The old row fades out while the new one fades in, so several fades can run at once, each
    // with its own entry in m_fades.
    if (m_hovered.isValid())
        fadeHover(m_hovered, 0);
    m_hovered = row;
    if (m_hovered.isValid())
        fadeHover(m_hovered, 1);
}

// Takes a persistent index so that a running fade follows its row when others are inserted or
// removed above it.
void ListRowDelegate::fadeHover(const QPersistentModelIndex& row, double to)
{
    // Rows removed from the model leave no fade behind.
    std::erase_if(m_fades, [](const HoverFade& fade) {
        if (fade.row.isValid())
            return false;
        fade.animation->stop();
        fade.animation->deleteLater();
        return true;
    });
    auto fade = std::find_if(m_fades.begin(), m_fades.end(),
                             [&](const HoverFade& candidate) { return candidate.row == row; });
    // A row's first fade starts from 0. Its entry stays after the fade ends, so hoverAmount keeps
    // returning the last amount, and the next fade starts there.
    if (fade == m_fades.end())
        fade = m_fades.insert(m_fades.end(), HoverFade{row, 0, new TimedAnimation(this)});
    auto* view = qobject_cast<QAbstractItemView*>(parent());
    // A fade turned round half way runs the whole time again from where it stands, as a fresh one would.
    fade->animation->start(fade->amount, to, hoverFadeSeconds, TimedAnimation::easeInOut(),
                           [this, row, view](double amount) {
                               // The entry is looked up again at each step, so the callback does
                               // not depend on it staying in the same place in m_fades, or being
                               // there at all.
                               for (HoverFade& each : m_fades) {
                                   if (each.row == row)
                                       each.amount = amount;
                               }
                               if (view && row.isValid())
                                   view->viewport()->update(view->visualRect(row));
                           });
}

double ListRowDelegate::hoverAmount(const QModelIndex& row, const QStyleOptionViewItem& option) const
{
    if (!qobject_cast<QAbstractItemView*>(parent())) // nothing watched: the view's own hover state
        return option.state.testFlag(QStyle::State_MouseOver) ? 1.0 : 0.0;
    for (const HoverFade& fade : m_fades) {
        if (fade.row == row)
            return fade.amount;
    }
    return 0.0;
}

// Selection wins over hover, so a selected row looks the same under the pointer. Otherwise the
// hover strength scales with the fade: at 0.5 the alpha is half the full hover value.
QColor ListRowDelegate::fill(const Fills& fills, bool selected, double hovered, const QPalette& palette)
{
    const bool dark = Theme::isDark(palette);
    const QColor base = dark ? QColor(Qt::white) : QColor(Qt::black);
    if (selected)
        return Theme::withAlpha(base, dark ? fills.selectedDark : fills.selectedLight);
    if (hovered > 0)
        return Theme::withAlpha(base,
                                (dark ? fills.hoveredDark : fills.hoveredLight) * std::min(hovered, 1.0));
    return Qt::transparent;
}

void ListRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = option.palette;
    const QRect rect = option.rect;
    // A loading row shows only its centred text, with no fill, icons or focus outline. The early
    // return needs its own restore to match the save above.
    if (index.data(isLoadingRole).toBool()) {
        painter->setPen(Theme::secondaryText(palette));
        painter->drawText(rect, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    // The fill follows the model's role, not the view's State_Selected; the focus outline below
    // needs the view's state.
    const bool selected = index.data(isSelectedRole).toBool();
    const QColor background = fill(m_fills, selected, hoverAmount(index, option), palette);
    if (background.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect).adjusted(1, 0.5, -1, -0.5), cornerRadius, cornerRadius);
        painter->fillPath(path, background);
    }
    if (m_keyboardFocus && option.state.testFlag(QStyle::State_HasFocus) &&
        option.state.testFlag(QStyle::State_Selected)) {
        // Keyboard focus stays visible without the platform's selection colour.
        QPainterPath path;
        // Inset half a pixel more than the fill, so the outer edge of the 1-wide pen falls exactly
        // on the fill's edge.
        path.addRoundedRect(QRectF(rect).adjusted(1.5, 1, -1.5, -1), cornerRadius, cornerRadius);
        painter->setPen(QPen(Theme::withAlpha(Theme::accent(palette), 0.5), 1));
        painter->drawPath(path);
    }
    // The space still free: the symbol and emoji move its left edge, the warning its right edge,
    // and the text is fitted into the rest.
    QRect content = rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const QString symbol = index.data(symbolRole).toString();
    if (!symbol.isEmpty()) {
        const QRect symbolRect(content.left(), content.top(), symbolColumn, content.height());
        const QPixmap pixmap =
            Icons::pixmap(symbol, QSize(symbolSize, symbolSize), Theme::secondaryText(palette),
                          painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
        // The pixmap holds device pixels; layout needs logical ones, so 32 pixels at a ratio of 2
        // count as 16.
        const QSize logical = pixmap.deviceIndependentSize().toSize();
        // QRect::center rounds down for even sizes, hence the + 1: in a column covering 0 to 23
        // the centre is 11, and a 16-wide icon starts at 11 - 8 + 1 = 4, leaving 4 on both sides.
        painter->drawPixmap(QRect(QPoint(symbolRect.center().x() - logical.width() / 2 + 1,
                                         symbolRect.center().y() - logical.height() / 2 + 1),
                                  logical),
                            pixmap);
        // QRect::right is the last pixel inside the rectangle, so + 7 leaves a gap of 6; the + 11
        // after the emoji tile leaves 10.
        content.setLeft(symbolRect.right() + 7);
    }
    const QString emoji = index.data(emojiRole).toString();
    if (!emoji.isEmpty()) {
        // The emoji font draws the whole sequence, so joined emoji stay one picture.
        const QRect tile(content.left(), content.center().y() - emojiTile / 2 + 1, emojiTile, emojiTile);
        QPainterPath path;
        path.addRoundedRect(QRectF(tile), 6, 6);
        painter->fillPath(path, Theme::withAlpha(Theme::named(Theme::Named::Blue, palette), 0.1));
        QFont emojiFont(QStringLiteral("Noto Color Emoji"));
        emojiFont.setPixelSize(18);
        painter->setFont(emojiFont);
        painter->setPen(Theme::primaryText(palette));
        painter->drawText(tile, Qt::AlignCenter, emoji);
        content.setLeft(tile.right() + 11);
    }
    if (index.data(warningRole).toBool()) {
        const QColor red = Theme::named(Theme::Named::Red, palette);
        const QPixmap pixmap =
            Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), QSize(warningSize, warningSize),
                          red, painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
        const QSize logical = pixmap.deviceIndependentSize().toSize();
        painter->drawPixmap(
            QRect(QPoint(content.right() - logical.width(), content.center().y() - logical.height() / 2 + 1),
                  logical),
            pixmap);
        content.setRight(content.right() - logical.width() - 6);
    }
    const QString subtitle = index.data(subtitleRole).toString();
    QFont titleFont = option.font;
    if (!subtitle.isEmpty())
        titleFont.setWeight(QFont::DemiBold);
    // Measured after the weight is set, since both the cut of the title and the place of the dot
    // depend on the width really drawn.
    const QFontMetrics titleMetrics(titleFont);
    painter->setFont(titleFont);
    painter->setPen(selected || !subtitle.isEmpty() ? Theme::primaryText(palette)
                                                    : Theme::secondaryText(palette));
    const bool recording = index.data(recordingRole).toBool();
    // Room kept for the dot and its gap, 8 + 6 = 14: in a width of 200 the title gets at most 186,
    // and the dot then covers 192 to 200.
    const int dotRoom = recording ? recordingDot + 6 : 0;
    const QString title = PlainText::elidedName(index.data(Qt::DisplayRole).toString(), titleMetrics,
                                                content.width() - dotRoom);
    // Call it only after the title is drawn: it leaves the painter without a pen, and the subtitle
    // branch sets one again.
    const auto drawDot = [&](int lineTop, int lineHeight) {
        if (!recording)
            return;
        const int x = content.left() + titleMetrics.horizontalAdvance(title) + 6;
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::named(Theme::Named::Red, palette));
        painter->drawEllipse(
            QRectF(x, lineTop + (lineHeight - recordingDot) / 2.0, recordingDot, recordingDot));
    };
    if (subtitle.isEmpty()) {
        painter->drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);
        drawDot(content.center().y() - titleMetrics.height() / 2, titleMetrics.height());
    } else {
        QFont small = option.font;
        small.setPointSizeF(option.font.pointSizeF() * 0.85);
        const QFontMetrics smallMetrics(small);
        // The two lines are centred as one block: heights of 16 and 13 make 33 with the gap, so in
        // a content height of 44 the title starts 5 below the top.
        const int total = titleMetrics.height() + 4 + smallMetrics.height();
        const int top = content.top() + (content.height() - total) / 2;
        painter->drawText(QRect(content.left(), top, content.width(), titleMetrics.height()),
                          Qt::AlignLeft | Qt::TextSingleLine, title);
        drawDot(top, titleMetrics.height());
        painter->setFont(small);
        painter->setPen(Theme::secondaryText(palette));
        painter->drawText(
            QRect(content.left(), top + titleMetrics.height() + 4, content.width(), smallMetrics.height()),
            Qt::AlignLeft | Qt::TextSingleLine,
            smallMetrics.elidedText(subtitle, Qt::ElideRight, content.width()));
    }
    painter->restore();
}

// With a font height of 16 a plain row is 16 + 8 + 8 = 32 high, one with a subtitle 52, and one
// with an emoji at least 28 + 8 + 8 = 44.
QSize ListRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QFontMetrics metrics(option.font);
    int height = metrics.height() + 2 * verticalPadding + 8;
    if (!index.data(subtitleRole).toString().isEmpty())
        height = metrics.height() * 2 + 4 + 2 * verticalPadding + 8;
    if (!index.data(emojiRole).toString().isEmpty())
        height = std::max(height, emojiTile + 2 * verticalPadding + 8);
    // A positive fixed height replaces the computed one, even where the subtitle or emoji would
    // need more.
    if (m_rowHeight > 0)
        height = m_rowHeight;
    return QSize(option.rect.width(), height);
}
