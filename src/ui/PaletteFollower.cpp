#include "ui/PaletteFollower.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

PaletteFollower::PaletteFollower(QObject* parent)
    : QObject(parent)
{}

PaletteFollower* PaletteFollower::instance()
{
    auto* app = qApp;
    if (!app)
        return nullptr;
    if (auto* existing = app->findChild<PaletteFollower*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    auto* follower = new PaletteFollower(app);
    app->installEventFilter(follower);
    return follower;
}

void PaletteFollower::install()
{
    instance();
}

void PaletteFollower::follow(QObject* owner, std::function<void()> apply)
{
    apply();
    onChange(owner, std::move(apply));
}

void PaletteFollower::onChange(QObject* owner, std::function<void()> react)
{
    if (PaletteFollower* follower = instance())
        connect(follower, &PaletteFollower::paletteChanged, owner, std::move(react));
}

bool PaletteFollower::eventFilter(QObject* watched, QEvent* event)
{
    // Widgets take the new palette after the application has announced it: catch up once they have, and once
    // for several changes in a row.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_pending) {
        m_pending = true;
        QMetaObject::invokeMethod(this, &PaletteFollower::catchUp, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void PaletteFollower::catchUp()
{
    m_pending = false;
    // Setting the same sheet again gives the widget back the palette it inherits, then applies the sheet to
    // it.
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets)
        if (!widget->styleSheet().isEmpty())
            widget->setStyleSheet(widget->styleSheet());
    Q_EMIT paletteChanged();
}
