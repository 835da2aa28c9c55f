#pragma once

#include <QCefDownloadItem.h>

#include <QMap>
#include <QSharedPointer>

// Keeps every download the page started alive while it runs; cancels what is left at exit.
class DownloadManager
{
public:
    static DownloadManager& instance();

    void AddNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item);
    void UpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item);

    // The ids of the downloads being tracked, in ascending order.
    QList<int> trackedIds() const { return downloadItems.keys(); }

    ~DownloadManager();

private:
    DownloadManager() = default;

    QMap<int, QSharedPointer<QCefDownloadItem>> downloadItems;
};
