#include "onboarding/StepIllustrationPane.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "keys/X11KeyAdapter.h"
#include "onboarding/PracticeCard.h"
#include "onboarding/PrivacyPanel.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QSvgRenderer>

namespace {

// The pictures are drawn light; on a dark desktop their window, fields and keys take the dark scheme's
// colours and their texts turn light, while the accent and the switches keep theirs.
QByteArray darkened(QByteArray svg)
{
    // White filled and grey outlined: a window's body or a key, not a switch's knob.
    svg.replace(R"(fill="#ffffff" stroke="#c7c7cc")", R"(fill="#2c2c2e" stroke="#545458")");
    static const QHash<QString, QString> dark{
        {QStringLiteral("#ececf0"), QStringLiteral("#3a3a3c")}, // title bars
        {QStringLiteral("#e5e5ea"), QStringLiteral("#3a3a3c")}, // the keyboard
        {QStringLiteral("#f2f2f7"), QStringLiteral("#1c1c1e")}, // fields
        {QStringLiteral("#3a3a3c"), QStringLiteral("#e5e5ea")}, // texts
        {QStringLiteral("#c7c7cc"), QStringLiteral("#545458")}, // outlines
        {QStringLiteral("#d1d1d6"), QStringLiteral("#48484a")}, // unlit level bars, placeholder lines
    };
    static const QRegularExpression colour(QStringLiteral("#[0-9a-f]{6}"));
    QString text = QString::fromUtf8(svg);
    QString result;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : colour.globalMatch(text)) {
        result += QStringView(text).mid(from, match.capturedStart() - from);
        result += dark.value(match.captured(), match.captured());
        from = match.capturedEnd();
    }
    result += QStringView(text).mid(from);
    return result.toUtf8();
}

// A picture scaled to fit its place, keeping its proportions, with the standard margin around it.
class PictureView : public QWidget
{
public:
    explicit PictureView(QWidget* parent)
        : QWidget(parent)
    {
        setAccessibleName(QStringLiteral("Illustration"));
    }

    // `keyCap` is written on the picture's lit key, when it has one.
    void setSource(const QString& source, const QString& keyCap = {})
    {
        m_source = source;
        m_keyCap = keyCap;
        load();
    }
    QString source() const { return m_source; }
    QByteArray shown() const { return m_shown; }

protected:
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !m_source.isEmpty())
            load();
    }

    void paintEvent(QPaintEvent*) override
    {
        if (!m_renderer.isValid())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF room = QRectF(rect()).adjusted(11, 11, -11, -11);
        QSizeF size = m_renderer.defaultSize();
        size.scale(room.size(), Qt::KeepAspectRatio);
        m_renderer.render(&painter,
                          QRectF(room.center() - QPointF(size.width() / 2, size.height() / 2), size));
    }

private:
    void load()
    {
        QFile file(m_source);
        QByteArray svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (!m_keyCap.isEmpty())
            svg.replace(QByteArrayLiteral(">fn<"), QByteArray('>' + m_keyCap.toHtmlEscaped().toUtf8() + '<'));
        m_shown = Theme::isDark(palette()) ? darkened(svg) : svg;
        m_renderer.load(m_shown);
        update();
    }

    QString m_source;
    QString m_keyCap;
    QByteArray m_shown;
    QSvgRenderer m_renderer;
};

} // namespace

StepIllustrationPane::StepIllustrationPane(const ChatUiContext& chat, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_chat(chat)
    , m_defaults(defaults)
{
    // The release build links this code statically: unnamed, the pictures would be left out.
    Q_INIT_RESOURCE(onboarding);
    m_stack = new QStackedLayout(this);
    m_placeholder = new QLabel(tr("Screenshot Placeholder"), this);
    m_placeholder->setAlignment(Qt::AlignCenter);
    QPalette grey = m_placeholder->palette();
    grey.setColor(QPalette::WindowText, Theme::named(Theme::Named::Gray, palette()));
    m_placeholder->setPalette(grey);
    m_stack->addWidget(m_placeholder);
    m_picture = new PictureView(this);
    m_stack->addWidget(m_picture);
    setStep(0);
    // A key chosen on the key's page is the one lit in its picture.
    connect(&defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == DefaultsKeys::fnStandInKey.key && m_step == 5)
            setStep(m_step);
    });
}

void StepIllustrationPane::setStep(int step)
{
    m_step = step;
    auto* picture = static_cast<PictureView*>(m_picture);
    switch (step) {
    case 2:
        m_content = Content::privacyPanel;
        // The privacy panel and the practice card are made when their step first comes: the guide opens on
        // the placeholder, and its first frame is the sooner for not laying them out.
        if (!m_privacy) {
            m_privacy = new PrivacyPanel(this);
            m_stack->addWidget(m_privacy);
        }
        m_stack->setCurrentWidget(m_privacy);
        return;
    case 3:
    case 4:
    case 5:
        m_content = Content::picture;
        picture->setSource(step == 3   ? QStringLiteral(":/onboarding/mic_setup.svg")
                           : step == 4 ? QStringLiteral(":/onboarding/access_setup.svg")
                                       : QStringLiteral(":/onboarding/fn_setup.svg"),
                           step == 5 ? keyCap(m_defaults.get(DefaultsKeys::fnStandInKey)) : QString());
        m_stack->setCurrentWidget(m_picture);
        return;
    case 7:
    case 8:
        m_content = Content::practiceCard;
        if (!m_practice) {
            m_practice = new PracticeCard(m_chat, m_defaults, this);
            m_stack->addWidget(m_practice);
        }
        m_practice->setMode(step == 7 ? PracticeCard::Mode::pushToTalk : PracticeCard::Mode::handsFree);
        m_stack->setCurrentWidget(m_practice);
        return;
    default:
        m_content = Content::placeholder;
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }
}

QString StepIllustrationPane::keyCap(const QString& storedKey)
{
    // "Right Control" reads "ctrl" on its cap, as on a keyboard; a key with a longer name keeps its name.
    QString name = X11KeyAdapter::fnStandInDisplayName(storedKey);
    for (const QString& side : {QStringLiteral("Right "), QStringLiteral("Left ")})
        if (name.startsWith(side))
            name = name.mid(side.size());
    static const QHash<QString, QString> caps{{QStringLiteral("Control"), QStringLiteral("ctrl")},
                                              {QStringLiteral("Alt"), QStringLiteral("alt")},
                                              {QStringLiteral("Super"), QStringLiteral("super")},
                                              {QStringLiteral("Menu"), QStringLiteral("menu")}};
    return caps.value(name, name);
}

QByteArray StepIllustrationPane::shownPicture() const
{
    return m_content == Content::picture ? static_cast<PictureView*>(m_picture)->shown() : QByteArray();
}

QString StepIllustrationPane::picture() const
{
    return m_content == Content::picture ? static_cast<PictureView*>(m_picture)->source() : QString();
}

void StepIllustrationPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::withAlpha(Theme::named(Theme::Named::Gray, palette()), 0.1));
}
