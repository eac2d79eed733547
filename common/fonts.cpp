#include "common/fonts.h"

#include <QFont>
#include <QStringList>

void substituteFonts()
{
    // A substitute is used only when the family itself is missing, so on a
    // system that has the original fonts nothing changes.
    const QStringList sans = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")};
    QFont::insertSubstitutions(QStringLiteral("MS Shell Dlg 2"), sans);
    QFont::insertSubstitutions(QStringLiteral("Arial"), sans);
    QFont::insertSubstitutions(QStringLiteral("Calibri"), {QStringLiteral("Carlito")});
}
