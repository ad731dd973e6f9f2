/*
 * Builds the start-up page, with the loader above its text, on a background the widget fills
 * itself.
 */
#include "main_window/InitializationLoadingView.h"

#include "main_window/ModernLoader.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

InitializationLoadingView::InitializationLoadingView(QWidget* parent)
    : QWidget(parent)
    , m_loader(new ModernLoader(this))
{
    // A plain child widget shows its parent through; with this set, Qt fills it with the Window
    // colour chosen below.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::windowBackground(palette()));
    setPalette(background);

    auto* text = new QLabel(tr("Getting everything ready..."), this);
    text->setFont(Fonts::system(13, QFont::DemiBold));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->addStretch(1);
    layout->addWidget(m_loader, 0, Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}
