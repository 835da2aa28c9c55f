/*
 * Wraps one browser download, copying its id, suggested name, URL, MIME type and creation time
 * when built, so those getters work even without the live item. The owner calls start to pick a
 * target and accept the download, or leaves it to be refused. Later queries read progress and
 * state from the live item. Each method checks item_ first and returns an empty value or does
 * nothing when there is none.
 */
#include <QCefDownloadItem.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

QWidget* dialogParent(QWebEngineDownloadItem* item)
{
    auto* page = item->page();
    return page ? page->view() : nullptr;
}

} // namespace

QCefDownloadItem::QCefDownloadItem(QWebEngineDownloadItem* item)
    : item_(item),
      id_(item->id()),
      suggestedFileName_(item->suggestedFileName()),
      url_(item->url().toString()),
      mimeType_(item->mimeType()),
      startTime_(QDateTime::currentDateTime())
{
}

QCefDownloadItem::~QCefDownloadItem() = default;

void QCefDownloadItem::start(const QString& path, bool useDefaultDialog) const
{
    // Only the first start on an item acts; a later call, or one with no item, returns at once.
    if (!item_ || started_)
        return;
    QString target = path;
    // The dialog opens only when no path is given, proposing the item's download directory plus
    // the suggested name, e.g. "/home/u/Downloads" and "a.pdf" give "/home/u/Downloads/a.pdf".
    if (target.isEmpty() && useDefaultDialog) {
        const QString proposal = QDir(item_->downloadDirectory()).filePath(suggestedFileName_);
        target = QFileDialog::getSaveFileName(dialogParent(item_), QString::fromUtf8("另存为"), proposal);
        // An empty dialog result means the user declined; canceledByDialog_ makes isCanceled
        // report true from then on, whatever state the item reaches.
        if (target.isEmpty()) {
            canceledByDialog_ = true;
            item_->cancel();
            return;
        }
    }
    // The item takes directory and file name separately, so "/tmp/x/report.pdf" becomes "/tmp/x"
    // and "report.pdf"; with no target, the item's own directory and name are kept.
    if (!target.isEmpty()) {
        const QFileInfo info(target);
        item_->setDownloadDirectory(info.absolutePath());
        item_->setDownloadFileName(info.fileName());
    }
    started_ = true;
    item_->accept();
}

void QCefDownloadItem::pause() const
{
    if (item_)
        item_->pause();
}

void QCefDownloadItem::resume() const
{
    if (item_)
        item_->resume();
}

void QCefDownloadItem::cancel() const
{
    if (item_)
        item_->cancel();
}

bool QCefDownloadItem::isStarted() const { return started_; }

bool QCefDownloadItem::isInProgress() const
{
    return item_ && item_->state() == QWebEngineDownloadItem::DownloadInProgress;
}

bool QCefDownloadItem::isComplete() const
{
    return item_ && item_->state() == QWebEngineDownloadItem::DownloadCompleted;
}

bool QCefDownloadItem::isCanceled() const
{
    if (canceledByDialog_)
        return true;
    return item_ && (item_->state() == QWebEngineDownloadItem::DownloadCancelled
                     || item_->state() == QWebEngineDownloadItem::DownloadInterrupted);
}

qint64 QCefDownloadItem::currentSpeed() const { return 0; }

int QCefDownloadItem::percentComplete() const
{
    // Returns -1 while the total size is unknown or zero; otherwise the product is taken in qint64
    // before dividing, so 512 of 2048 bytes gives 25.
    if (!item_ || item_->totalBytes() <= 0)
        return -1;
    return static_cast<int>(item_->receivedBytes() * 100 / item_->totalBytes());
}

qint64 QCefDownloadItem::totalBytes() const { return item_ ? item_->totalBytes() : 0; }
qint64 QCefDownloadItem::receivedBytes() const { return item_ ? item_->receivedBytes() : 0; }
QDateTime QCefDownloadItem::startTime() const { return startTime_; }
QDateTime QCefDownloadItem::endTime() const { return isComplete() ? QDateTime::currentDateTime() : QDateTime(); }

QString QCefDownloadItem::fullPath() const
{
    // Stays empty until start has accepted the download, since the target may still change before
    // then.
    if (!item_ || !started_)
        return QString();
    return QDir(item_->downloadDirectory()).filePath(item_->downloadFileName());
}

quint32 QCefDownloadItem::id() const { return id_; }
QString QCefDownloadItem::url() const { return url_; }
QString QCefDownloadItem::originalUrl() const { return url_; }
QString QCefDownloadItem::suggestedFileName() const { return suggestedFileName_; }
QString QCefDownloadItem::contentDisposition() const { return QString(); }
QString QCefDownloadItem::mimeType() const { return mimeType_; }
