#include "common/lineedit.h"

LineEdit::LineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setStyleSheet(QStringLiteral("LineEdit {background: transparent;border: none;border-bottom: 1px solid gray;}"));
}
