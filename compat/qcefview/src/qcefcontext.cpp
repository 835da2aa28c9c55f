#include <QCefContext.h>

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

QCefContext* currentContext = nullptr;

// Chromium's own --log-level counts from INFO = 0; the runtime's default leaves logging as it is.
QStringList logLevelSwitches(QCefConfig::LogLevel level)
{
    switch (level) {
    case QCefConfig::LOGSEVERITY_DEFAULT:
        return {};
    case QCefConfig::LOGSEVERITY_VERBOSE:
        return {"--enable-logging", "--v=1"};
    case QCefConfig::LOGSEVERITY_INFO:
        return {"--enable-logging", "--log-level=0"};
    case QCefConfig::LOGSEVERITY_WARNING:
        return {"--enable-logging", "--log-level=1"};
    case QCefConfig::LOGSEVERITY_ERROR:
        return {"--enable-logging", "--log-level=2"};
    case QCefConfig::LOGSEVERITY_FATAL:
        return {"--enable-logging", "--log-level=3"};
    case QCefConfig::LOGSEVERITY_DISABLE:
        return {"--disable-logging"};
    }
    return {};
}

QStringList chromiumSwitches(const QCefConfig& config)
{
    QStringList switches = logLevelSwitches(config.logLevel());
    for (const auto& [name, value] : config.commandLineSwitches())
        switches << (value.isEmpty() ? "--" + name : "--" + name + "=" + value);
    if (config.remoteDebuggingPort() > 0)
        switches << "--remote-debugging-port=" + QString::number(config.remoteDebuggingPort());
    return switches;
}

QByteArray withoutSwitch(const QByteArray& flags, const QByteArray& unwanted)
{
    QList<QByteArray> kept;
    for (const QByteArray& flag : flags.split(' '))
        if (!flag.isEmpty() && flag != unwanted)
            kept << flag;
    return kept.join(' ');
}

// Qt WebEngine reads its Chromium switches from the environment when it first starts, which is
// after this context and before the first view; switches already there are kept.
void handSwitchesToChromium(const QStringList& switches)
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
#ifdef Q_OS_UNIX
    // Chromium refuses to start its sandbox as root; only then is the sandbox turned off. For
    // anyone else it stays on, whatever environment the client was started with.
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    } else {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        flags = withoutSwitch(flags, "--no-sandbox");
    }
#endif
    for (const QString& s : switches)
        flags += (flags.isEmpty() ? "" : " ") + s.toUtf8();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

QWebEngineProfile* createProfile(const QCefConfig& config, QObject* parent)
{
    if (config.userDataPath().isEmpty())
        return new QWebEngineProfile(parent); // off the record: nothing is kept on disk
    auto* profile = new QWebEngineProfile(QStringLiteral("Default"), parent);
    profile->setPersistentStoragePath(QDir::cleanPath(config.userDataPath()));
    if (!config.cachePath().isEmpty())
        profile->setCachePath(QDir::cleanPath(config.cachePath()));
    profile->setPersistentCookiesPolicy(config.persistSessionCookies()
                                            ? QWebEngineProfile::ForcePersistentCookies
                                            : QWebEngineProfile::AllowPersistentCookies);
    if (!config.userAgent().isEmpty())
        profile->setHttpUserAgent(config.userAgent());
    return profile;
}

} // namespace

// The layer is a static library: its resources (the page-side bridge script) are registered here,
// outside any namespace as Q_INIT_RESOURCE requires.
static void registerLayerResources()
{
    Q_INIT_RESOURCE(qcefview);
}

QCefContext::QCefContext(QCoreApplication* app, int argc, char** argv, const QCefConfig* config)
    : QObject(nullptr), config_(config ? *config : QCefConfig())
{
    Q_UNUSED(app)
    Q_UNUSED(argc)
    Q_UNUSED(argv)
    registerLayerResources();
    handSwitchesToChromium(chromiumSwitches(config_));
    profile_ = createProfile(config_, this);
    currentContext = this;
}

QCefContext::~QCefContext()
{
    currentContext = nullptr;
    delete profile_;
}

QCefContext* QCefContext::instance() { return currentContext; }

const QCefConfig* QCefContext::cefConfig() const { return &config_; }

QWebEngineProfile* QCefContext::profile() const { return profile_; }
