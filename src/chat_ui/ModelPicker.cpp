#include "chat_ui/ModelPicker.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kSymbolWidth = 24;

// A thin line between the picker's parts, in the separator colour of the palette it is painted with.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::separator(palette()));
    }
};

QLabel* symbolLabel(const QString& symbol, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedWidth(kSymbolWidth);
    label->setPixmap(Icons::pixmap(symbol, QSize(14, 14), colour, parent->devicePixelRatioF()));
    return label;
}

// The smaller font of captions (about two points below the body text).
QFont captionFont(const QFont& body)
{
    QFont font = body;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(7.0, font.pointSizeF() - 2));
    else
        font.setPixelSize(std::max(9, font.pixelSize() - 2));
    return font;
}

// A row of the picker: a flat button laid out as a row (a symbol, the text, room, what stands at its end).
QPushButton* rowButton(QWidget* parent, QHBoxLayout** layout)
{
    auto* row = new QPushButton(parent);
    row->setFlat(true);
    *layout = new QHBoxLayout(row);
    (*layout)->setContentsMargins(8, 6, 8, 6);
    (*layout)->setSpacing(4);
    return row;
}

QLabel* rowText(const QString& text, const QColor& colour, QWidget* row)
{
    auto* label = new QLabel(text, row);
    label->setTextFormat(Qt::PlainText);
    // In its own colour, enabled or not (inside a button a label would take the button's text colour).
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setForegroundRole(QPalette::WindowText);
    // The row takes the clicks.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void fitRow(QPushButton* row, QHBoxLayout* layout)
{
    row->setMinimumHeight(layout->sizeHint().height());
}

} // namespace

ModelPicker::ModelPicker(bool isHybridChat, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_hybrid(isHybridChat)
{
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(tr("Choose a model"));
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(12, 8, 12, 12);
    m_content->setSpacing(8);
    setMinimumWidth(250);
}

QPushButton* ModelPicker::addCloudRow(bool withSymbol)
{
    // Cloud models are not offered yet: a row that says so, greyed and not to be picked.
    const QColor grey = Theme::named(Theme::Named::Gray, palette());
    QHBoxLayout* layout = nullptr;
    QPushButton* row = rowButton(this, &layout);
    row->setObjectName(QStringLiteral("cloudRow"));
    row->setAccessibleName(tr("Cloud AI, coming soon"));
    if (withSymbol)
        layout->addWidget(symbolLabel(QStringLiteral("cloud.fill"), grey, row));
    layout->addWidget(rowText(tr("Cloud AI"), grey, row));
    layout->addStretch(1);
    QLabel* soon = rowText(tr("Coming Soon"), grey, row);
    soon->setObjectName(QStringLiteral("comingSoon"));
    soon->setFont(captionFont(font()));
    layout->addWidget(soon);
    fitRow(row, layout);
    row->setEnabled(false);
    m_content->addWidget(row);
    return row;
}

void ModelPicker::setModels(const QStringList& downloadedModels, bool usingLocal,
                            const std::optional<QString>& selected)
{
    while (QLayoutItem* item = m_content->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_rows.clear();
    m_rowButtons.clear();
    m_settingsButton = nullptr;
    m_list = nullptr;
    auto* title = new QLabel(m_hybrid ? tr("Select LLM Type") : tr("Select LLM Model"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    m_content->addWidget(title);
    m_content->addWidget(new Divider(this));

    m_hint = downloadedModels.size() <= 1;
    if (m_hybrid) {
        addCloudRow(true);
        m_content->addWidget(new Divider(this));
        auto* heading = new QLabel(tr("Local Models"), this);
        heading->setForegroundRole(QPalette::PlaceholderText);
        m_content->addWidget(heading);
    } else if (!m_hint) {
        addCloudRow(false);
        m_content->addWidget(new Divider(this));
    }
    if (m_hint) {
        addDownloadHint();
        return;
    }
    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("modelList"));
    m_list->setAccessibleName(tr("Local models"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setWidgetResizable(true);
    // On the popup's own background, not the white of a text field.
    m_list->viewport()->setBackgroundRole(QPalette::Window);
    auto* rows = new QWidget(m_list);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    const QColor mark = Theme::named(m_hybrid ? Theme::Named::Green : Theme::Named::Blue, palette());
    for (const QString& name : downloadedModels) {
        if (name == QLatin1String("NAME"))
            continue;
        m_rows.append(name);
        const bool current = usingLocal && selected == name;
        QHBoxLayout* layout = nullptr;
        QPushButton* row = rowButton(rows, &layout);
        row->setAccessibleName(name);
        if (m_hybrid)
            layout->addWidget(symbolLabel(QStringLiteral("cpu.fill"), mark, row));
        layout->addWidget(rowText(name, Theme::primaryText(palette()), row));
        layout->addStretch(1);
        if (current) {
            QLabel* check = symbolLabel(QStringLiteral("checkmark"), mark, row);
            check->setObjectName(QStringLiteral("currentModelMark"));
            check->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            layout->addWidget(check);
        }
        fitRow(row, layout);
        connect(row, &QPushButton::clicked, this, [this, name] {
            Q_EMIT modelChosen(name);
            close();
        });
        row->installEventFilter(this);
        if (current)
            row->setProperty("currentModel", true);
        m_rowButtons.append(row);
        rowsLayout->addWidget(row);
    }
    m_list->setWidget(rows);
    // As high as its rows up to the limit, then it scrolls; as wide as its rows and the scroll bar beside
    // them.
    const QSize wanted = rows->sizeHint();
    const bool scrolls = wanted.height() > listMaximumHeight();
    m_list->setFixedHeight(std::min(wanted.height(), listMaximumHeight()));
    m_list->setMinimumWidth(wanted.width() + (scrolls ? m_list->verticalScrollBar()->sizeHint().width() : 0));
    m_content->addWidget(m_list);
}

void ModelPicker::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // The keyboard starts on the model in use (else the first), so arrows and Return pick at once.
    QPushButton* start = m_rowButtons.isEmpty() ? nullptr : m_rowButtons.first();
    for (QPushButton* row : std::as_const(m_rowButtons))
        if (row->property("currentModel").toBool())
            start = row;
    if (start)
        focusRow(start);
    else if (m_settingsButton)
        m_settingsButton->setFocus(Qt::TabFocusReason);
}

void ModelPicker::focusRow(QPushButton* row)
{
    row->setFocus(Qt::TabFocusReason);
    if (m_list)
        m_list->ensureWidgetVisible(row, 0, 0);
}

bool ModelPicker::eventFilter(QObject* watched, QEvent* event)
{
    auto* row = qobject_cast<QPushButton*>(watched);
    if (row && row == m_settingsButton && event->type() == QEvent::KeyPress) {
        // A push button outside a dialog ignores Return; here it opens the settings.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            row->click();
            return true;
        }
    }
    const qsizetype index = row ? m_rowButtons.indexOf(row) : -1;
    if (index >= 0 && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // A flat row draws no focus frame: the row the keyboard is on is tinted instead.
        const bool focused = event->type() == QEvent::FocusIn;
        QPalette tint = row->palette();
        tint.setColor(QPalette::Button, focused ? Theme::withAlpha(Theme::accent(palette()), 0.18)
                                                : palette().color(QPalette::Button));
        row->setPalette(tint);
        row->setAutoFillBackground(focused);
    }
    if (index < 0 || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const qsizetype next = index + (key->key() == Qt::Key_Down ? 1 : -1);
        if (next >= 0 && next < m_rowButtons.size())
            focusRow(m_rowButtons.at(next));
        return true;
    }
    case Qt::Key_Home:
    case Qt::Key_End:
        focusRow(key->key() == Qt::Key_Home ? m_rowButtons.first() : m_rowButtons.last());
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A plain push button outside a dialog ignores Return; here it picks the row.
        row->click();
        return true;
    default:
        return QFrame::eventFilter(watched, event);
    }
}

void ModelPicker::addDownloadHint()
{
    auto* hint = new QWidget(this);
    hint->setObjectName(QStringLiteral("downloadHint"));
    hint->setFixedWidth(200);
    auto* layout = new QVBoxLayout(hint);
    layout->setSpacing(4);
    const QColor blue = Theme::named(Theme::Named::Blue, palette());
    auto* symbol = new QLabel(hint);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(
        Icons::pixmap(QStringLiteral("arrow.down.circle"), QSize(20, 20), blue, devicePixelRatioF()));
    layout->addWidget(symbol);
    auto* text = new QLabel(tr("Download a local model to get started"), hint);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(text);
    // Drawn as a link, and one: it opens the language-model settings, where a model is downloaded.
    auto* settings = new QPushButton(tr("Open LLM Settings"), hint);
    settings->setObjectName(QStringLiteral("openLLMSettings"));
    settings->setFlat(true);
    settings->setCursor(Qt::PointingHandCursor);
    settings->setFont(captionFont(font()));
    settings->setAccessibleName(tr("Open LLM Settings"));
    QPalette palette = settings->palette();
    palette.setColor(QPalette::ButtonText, blue);
    settings->setPalette(palette);
    connect(settings, &QPushButton::clicked, this, [this] {
        close();
        Q_EMIT settingsRequested();
    });
    settings->installEventFilter(this);
    m_settingsButton = settings;
    layout->addWidget(settings, 0, Qt::AlignHCenter);
    m_content->addWidget(hint, 0, Qt::AlignHCenter);
}
