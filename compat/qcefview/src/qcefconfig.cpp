/*
 * Plain storage behind QCefConfig. Each setter replaces the value without checking it, and each
 * getter returns a copy. Defaults come from the member initializers in the header.
 */
#include <QCefConfig.h>

QCefConfig::QCefConfig() = default;
QCefConfig::~QCefConfig() = default;

void QCefConfig::setUserAgent(const QString& agent) { userAgent_ = agent; }
QString QCefConfig::userAgent() const { return userAgent_; }

void QCefConfig::setLogLevel(const LogLevel lvl) { logLevel_ = lvl; }
QCefConfig::LogLevel QCefConfig::logLevel() const { return logLevel_; }

void QCefConfig::setBridgeObjectName(const QString& name) { bridgeObjectName_ = name; }
QString QCefConfig::bridgeObjectName() const { return bridgeObjectName_; }

// Stored exactly as given; no parsing or normalizing happens here.
void QCefConfig::setBridgeOrigins(const QStringList& origins) { bridgeOrigins_ = origins; }
QStringList QCefConfig::bridgeOrigins() const { return bridgeOrigins_; }

void QCefConfig::setCachePath(const QString& path) { cachePath_ = path; }
QString QCefConfig::cachePath() const { return cachePath_; }

void QCefConfig::setPersistSessionCookies(bool enabled) { persistSessionCookies_ = enabled; }
bool QCefConfig::persistSessionCookies() const { return persistSessionCookies_; }

void QCefConfig::setPersistUserPreferences(bool enabled) { persistUserPreferences_ = enabled; }
bool QCefConfig::persistUserPreferences() const { return persistUserPreferences_; }

void QCefConfig::setUserDataPath(const QString& path) { userDataPath_ = path; }
QString QCefConfig::userDataPath() const { return userDataPath_; }

void QCefConfig::setRemoteDebuggingPort(short port) { remoteDebuggingPort_ = port; }
short QCefConfig::remoteDebuggingPort() const { return remoteDebuggingPort_; }

void QCefConfig::setWindowlessRenderingEnabled(bool enabled) { windowlessRenderingEnabled_ = enabled; }
bool QCefConfig::windowlessRenderingEnabled() const { return windowlessRenderingEnabled_; }

// Appends, so the order is kept and duplicates stay; a switch without a value gets an empty
// QString as its second.
void QCefConfig::addCommandLineSwitch(const QString& smitch) { switches_.emplace_back(smitch, QString()); }

void QCefConfig::addCommandLineSwitchWithValue(const QString& smitch, const QString& v)
{
    switches_.emplace_back(smitch, v);
}

// Returns a copy, so callers cannot change the stored switches.
std::vector<std::pair<QString, QString>> QCefConfig::commandLineSwitches() const { return switches_; }
