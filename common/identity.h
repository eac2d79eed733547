#pragma once

#include <QFont>
#include <QString>

// Names, version, links and window icon of the running program. Must run
// right after the application object exists: the application-data folder,
// and with it the log and the settings, depends on the names. The links are
// built on the web-site address of the current deployment.
void setApplicationIdentity();

// Every font of the windows is sized in pixels, bold or normal.
QFont makeFont(const QString &family, int pixelSize, int stretch, bool bold);
QFont makeFont(const QString &family, int pixelSize, bool bold);
QFont makeFont(int pixelSize, bool bold);
