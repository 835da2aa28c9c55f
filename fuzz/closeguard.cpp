// The close guard's decision on the exam server's reply: the first byte picks the request's
// outcome, the rest is the reply's body. Whatever the reply, the window never closes without asking
// when the request failed or when a count above 0 came back.

#include "closeguard.h"
#include "httpgetsync.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool countAboveZero(const QJsonObject& reply, const QString& key)
{
    const double count = reply.value(key).toDouble(0);
    return std::isfinite(count) && std::trunc(count) == count && count > 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Mostly a reply that came (0), now and then one of Qt's network error codes.
    const int networkError = data[0] < 200 ? 0 : data[0] - 199;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const CloseGuardDecision decision = closeGuardDecision(networkError, body);

    const QJsonObject reply = jsonTopLevelObject(body);
    const bool hasBoth = reply.contains(QStringLiteral("failCount")) && reply.contains(QStringLiteral("unCorrectCount"));
    const bool mustAsk = networkError != 0 || !hasBoth || countAboveZero(reply, QStringLiteral("failCount"))
                         || countAboveZero(reply, QStringLiteral("unCorrectCount"));
    if (mustAsk && decision.question.isEmpty())
        std::abort();
    return 0;
}
