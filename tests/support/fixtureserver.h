#pragma once

#include <QString>
#include <QTcpServer>

// A small HTTP server on loopback for page fixtures: GET and POST of the files in one folder,
// and "/redirect?to=PATH", which answers 302 with that location. Nothing is cached, so every
// navigation loads a new document.
class FixtureServer : public QTcpServer
{
public:
    explicit FixtureServer(const QString& folder, QObject* parent = nullptr);

    // "http://127.0.0.1:PORT"
    QString origin() const;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    QString folder_;
};
