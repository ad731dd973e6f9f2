/*
 * Shows the section rows and the Settings button and keeps them in step with the content
 * controller. A click or an arrow key goes through chooseRow into the controller, whose change
 * signal leads back to updateRows, which sets the visible rows, the selection and the button's
 * checked state. m_updating marks selection changes that are no choice by the user, so they are
 * not written to the controller. The settings sheet takes a separate path: updateSheet opens or
 * closes it as the controller's showSettings says.
 */
#include "main_window/SidebarView.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "main_window/ContentController.h"
#include "main_window/ListRowDelegate.h"
#include "notifications/NotificationCenter.h"
#include "ui/Icons.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QEvent>
#include <QListView>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int itemRole = Qt::UserRole + 1;

// The title is only marked for translation here and is translated when the constructor fills the
// model.
struct Row
{
    SidebarItem item;
    const char* title;
    const char* symbol;
};

// Settings has no entry, as the button below the list stands for it; updateRows therefore finds no
// matching row while that section is selected.
const Row rows[] = {
    {SidebarItem::chats, QT_TRANSLATE_NOOP("SidebarView", "Chats"), "bubble.left.and.bubble.right"},
    {SidebarItem::notes, QT_TRANSLATE_NOOP("SidebarView", "Notes"), "note.text"},
    {SidebarItem::meetingNotes, QT_TRANSLATE_NOOP("SidebarView", "Meeting Notes"), "person.2"},
    {SidebarItem::templates, QT_TRANSLATE_NOOP("SidebarView", "Templates"), "square.grid.2x2"},
};
} // namespace

SidebarView::SidebarView(ContentController& controller, UserDefaults& defaults, NotificationCenter& center,
                         SettingsSheetFactory settingsSheet, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_defaults(defaults)
    , m_settingsSheetFactory(std::move(settingsSheet))
    , m_isChatEnabled(defaults.get(DefaultsKeys::isChatEnabled))
    , m_isNotesEnabled(defaults.get(DefaultsKeys::isNotesEnabled))
{
    setMinimumWidth(minimumWidth);
    setAccessibleName(tr("Sidebar"));

    m_model = new QStandardItemModel(this);
    for (const Row& row : rows) {
        auto* item = new QStandardItem(tr(row.title));
        item->setData(QVariant::fromValue(row.item), itemRole);
        item->setData(QString::fromLatin1(row.symbol), ListRowDelegate::symbolRole);
        item->setEditable(false);
        m_model->appendRow(item);
    }

    m_list = new QListView(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ListRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAttribute(Qt::WA_Hover);
    m_list->setMouseTracking(true);
    m_list->setSpacing(1);
    m_list->setAccessibleName(tr("Sections"));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));

    m_settingsButton = new QToolButton(this);
    m_settingsButton->setText(tr("Settings"));
    m_settingsButton->setIcon(Icons::symbol(QStringLiteral("gearshape.fill")));
    m_settingsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_settingsButton->setCheckable(true);
    m_settingsButton->setAutoRaise(true);
    m_settingsButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_settingsButton->setAccessibleName(tr("Settings"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_list, 1);
    auto* buttonBox = new QVBoxLayout;
    buttonBox->setContentsMargins(8, 0, 8, 8);
    buttonBox->addWidget(m_settingsButton);
    layout->addLayout(buttonBox);

    m_list->installEventFilter(this);
    // Clicking the row that is already current emits no currentChanged, so the click chooses the
    // section itself. For a new row both signals arrive and name the same section.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        chooseRow(index);
        if (index.isValid())
            Q_EMIT sectionClicked();
    });
    // The arrow keys are handled here. An invalid index comes when updateRows clears the selection
    // for Settings and chooses nothing.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!m_updating && current.isValid())
                    chooseRow(current);
            });
    // Never opens the sheet: the button only chooses the settings section.
    connect(m_settingsButton, &QToolButton::clicked, this, [this] {
        m_controller.setSelectedItem(SidebarItem::settings);
        // A click while Settings is already shown changes no section, but the button has unchecked itself.
        updateRows();
        Q_EMIT sectionClicked();
    });
    connect(&m_controller, &ContentController::selectedItemChanged, this, &SidebarView::updateRows);
    connect(&m_controller, &ContentController::showSettingsChanged, this, &SidebarView::updateSheet);
    center.observe(QStringLiteral("FeatureFlagsChanged"), this,
                   [this](const Notification&) { refreshFeatureFlags(); });
    updateRows();
}

// Reads the hidden state back from the list, so the result is as of the last updateRows.
QList<SidebarItem> SidebarView::visibleItems() const
{
    QList<SidebarItem> items;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (!m_list->isRowHidden(row))
            items.append(m_model->item(row)->data(itemRole).value<SidebarItem>());
    }
    return items;
}

void SidebarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The switches are read again at each show, and a sheet asked for while the view was hidden is
    // opened now.
    refreshFeatureFlags();
    updateSheet();
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
    // Taking the focus (Tab from the end of a page, the window shown again, a focused control going away)
    // makes the first row current while no row is, as when Settings is shown: that is no choice of
    // section. Arrow keys and clicks still choose.
    if (watched == m_list && event->type() == QEvent::FocusIn && !m_updating) {
        // The flag is set before the list handles the event and cleared by a queued call, after
        // the list has made its row current; updateRows then restores the controller's section.
        // The clicked handler does not look at the flag, so a click that also brings the focus
        // still chooses its row.
        m_updating = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_updating = false;
                updateRows();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarView::refreshFeatureFlags()
{
    m_isChatEnabled = m_defaults.get(DefaultsKeys::isChatEnabled);
    m_isNotesEnabled = m_defaults.get(DefaultsKeys::isNotesEnabled);
    // The notes row is about to be hidden, so the selection moves to a section whose row is always
    // shown. Both flags are stored first, because a change of section runs updateRows through the
    // controller's signal.
    if (m_controller.selectedItem() == SidebarItem::notes && !m_isNotesEnabled)
        m_controller.setSelectedItem(SidebarItem::meetingNotes);
    updateRows();
}

void SidebarView::updateRows()
{
    // Setting the current index below emits currentChanged, which would otherwise be written back
    // to the controller as a new choice.
    m_updating = true;
    const SidebarItem selected = m_controller.selectedItem();
    QModelIndex current;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        QStandardItem* item = m_model->item(row);
        const auto section = item->data(itemRole).value<SidebarItem>();
        // Only chats and notes follow a switch; the other rows are always shown.
        const bool shown = section == SidebarItem::chats   ? m_isChatEnabled
                           : section == SidebarItem::notes ? m_isNotesEnabled
                                                           : true;
        m_list->setRowHidden(row, !shown);
        item->setData(section == selected, ListRowDelegate::isSelectedRole);
        if (section == selected)
            current = item->index();
    }
    // An invalid index means that no row stands for the section, so neither a selected nor a
    // current row may remain.
    if (current.isValid())
        m_list->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clear();
    m_settingsButton->setChecked(selected == SidebarItem::settings);
    m_updating = false;
}

void SidebarView::chooseRow(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    m_controller.setSelectedItem(index.data(itemRole).value<SidebarItem>());
}

void SidebarView::updateSheet()
{
    const bool show = m_controller.showSettings();
    if (!show) {
        // Closing emits finished, whose handler below clears the pointer; the dialog then deletes
        // itself.
        if (m_sheet)
            m_sheet->close();
        return;
    }
    // One sheet at a time. While the view is hidden the request stays with the controller until
    // showEvent calls this again.
    if (m_sheet || !isVisible())
        return;
    m_sheet = new Sheet(window());
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->setWindowTitle(tr("Settings"));
    m_sheet->setAccessibleName(tr("Settings"));
    auto* layout = new QVBoxLayout(m_sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both the factory and the page it returns may be null; the sheet then opens without a page. A
    // page added to the layout becomes a child of the sheet and is deleted with it.
    if (m_settingsSheetFactory) {
        if (QWidget* page = m_settingsSheetFactory(m_controller.settingsTabToOpen()))
            layout->addWidget(page);
    }
    // The pointer is cleared before the controller is told, because its signal leads back into
    // updateSheet, which must not close a sheet that has already finished.
    connect(m_sheet, &QDialog::finished, this, [this] {
        m_sheet = nullptr;
        m_controller.setShowSettings(false);
    });
    m_sheet->open();
}
