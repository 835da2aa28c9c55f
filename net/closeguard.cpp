#include "closeguard.h"

#include "httpgetsync.h"
#include "localserver.h"

#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace {

// A count as the server gave it: a whole number of any size; anything else (a fraction, a string)
// counts as 0. Read as a double, since a count beyond the range of int is still a count.
double countValue(const QJsonValue& value)
{
    const double count = value.toDouble(0);
    return std::isfinite(count) && std::trunc(count) == count ? count : 0;
}

} // namespace

CloseGuardDecision closeGuardDecision(int networkError, const std::string& body)
{
    const QString unknown = QStringLiteral("获取评分数据出错了，请手动确认评分情况!");
    if (networkError != 0)
        return {unknown, QStringLiteral("failed to get json ec = %1\r\n").arg(networkError)};
    const QJsonObject reply = jsonTopLevelObject(body);
    if (!reply.contains(QStringLiteral("failCount")))
        return {unknown, QStringLiteral("failed to get fail count\r\n")};
    if (!reply.contains(QStringLiteral("unCorrectCount")))
        return {unknown, QStringLiteral("failed to get correct count\r\n")};

    const double failCount = countValue(reply.value(QStringLiteral("failCount")));
    const double unCorrectCount = countValue(reply.value(QStringLiteral("unCorrectCount")));
    // Both at -1 is the server's way of saying it has no counts.
    if (failCount == -1 && unCorrectCount == -1)
        return {unknown, QString()};
    // A count above 0 always asks, even where a negative count of the other would cancel it out of
    // the sum; then the question names the results known to be waiting.
    const double sum = failCount > 0 || unCorrectCount > 0 ? std::max(failCount, 0.0) + std::max(unCorrectCount, 0.0)
                                                            : failCount + unCorrectCount;
    if (sum == 0)
        return {};
    return {QStringLiteral("我-设置 里还有%1条没上传完的数据，确定关闭吗？").arg(QString::number(sum, 'f', 0)), QString()};
}

CloseGuardDecision askServerBeforeClose()
{
    std::string body;
    const int networkError = httpGetSync(localserver::unsentResultsUrl(), body);
    return closeGuardDecision(networkError, body);
}
