#pragma once

#include <QDateTime>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class QWebEngineDownloadItem;

// One download requested by the page. Created by the view; nothing is saved until start().
class QCefDownloadItem
{
public:
    explicit QCefDownloadItem(QWebEngineDownloadItem* item);
    ~QCefDownloadItem();

    // Accepts the download. With an empty path and useDefaultDialog the user picks the file in a
    // save dialog; cancelling that dialog cancels the download.
    void start(const QString& path, bool useDefaultDialog = true) const;
    void pause() const;
    void resume() const;
    void cancel() const;

    bool isStarted() const;
    bool isInProgress() const;
    bool isComplete() const;
    bool isCanceled() const;
    qint64 currentSpeed() const;
    int percentComplete() const;
    qint64 totalBytes() const;
    qint64 receivedBytes() const;
    QDateTime startTime() const;
    QDateTime endTime() const;
    QString fullPath() const;
    quint32 id() const;
    QString url() const;
    QString originalUrl() const;
    QString suggestedFileName() const;
    QString contentDisposition() const;
    QString mimeType() const;

private:
    QPointer<QWebEngineDownloadItem> item_;
    quint32 id_;
    QString suggestedFileName_;
    QString url_;
    QString mimeType_;
    QDateTime startTime_;
    mutable bool started_ = false;
    mutable bool canceledByDialog_ = false;
};
