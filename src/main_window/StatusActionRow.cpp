/*
 * Lays out a red warning mark, a title and a button in one row and runs the given callback when
 * the button is clicked. The constructor does all the work, taking the red and the icon's pixel
 * ratio from the widget as it is then, and also puts the state into words for screen readers.
 */
#include "main_window/StatusActionRow.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

StatusActionRow::StatusActionRow(const QString& title, const QString& actionTitle,
                                 std::function<void()> action, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_button(new QPushButton(this))
    , m_action(std::move(action))
{
    const QColor red = Theme::named(Theme::Named::Red, palette());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* warning = new QLabel(this);
    warning->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), QSize(16, 16), red,
                                     devicePixelRatioF()));
    // What the red triangle says, for a screen reader.
    const QString state = tr("Needs access");
    warning->setObjectName(QStringLiteral("statusMark"));
    warning->setAccessibleName(state);
    auto* label = new QLabel(this);
    // A title with angle brackets is shown as written and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(title);
    QPalette redText = label->palette();
    redText.setColor(QPalette::WindowText, red);
    label->setPalette(redText);
    layout->addWidget(warning);
    layout->addSpacing(8);
    layout->addWidget(label);
    layout->addStretch(1);

    label->setAccessibleName(title);
    label->setAccessibleDescription(state);
    setAccessibleName(title + QStringLiteral(": ") + state);

    // Shown as written: "&" is no mnemonic marker here.
    m_button->setText(QString(actionTitle).replace(u'&', QStringLiteral("&&")));
    // The name keeps the single sign: "A & B" is set as "A && B" for drawing but read out as "A &
    // B".
    m_button->setAccessibleName(actionTitle);
    m_button->setAccessibleDescription(title);
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px;"
                                           " padding: 2px 10px; }")
                                .arg(red.name()));
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so without an action the button does nothing.
        if (m_action)
            m_action();
    });
}
