#pragma once
// Starting Ferrow at the next log-on: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/ferrow.desktop), written when the desktop
// session ends while Ferrow runs and removed when Ferrow starts, so Ferrow
// comes back only after a session that ended while it ran.
#include <QString>

QString AutostartEntryPath();
// The entry starts `program` in `workingDir`, opening `listFile` when given.
// Line feeds, carriage returns and tabs in them are escaped; false, writing
// nothing, for a name with another control character (no escape exists).
bool WriteAutostartEntry(const QString& program, const QString& workingDir, const QString& listFile);
void RemoveAutostartEntry();
