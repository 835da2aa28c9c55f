#include "downloadmanager.h"

#include <QDebug>

namespace {

void logItem(const char* label, const QSharedPointer<QCefDownloadItem>& item)
{
    qDebug() << label << "  id: " << item->id() << "\n"
             << "  name: " << item->suggestedFileName() << "\n"
             << "  path: " << item->fullPath() << "\n"
             << "  percent: " << item->percentComplete() << "%, " << item->totalBytes() << "/"
             << item->receivedBytes() << "\n"
             << "  canceled: " << item->isCanceled() << "\n"
             << "  complete: " << item->isComplete();
}

} // namespace

DownloadManager& DownloadManager::instance()
{
    static DownloadManager manager;
    return manager;
}

void DownloadManager::AddNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item)
{
    logItem("DownloadManager::AddNewDownloadItem:", item);
    downloadItems.insert(static_cast<int>(item->id()), item);
    item->start("", true);
}

void DownloadManager::UpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item)
{
    logItem("DownloadManager::UpdateDownloadItem:", item);
    if (item->isCanceled() || item->isComplete())
        downloadItems.remove(static_cast<int>(item->id()));
}

// Runs after main() returned: the browser may be gone, so an item whose download no longer exists
// turns cancel() into nothing instead of touching freed browser state.
DownloadManager::~DownloadManager()
{
    for (const auto& item : qAsConst(downloadItems))
        item->cancel();
}
