#pragma once
// INI export and import of configuration-object lists, as the list pages offer them: one section
// per object named by the list's section prefix and a number counted from 0 in selection order,
// each holding the object's key=value lines ("Type" names its class). An import reads "<prefix>0",
// "<prefix>1", ... up to the first number missing, makes the objects through the list's own
// SetConfig and appends them; the operator is told how many came in, none included, so a file
// numbered from another start does not pass in silence.
#include <QtCore/QString>

class IConfigObjectList;

// The INI text of every object of iSelection, in its order.
QString ConfigObjectsToIni(IConfigObjectList* iSelection);
// Appends the objects of iText to iTarget with their metadata; the number appended. SetConfig's
// failures (an unknown type, say) go through, and nothing is appended then.
int AppendConfigObjectsFromIni(IConfigObjectList* iTarget, const QString& iText);
// What the operator reads after an import of iCount objects.
QString ImportedObjectsText(int iCount);
