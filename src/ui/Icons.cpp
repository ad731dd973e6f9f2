/*
 * Draws symbols from SVG resources in a given tint and emoji from a font, and wraps both in icon
 * engines that draw when QIcon asks, not when the icon is made. A symbol request goes from
 * SymbolEngine, which picks the colour for the mode, to Icons::pixmap, which looks in the
 * application-wide pixmap cache before it renders. EmojiEngine keeps its drawings itself, in a map
 * of its own.
 */
#include "ui/Icons.h"

#include "ui/Theme.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QLoggingCategory>
#include <QMutex>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>
#include <QSvgRenderer>

#include <map>
#include <tuple>

Q_LOGGING_CATEGORY(lcIcons, "talvo.Icons")

static void initIconResources()
{
    // The icons live in a static library, whose resource initialiser the linker would otherwise drop.
    Q_INIT_RESOURCE(icons);
}

namespace {

QString resourcePath(const QString& name)
{
    // A static local, so the resources are registered once, before the first path is handed out.
    // Code that built an icon path itself would skip this step.
    static const bool initialised = (initIconResources(), true);
    Q_UNUSED(initialised);
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

// Logs a missing name once per process. The same name can come here again for another size or
// tint, or after its cached placeholder was evicted; the mutex guards the set between threads.
void warnOnce(const QString& name)
{
    static QMutex mutex;
    static QSet<QString> reported;
    QMutexLocker lock(&mutex);
    if (!reported.contains(name)) {
        reported.insert(name);
        qCWarning(lcIcons) << "no bundled symbol named" << name;
    }
}

void drawPlaceholder(QPainter& painter, const QRectF& rect, const QColor& colour)
{
    // Pen, inset and corners scale with the square: 24 pixels wide gives a pen of 2, an inset of 4
    // and a radius of 2. Below 12 the pen stays at 1.
    QPen pen(colour, std::max(1.0, rect.width() / 12.0), Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = rect.width() / 6.0;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), inset / 2, inset / 2);
}

class SymbolEngine : public QIconEngine
{
public:
    SymbolEngine(QString name, QColor colour)
        : m_name(std::move(name))
        , m_colour(colour)
    {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size(), mode, QIcon::Off, dpr));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixmap(size, mode, state, 1.0);
    }

    // An overload, not an override: the extra ratio lets paint() ask for as many pixels as the
    // device has.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal dpr)
    {
        // Without a colour of its own the icon asks the theme at each drawing, so it is not tied
        // to the colour in force when it was made.
        QColor colour = m_colour.isValid() ? m_colour : Theme::primaryText();
        if (mode == QIcon::Disabled)
            colour = Theme::withAlpha(colour, 0.35);
        return Icons::pixmap(m_name, size, colour, dpr);
    }

    QIconEngine* clone() const override { return new SymbolEngine(m_name, m_colour); }
    QString key() const override { return QStringLiteral("talvo-symbol"); }

private:
    QString m_name;
    QColor m_colour;
};

// Draws its emoji when the icon is first shown, at the size it is shown: the colour emoji font is large
// and its pictures are compressed images, so drawing every emoji of a menu when the menu is filled would
// load the font and decode its pictures before the window's first frame.
class EmojiEngine : public QIconEngine
{
public:
    explicit EmojiEngine(QString emoji)
        : m_emoji(std::move(emoji))
    {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, drawn(std::min(rect.width(), rect.height()), dpr, mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        return drawn(std::min(size.width(), size.height()), 1.0, mode);
    }

    // Asked for by QIcon in device pixels.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // 32 device pixels at scale 2 give a side of 16, which drawn() multiplies back to 32.
        return drawn(int(std::min(size.width(), size.height()) / scale), scale, mode);
    }

    // The copy starts with an empty map and draws again on demand.
    QIconEngine* clone() const override { return new EmojiEngine(m_emoji); }
    QString key() const override { return QStringLiteral("talvo-emoji"); }

private:
    // Finds or draws the square picture; `side` is in logical pixels. Entries stay as long as the
    // engine lives.
    QPixmap drawn(int side, qreal scale, QIcon::Mode mode)
    {
        if (side <= 0)
            return {};
        // Only the disabled mode looks different, so the other modes share one entry.
        const auto key = std::make_tuple(side, scale, mode == QIcon::Disabled);
        if (const auto found = m_drawn.find(key); found != m_drawn.end())
            return found->second;
        QPixmap pixmap(QSize(side, side) * scale);
        // With the ratio set before painting, the painter works in logical units, so the font and
        // the rectangle below take `side` unscaled.
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (mode == QIcon::Disabled)
            painter.setOpacity(0.35);
        // Seven eighths of the side leaves a small margin: a side of 16 gives a 14 pixel font.
        painter.setFont(Icons::emojiFont(side * 7 / 8));
        painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, m_emoji);
        painter.end();
        m_drawn.emplace(key, pixmap);
        return pixmap;
    }

    QString m_emoji;
    std::map<std::tuple<int, qreal, bool>, QPixmap> m_drawn;
};

} // namespace

namespace Icons {

bool has(const QString& name)
{
    return QFile::exists(resourcePath(name));
}

QPixmap pixmap(const QString& name, const QSize& size, const QColor& colour, qreal devicePixelRatio)
{
    // Resolved before the key is built, so a changed default colour leads to a new cache entry
    // instead of the old picture.
    const QColor tint = colour.isValid() ? colour : Theme::primaryText();
    // A symbol is drawn again at every paint of the icon that shows it; reading and drawing its SVG each time
    // is most of a list's repaint.
    const QString key = QStringLiteral("talvo-symbol:%1:%2x%3:%4:%5")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(quint64(tint.rgba64()), 0, 16)
                            .arg(devicePixelRatio);
    if (QPixmap drawnBefore; QPixmapCache::find(key, &drawnBefore))
        return drawnBefore;
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    // An empty size would make a null pixmap, which cannot be painted on.
    QPixmap result(pixels.isEmpty() ? QSize(1, 1) : pixels);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(QPointF(0, 0), QSizeF(result.size()));

    QSvgRenderer renderer;
    if (!has(name) || !renderer.load(resourcePath(name))) {
        warnOnce(name);
        drawPlaceholder(painter, area, tint);
    } else {
        // A 20 by 10 drawing in a 32 by 32 area becomes 32 by 16 and starts 8 pixels down.
        const QSizeF drawn = QSizeF(renderer.defaultSize()).scaled(area.size(), Qt::KeepAspectRatio);
        renderer.render(
            &painter,
            QRectF(QPointF((area.width() - drawn.width()) / 2, (area.height() - drawn.height()) / 2), drawn));
        // The SVGs are drawn in black; paint the tint through their shape.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn keeps the alpha already there and takes the tint's colour, so the transparent
        // surroundings stay empty.
        painter.fillRect(area, tint);
    }
    painter.end();
    // Set only after painting: the code above measures in device pixels.
    result.setDevicePixelRatio(devicePixelRatio);
    // Placeholders are cached too, so an unknown name is not looked up again at each paint.
    QPixmapCache::insert(key, result);
    return result;
}

QIcon symbol(const QString& name, const QColor& colour)
{
    // QIcon takes ownership of the engine.
    return QIcon(new SymbolEngine(name, colour));
}

QFont emojiFont(int pixelSize)
{
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(pixelSize);
    return font;
}

QIcon emoji(const QString& emoji)
{
    return QIcon(new EmojiEngine(emoji));
}

} // namespace Icons
