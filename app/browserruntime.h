#pragma once

#include <QString>

class QCefConfig;

// The browser runtime's settings, applied in this order and nothing else.
void configureBrowserRuntime(QCefConfig& config, const QString& cachePath, const QString& userDataPath);
