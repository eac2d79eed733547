#pragma once

#include <QString>

// What the fuzz targets share: the Qt application some of the code needs,
// silence for its messages, and a scratch folder for the parsers that read
// files.
namespace fuzz {

// Makes the QCoreApplication once and drops Qt's messages: a target runs
// its input thousands of times a second, and a log line each time would
// cost more than the parser. A fatal message still aborts.
void setUp();

// A folder of this process alone (mode 0700), removed at exit.
QString scratchFolder();

} // namespace fuzz
