#pragma once
// What the studio tells the user after start-up when errors were logged while it started: how
// many, and the first of them. The dialog that shows it belongs to the live system-log viewer;
// this is the part that needs no window.
#include "app/syslog/system_log.h"  // TSystemLogEntryArray

#include <QtCore/QString>
#include <QtCore/QStringList>

struct TStartupErrors {
    int Count = 0;      // entries of category lcError
    QStringList Lines;  // up to six messages; above six errors five and "+n more"
};

// The errors among iEntries (the system log's entries, oldest first).
TStartupErrors CollectStartupErrors(const TSystemLogEntryArray& iEntries);

// "%d error(s) occured during initialization:", two line breaks and the lines, one a line.
QString StartupErrorsText(const TStartupErrors& iErrors);
