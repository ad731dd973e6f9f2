#include "chat_ui/ModelPicker.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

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

void ModelPicker::setModels(const QStringList& downloadedModels, bool usingLocal,
                            const std::optional<QString>& selected)
{
    while (QLayoutItem* item = m_content->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_rows.clear();
    auto* title = new QLabel(m_hybrid ? tr("Select LLM Type") : tr("Select LLM Model"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    m_content->addWidget(title);

    auto* cloud = new QPushButton(Icons::symbol(QStringLiteral("cloud.fill")),
                                  tr("Cloud AI") + QStringLiteral("    ") + tr("Coming Soon"), this);
    cloud->setFlat(true);
    cloud->setEnabled(false);
    cloud->setAccessibleName(tr("Cloud AI"));
    m_content->addWidget(cloud);

    auto* heading = new QLabel(tr("Local Models"), this);
    heading->setForegroundRole(QPalette::PlaceholderText);
    m_content->addWidget(heading);

    m_hint = downloadedModels.size() <= 1;
    if (m_hint) {
        auto* hint = new QLabel(tr("Download a local model to get started") + QStringLiteral("\n") +
                                    tr("Open LLM Settings"),
                                this);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        hint->setForegroundRole(QPalette::PlaceholderText);
        m_content->addWidget(hint);
        return;
    }
    const QColor mark = Theme::named(m_hybrid ? Theme::Named::Green : Theme::Named::Blue, palette());
    for (const QString& name : downloadedModels) {
        if (name == QLatin1String("NAME"))
            continue;
        m_rows.append(name);
        const bool current = usingLocal && selected == name;
        auto* row =
            new QPushButton(Icons::symbol(m_hybrid ? QStringLiteral("cpu.fill") : QStringLiteral("checkmark"),
                                          current || m_hybrid ? mark : QColor(Qt::transparent)),
                            name + (current ? QStringLiteral("  ✓") : QString()), this);
        row->setFlat(true);
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px; }"));
        row->setAccessibleName(name);
        connect(row, &QPushButton::clicked, this, [this, name] {
            Q_EMIT modelChosen(name);
            close();
        });
        m_content->addWidget(row);
    }
}
