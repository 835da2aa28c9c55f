#pragma once

#include <QCefConfig.h>
#include <QObject>

class QCoreApplication;
class QWebEngineProfile;

// The browser runtime of the process: set up once, after the application object, before any view.
class QCefContext : public QObject
{
    Q_OBJECT
public:
    QCefContext(QCoreApplication* app, int argc, char** argv, const QCefConfig* config);
    ~QCefContext() override;

    static QCefContext* instance();
    const QCefConfig* cefConfig() const;

    // The browser profile every view uses (storage, cache, cookies, user agent, downloads).
    QWebEngineProfile* profile() const;

private:
    QCefConfig config_;
    QWebEngineProfile* profile_ = nullptr;
};
