#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

// Settings of the browser runtime, handed to QCefContext before any view exists.
class QCefConfig
{
public:
    enum LogLevel {
        LOGSEVERITY_DEFAULT,
        LOGSEVERITY_VERBOSE,
        LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
        LOGSEVERITY_INFO,
        LOGSEVERITY_WARNING,
        LOGSEVERITY_ERROR,
        LOGSEVERITY_FATAL,
        LOGSEVERITY_DISABLE = 99
    };

    QCefConfig();
    ~QCefConfig();

    void setUserAgent(const QString& agent);
    QString userAgent() const;

    void setLogLevel(const LogLevel lvl);
    LogLevel logLevel() const;

    void setBridgeObjectName(const QString& name);
    QString bridgeObjectName() const;

    // The documents that get the bridge object: web origins ("http://127.0.0.1:3127": any path in
    // any frame) and local pages (a file: URL: that one file, main frame only, any query or
    // fragment). Other documents get no bridge object, and calls or events never reach them.
    // Empty, the default: every document of every frame, as in QCefView.
    void setBridgeOrigins(const QStringList& origins);
    QStringList bridgeOrigins() const;

    void setCachePath(const QString& path);
    QString cachePath() const;

    void setPersistSessionCookies(bool enabled);
    bool persistSessionCookies() const;

    void setPersistUserPreferences(bool enabled);
    bool persistUserPreferences() const;

    void setUserDataPath(const QString& path);
    QString userDataPath() const;

    void setRemoteDebuggingPort(short port);
    short remoteDebuggingPort() const;

    void setWindowlessRenderingEnabled(bool enabled);
    bool windowlessRenderingEnabled() const;

    void addCommandLineSwitch(const QString& smitch);
    void addCommandLineSwitchWithValue(const QString& smitch, const QString& v);
    // Switches in the order they were added; a switch without value has an empty second.
    std::vector<std::pair<QString, QString>> commandLineSwitches() const;

private:
    QString userAgent_;
    LogLevel logLevel_ = LOGSEVERITY_DEFAULT;
    QString bridgeObjectName_ = QStringLiteral("CefViewClient");
    QStringList bridgeOrigins_;
    QString cachePath_;
    bool persistSessionCookies_ = false;
    bool persistUserPreferences_ = false;
    QString userDataPath_;
    short remoteDebuggingPort_ = 0;
    bool windowlessRenderingEnabled_ = true;
    std::vector<std::pair<QString, QString>> switches_;
};
