/*
 * Builds a check box whose indicator pictures come from a style sheet filled in at construction.
 */
#include "common/checkbox.h"

#include "common/mnemonics.h"

#include <QImageReader>

CheckBox::CheckBox(const QString &text, QWidget *parent)
    : QCheckBox(parent)
{
    // The reader takes the size from the file's header without decoding it.
    const QSize size = QImageReader(QStringLiteral(":/resources/check_box_unchecked.png")).size();
    // Both states get the width and height of the unchecked picture.
    setStyleSheet(QStringLiteral("CheckBox::indicator {width: %1px;height: %2px;}"
                                 "CheckBox::indicator:unchecked {image: url(:/resources/check_box_unchecked.png);}"
                                 "CheckBox::indicator:checked {image: url(:/resources/check_box_checked.png);}")
                      .arg(size.width())
                      .arg(size.height()));
    // Without the escaping, QCheckBox would take an "&" as a shortcut marker.
    setText(escapeMnemonics(text));
}
