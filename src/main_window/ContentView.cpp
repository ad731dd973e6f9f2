#include "main_window/ContentView.h"

#include "ui/Fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ContentView::ContentView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* title = new QLabel(tr("Talvo is ready"), this);
    title->setFont(Fonts::system(20, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* text = new QLabel(tr("Dictate into any application with your hotkey. The main window's sections (chats, "
                               "notes, meeting notes and templates) are not part of this version yet."),
                            this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* settings = new QPushButton(tr("Settings..."), this);
    auto* signOut = new QPushButton(tr("Log Out"), this);
    buttons->addWidget(settings);
    buttons->addWidget(signOut);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    connect(settings, &QPushButton::clicked, this, &ContentView::settingsRequested);
    connect(signOut, &QPushButton::clicked, this, &ContentView::signOutRequested);
}
