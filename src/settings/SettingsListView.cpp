/*
 * Shows the settings sections as a list and keeps it in step with the controller, which owns the
 * selection. A click or an arrow key writes the row's item to the controller; its change signal
 * then leads to updateSelection, which marks the matching row. Separately, three permission flags
 * feed a warning on the App Settings row: showEvent has them checked again, and a signal reports
 * accessibility changes in between.
 */
#include "settings/SettingsListView.h"

#include "main_window/ContentController.h"
#include "main_window/ListRowDelegate.h"
#include "permissions/PermissionManager.h"
#include "settings/SettingsItem.h"

#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The statistic types share the plain circle; allItems() contains none of them.
QString symbolFor(SettingsItem::SettingsItemType type)
{
    using Type = SettingsItem::SettingsItemType;
    switch (type) {
    case Type::overview:
        return QStringLiteral("square.grid.2x2");
    case Type::sayvane:
        return QStringLiteral("waveform.circle");
    case Type::hotKeys:
        return QStringLiteral("keyboard");
    case Type::llmSettings:
        return QStringLiteral("brain");
    case Type::settings:
        return QStringLiteral("gearshape");
    case Type::support:
        return QStringLiteral("megaphone");
    default:
        return QStringLiteral("circle");
    }
}

// A value of another kind gives a default item. Its fresh id equals no row, but its type reads as
// overview, so test canConvert first where the type matters.
SettingsItem itemOf(const QVariant& value)
{
    return value.canConvert<SettingsItem>() ? value.value<SettingsItem>() : SettingsItem();
}

} // namespace

SettingsListView::SettingsListView(ContentController& controller, PermissionManager* permissions,
                                   QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_permissions(permissions)
{
    setAccessibleName(tr("Settings sections"));
    m_list = new QListWidget(this);
    // The view does not take ownership of a delegate, so the list is made its parent to free it.
    m_list->setItemDelegate(new ListRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAttribute(Qt::WA_Hover);
    m_list->setMouseTracking(true);
    m_list->setSpacing(1);
    m_list->setAccessibleName(tr("Settings list"));
    for (const SettingsItem& item : SettingsItem::allItems()) {
        // Section titles are shown as they are, without translation.
        auto* row = new QListWidgetItem(item.title, m_list);
        row->setData(ListRowDelegate::symbolRole, symbolFor(item.type));
        row->setData(Qt::UserRole, QVariant::fromValue(item));
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_list);

    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* row) { m_controller.setSelectedSettingsItem(row->data(Qt::UserRole)); });
    // The focus test leaves out row changes that happen while the person is elsewhere, and row is
    // -1 when the list has no current row.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        // Moving with the arrow keys chooses the section too.
        if (m_list->hasFocus() && row >= 0)
            m_controller.setSelectedSettingsItem(m_list->item(row)->data(Qt::UserRole));
    });
    connect(&m_controller, &ContentController::selectedSettingsItemChanged, this,
            &SettingsListView::updateSelection);
    if (m_permissions) {
        connect(m_permissions, &PermissionManager::accessibilityPermissionChanged, this,
                [this](bool trusted) {
                    m_accessibility = trusted;
                    updatePermissionWarning();
                });
    }
    updateSelection();
}

void SettingsListView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    checkPermissions();
    // An existing selection is kept; the overview is chosen when the controller holds no settings
    // item.
    if (!m_controller.selectedSettingsItem().canConvert<SettingsItem>())
        m_controller.setSelectedSettingsItem(QVariant::fromValue(SettingsItem::overview()));
}

void SettingsListView::updateSelection()
{
    const QVariant selected = m_controller.selectedSettingsItem();
    const bool any = selected.canConvert<SettingsItem>();
    const SettingsItem chosen = itemOf(selected);
    // setCurrentRow would emit currentRowChanged, and with the list focused that handler would
    // write the selection back to the controller. The row data still repaints, because the list's
    // model sends its own signals.
    const QSignalBlocker blocker(m_list);
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* row = m_list->item(i);
        const bool isSelected = any && itemOf(row->data(Qt::UserRole)) == chosen;
        row->setData(ListRowDelegate::isSelectedRole, isSelected);
        if (isSelected)
            m_list->setCurrentRow(i);
    }
}

void SettingsListView::checkPermissions()
{
    if (!m_permissions)
        return;
    // The permission answers may come after this view is gone, and the callbacks are passed
    // without a context object, so they test this guarded pointer first.
    QPointer<SettingsListView> self(this);
    m_permissions->checkMicrophonePermission([self](bool granted) {
        if (!self)
            return;
        self->m_microphone = granted;
        self->updatePermissionWarning();
    });
    m_permissions->checkSpeechRecognitionPermission([self](bool granted) {
        if (!self)
            return;
        self->m_speechRecognition = granted;
        self->updatePermissionWarning();
    });
    // This answer comes back directly, so the warning is refreshed at once with the microphone and
    // speech flags as they stand; their callbacks refresh it again.
    m_accessibility = m_permissions->checkAccessibilityPermission();
    updatePermissionWarning();
}

bool SettingsListView::showsPermissionWarning() const
{
    // One missing permission is enough: granted, granted and denied gives true.
    return !(m_microphone && m_speechRecognition && m_accessibility);
}

void SettingsListView::updatePermissionWarning()
{
    const bool warn = showsPermissionWarning();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* row = m_list->item(i);
        const bool onThisRow =
            warn && itemOf(row->data(Qt::UserRole)).type == SettingsItem::SettingsItemType::settings;
        // Rows already in the right state are skipped, which avoids needless change signals. A
        // role that was never set reads as false, so rows without a warning are not touched on the
        // first pass.
        if (row->data(ListRowDelegate::warningRole).toBool() == onThisRow)
            continue;
        row->setData(ListRowDelegate::warningRole, onThisRow);
        // Gives screen readers the warning in words, and clears the text when the warning goes.
        row->setData(Qt::AccessibleDescriptionRole,
                     onThisRow ? tr("A permission that dictation needs is missing") : QString());
    }
}
