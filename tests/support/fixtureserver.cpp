/*
 * Answers one HTTP request per connection. Each readyRead peeks at the buffer until the headers
 * and the body announced by Content-Length have arrived, then replies and closes. The request
 * target either turns its "to" item into a 302 or maps onto a file under folder_. response builds
 * every reply with no-store and Connection: close.
 */
#include "fixtureserver.h"

#include <QFile>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace {

QByteArray response(const QByteArray& status, const QByteArray& headers, const QByteArray& body)
{
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size())
        + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

int contentLength(const QByteArray& header)
{
    // Header names are matched case-insensitively. mid(15) skips the 15 characters of
    // "content-length:", and without the header no body is awaited.
    for (const QByteArray& line : header.split('\n'))
        if (line.toLower().startsWith("content-length:"))
            return line.mid(15).trimmed().toInt();
    return 0;
}

} // namespace

FixtureServer::FixtureServer(const QString& folder, QObject* parent) : QTcpServer(parent), folder_(folder) {}

QString FixtureServer::origin() const
{
    return QString("http://127.0.0.1:%1").arg(serverPort());
}

void FixtureServer::incomingConnection(qintptr socketDescriptor)
{
    auto* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(socketDescriptor);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // peek leaves a partial request buffered, so the next readyRead sees it whole. The later
        // readAll drains it only once it is complete.
        const QByteArray request = socket->peek(socket->bytesAvailable());
        const int headerEnd = request.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // For example, headers ending at index 100 with Content-Length 20 wait for 124 bytes.
        if (request.size() < headerEnd + 4 + contentLength(request.left(headerEnd)))
            return;
        socket->readAll();

        // Takes the second field of the request line, so "GET /a.html HTTP/1.1" gives "/a.html".
        // The method itself is ignored.
        const QUrl target(QString::fromUtf8(request.left(request.indexOf("\r\n")).split(' ').value(1)));
        QByteArray reply;
        if (target.path() == "/redirect") {
            const QByteArray location = QUrlQuery(target).queryItemValue("to", QUrl::FullyDecoded).toUtf8();
            reply = response("302 Found", "Location: " + location + "\r\n", {});
        } else {
            QFile file(folder_ + target.path());
            if (target.path().contains("..") || !file.open(QIODevice::ReadOnly))
                reply = response("404 Not Found", "Content-Type: text/plain\r\n", "not found");
            else
                reply = response("200 OK", "Content-Type: text/html; charset=utf-8\r\n", file.readAll());
        }
        socket->write(reply);
        socket->disconnectFromHost();
    });
}
