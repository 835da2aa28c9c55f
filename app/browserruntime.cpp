/*
 * Fills a QCefConfig with the client's fixed browser settings; only the cache and profile paths
 * come from the caller, and the bridge's allowed origins come from the local server's list for the
 * program's own directory.
 */
#include "browserruntime.h"

#include "localserver.h"

#include <QCefConfig.h>
#include <QCoreApplication>

void configureBrowserRuntime(QCefConfig& config, const QString& cachePath, const QString& userDataPath)
{
    config.setUserAgent("QCefViewTest");
    config.setLogLevel(QCefConfig::LOGSEVERITY_DEFAULT);
    config.setBridgeObjectName("CefViewClient");
    config.setBridgeOrigins(localserver::bridgeOrigins(QCoreApplication::applicationDirPath()));
    config.setCachePath(cachePath);
    config.setPersistSessionCookies(true);
    config.setPersistUserPreferences(true);
    config.setUserDataPath(userDataPath);
    config.setRemoteDebuggingPort(0);
    config.setWindowlessRenderingEnabled(false);
    config.addCommandLineSwitch("use-mock-keychain");
    config.addCommandLineSwitchWithValue("renderer-process-limit", "1");
}
