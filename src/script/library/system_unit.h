// The system unit: scalar types, exception classes and the standard routines (the list is at
// the top of system_unit.cpp). SystemRegistry() (declared in engine/registry.h) builds it once.
#pragma once

#include "script/engine/registry.h"

#include <QDateTime>

namespace script {

// Delphi-style Format, for host code that formats the way scripts do.
QString FormatScriptText(const QString& iFormat, const std::vector<Value>& iArgs);

// A script's TDateTime (days since 1899-12-30, time of day as fraction) and back, local time.
double ScriptDateTime(const QDateTime& iValue);
QDateTime FromScriptDateTime(double iValue);

} // namespace script
