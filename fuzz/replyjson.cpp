// The exam server's replies as the start-up readiness check and the close guard read them.

#include "httpgetsync.h"

#include <QJsonValue>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    jsonStringValue(body, "ret");
    const QJsonObject reply = jsonTopLevelObject(body);
    for (const QString& key : {QStringLiteral("failCount"), QStringLiteral("unCorrectCount")})
        reply.value(key).toInt(0);
    for (auto member = reply.begin(); member != reply.end(); ++member)
        jsonStringValue(body, member.key().toStdString());
    return 0;
}
