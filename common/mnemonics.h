#pragma once

#include <QString>

// Qt reads an "&" in the text of a button, a menu entry or a label with a
// buddy as the marker of a keyboard shortcut: it hides the "&", underlines
// the next character and makes Alt with it click the control. The text
// returned, with every "&" doubled, shows as written and has no shortcut.
QString escapeMnemonics(const QString &text);
