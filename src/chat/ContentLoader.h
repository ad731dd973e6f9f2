#pragma once

#include "Error.h"
#include "log/Log.h"
#include "scheduler/Scheduler.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcContentLoader)

// Pages through an owner's stored items, 20 at a time. The page source is given by the owner and slices the
// owner's complete list; the loader keeps what was loaded so far and tells the owner through two callbacks.
// Runs on the main thread; the 2.0 s limit between first-page loads reads the shared Scheduler's clock.
template <typename T>
class ContentLoader
{
public:
    using LoadItems = std::function<Result<QList<T>>(int offset, int count)>;
    using OnItemsLoaded = std::function<void(const QList<T>&)>;
    using OnLoadingStateChanged = std::function<void(bool)>;
    using IdOf = std::function<QString(const T&)>;

    static constexpr int pageSize = 20;
    static constexpr double minimumRefreshInterval = 2.0;

    ContentLoader(LoadItems loadItems, OnItemsLoaded onItemsLoaded,
                  OnLoadingStateChanged onLoadingStateChanged, IdOf idOf)
        : m_loadItems(std::move(loadItems))
        , m_onItemsLoaded(std::move(onItemsLoaded))
        , m_onLoadingStateChanged(std::move(onLoadingStateChanged))
        , m_idOf(std::move(idOf))
    {}

    int currentPage() const { return m_currentPage; }
    bool isLoading() const { return m_isLoading; }
    bool hasMoreContent() const { return m_hasMoreContent; }
    const QList<T>& loadedItems() const { return m_loadedItems; }

    void loadInitialContent()
    {
        if (m_isLoading)
            return;
        const double now = Scheduler::shared().uptime();
        if (m_lastRefreshTime && now - *m_lastRefreshTime < minimumRefreshInterval - 1e-9)
            return;
        m_lastRefreshTime = now;
        setLoading(true);
        const Result<QList<T>> page = m_loadItems(0, pageSize);
        if (!page) {
            Log::console(lcContentLoader(),
                         QStringLiteral("Error loading initial content: ") + page.error().message);
            setLoading(false);
            return;
        }
        showFirstPages(*page, 1);
        setLoading(false);
    }

    void loadNextPage()
    {
        if (m_isLoading || !m_hasMoreContent)
            return;
        setLoading(true);
        const Result<QList<T>> page = m_loadItems(m_currentPage * pageSize, pageSize);
        if (!page) {
            Log::console(lcContentLoader(),
                         QStringLiteral("Error loading next page: ") + page.error().message);
            setLoading(false);
            return;
        }
        if (page->isEmpty()) {
            m_hasMoreContent = false;
        } else {
            QList<T> fresh;
            for (const T& item : *page) {
                const QString id = m_idOf(item);
                if (!m_loadedIds.contains(id)) {
                    m_loadedIds.insert(id);
                    fresh.append(item);
                }
            }
            if (fresh.isEmpty()) {
                m_hasMoreContent = false;
            } else {
                m_loadedItems.append(fresh);
                ++m_currentPage;
                m_hasMoreContent = page->size() >= pageSize;
                if (m_onItemsLoaded)
                    m_onItemsLoaded(m_loadedItems);
            }
        }
        setLoading(false);
    }

    // The owner's list changed under the pages loaded so far: loads as many pages again, from the first, so
    // that they show the list as it is now. Paging goes on after them.
    void reloadLoadedPages()
    {
        if (m_isLoading || m_currentPage == 0)
            return;
        setLoading(true);
        const Result<QList<T>> items = m_loadItems(0, m_currentPage * pageSize);
        if (!items) {
            Log::console(lcContentLoader(),
                         QStringLiteral("Error loading content again: ") + items.error().message);
            setLoading(false);
            return;
        }
        showFirstPages(*items, m_currentPage);
        setLoading(false);
    }

    // Forgets every page and the time of the last first-page load: the owner's list was emptied (a sign-out),
    // and its next first page is loaded whenever it comes.
    void reset()
    {
        m_loadedItems.clear();
        m_loadedIds.clear();
        m_currentPage = 0;
        m_hasMoreContent = true;
        m_lastRefreshTime.reset();
    }

private:
    // Shows the items of the first `pages` pages in place of those loaded so far; more may follow when they
    // fill every page.
    void showFirstPages(const QList<T>& items, int pages)
    {
        m_loadedItems = items;
        m_loadedIds.clear();
        for (const T& item : std::as_const(m_loadedItems))
            m_loadedIds.insert(m_idOf(item));
        m_currentPage = pages;
        m_hasMoreContent = items.size() >= pages * pageSize;
        if (m_onItemsLoaded)
            m_onItemsLoaded(m_loadedItems);
    }

    void setLoading(bool loading)
    {
        m_isLoading = loading;
        if (m_onLoadingStateChanged)
            m_onLoadingStateChanged(loading);
    }

    LoadItems m_loadItems;
    OnItemsLoaded m_onItemsLoaded;
    OnLoadingStateChanged m_onLoadingStateChanged;
    IdOf m_idOf;
    int m_currentPage = 0;
    bool m_isLoading = false;
    bool m_hasMoreContent = true;
    QList<T> m_loadedItems;
    QSet<QString> m_loadedIds;
    std::optional<double> m_lastRefreshTime;
};

// Cuts one page out of an owner's complete list: from offset up to the smaller of offset + count and the
// number of items. An offset at or past the end gives an empty page.
template <typename T>
QList<T> contentPage(const QList<T>& items, int offset, int count)
{
    if (offset < 0 || offset >= items.size() || count <= 0)
        return {};
    return items.mid(offset, std::min<qsizetype>(count, items.size() - offset));
}
