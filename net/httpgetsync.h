#pragma once

#include <QJsonObject>
#include <QString>

#include <string>

// Longest wait for one request to the local exam server. A healthy server on loopback answers
// within milliseconds; three seconds leave a server busy starting up plenty of room, while the
// close guard freezes the window for at most that long and the ten readiness attempts end
// within about half a minute even when the server accepts connections and never answers.
constexpr int httpGetTimeoutMs = 3000;

// A GET that blocks the calling thread (in a private event loop) until the reply is complete or
// the time limit has passed. `body` receives the raw reply bytes in every case. Returns Qt's
// network error code: 0 on success, QNetworkReply::OperationCanceledError (5) after the time limit
// or when the wait was ended early (QCoreApplication::quit()) before the reply finished.
int httpGetSync(const QString& url, std::string& body);

// The top-level object of a JSON reply, read up to its first NUL byte; empty when the text is not
// JSON or its top level is not an object.
QJsonObject jsonTopLevelObject(const std::string& body);

// One top-level member as UTF-8 text: a number in %g form with six significant digits, a string
// as it is, anything else (or a missing member) as "".
std::string jsonStringValue(const std::string& body, const std::string& key);
