#include "common/identity.h"

#include "common/deployment.h"
#include "common/fonts.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

namespace {

// The web-site address with a fixed path, without doubling the slash when the
// configured address already ends with one.
QString siteLink(const QString &path)
{
    QString base = Deployment::current().WebSiteUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + path;
}

} // namespace

void setApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Norvane"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Norvane Razad"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.9"));
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));

    QCoreApplication *app = QCoreApplication::instance();
    app->setProperty("release_date", QStringLiteral("23 July 2021"));
    app->setProperty("logo_title", QStringLiteral("NORVANE RAZAD"));
    app->setProperty("help_link", siteLink(QStringLiteral("/support")));
    app->setProperty("terms_link", siteLink(QStringLiteral("/")));
    app->setProperty("forgot_password_link", siteLink(QStringLiteral("/")));
    app->setProperty("account_link", siteLink(QStringLiteral("/customer/")));

    substituteFonts();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/app_icon.png")));

    // External tools, driver files and update files are named relative to
    // the program's folder, also when the log-on task starts us elsewhere.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
}

QFont makeFont(const QString &family, int pixelSize, int stretch, bool bold)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setStretch(stretch);
    return font;
}

QFont makeFont(const QString &family, int pixelSize, bool bold)
{
    return makeFont(family, pixelSize, 100, bold);
}

QFont makeFont(int pixelSize, bool bold)
{
    return makeFont(QStringLiteral("MS Shell Dlg 2"), pixelSize, 100, bold);
}
