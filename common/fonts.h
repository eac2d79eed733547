#pragma once

// Maps the Windows font families the windows ask for ("MS Shell Dlg 2",
// "Arial", "Calibri") to installed metric-compatible families, so that text
// keeps the widths the layouts were made for.
void substituteFonts();
