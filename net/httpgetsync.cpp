#include "httpgetsync.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

int httpGetSync(const QString& url, std::string& body)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json;charset=utf-8"));

    // A manager per request: nothing is shared between threads or kept between requests.
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(request);

    QEventLoop loop;
    QObject::connect(reply, SIGNAL(finished()), &loop, SLOT(quit()));
    // Aborting ends the reply with OperationCanceledError and emits finished(), which ends the loop.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline.start(httpGetTimeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A quit() of the application ends every event loop of the thread, this one too, and keeps
    // new ones from running until the main loop runs again: the reply may still be open, with
    // no error and no body. It is cut off, so that the caller sees a failure, not an empty answer.
    if (!reply->isFinished())
        reply->abort();

    // An aborted reply is closed and has nothing more to read.
    const QByteArray bytes = reply->isOpen() ? reply->readAll() : QByteArray();
    body.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return reply->error();
}

QJsonObject jsonTopLevelObject(const std::string& body)
{
    const QString text = QString::fromUtf8(body.c_str());
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

std::string jsonStringValue(const std::string& body, const std::string& key)
{
    const QJsonObject object = jsonTopLevelObject(body);
    const QJsonValue value = object.value(QString::fromUtf8(key.c_str()));
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 6).toStdString();
    if (value.isString())
        return value.toString().toStdString();
    return {};
}
