#pragma once
// The debug-output channel and bug reports.
#include <QtCore/QString>
#include <QtCore/QVariant>

class IInstanceData;

// The debug sink for texts that have nowhere else to go. Any thread.
void DebugOutput(const QString& iText);

// A short debug form of a variant value. Any thread.
QString VariantToDebugText(const QVariant& iValue);

// Writes a bug report of the current state when iForce is set or the instance runs in debug
// mode, and logs where it went. Any thread.
void WriteBugReport(IInstanceData* iInstance, bool iForce);
