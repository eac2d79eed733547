#pragma once

#include "platform/sysinfo.h"

#include <QString>

// The product name of a Windows version as the system's own version query
// gives it to programs: "7" for 6.1, "8" for 6.2, "8.1" for 6.3, "10" for
// 10.0 (later releases keep 10.0), "Vista" for 6.0, "XP" for 5.1 and 5.2;
// any other version as "major.minor".
QString windowsProductVersion(const platform::OsVersion &version);
