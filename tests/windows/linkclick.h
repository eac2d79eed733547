#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <QtTest>

// Clicks the link at the end of a centred one-line rich-text label, the way
// the screens place their "SIGN UP NOW" style links.
inline void clickTrailingLink(QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    const int textWidth = QFontMetrics(label->font()).horizontalAdvance(document.toPlainText());
    const QPoint position((label->width() + textWidth) / 2 - 12, label->height() / 2);
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, position);
}
