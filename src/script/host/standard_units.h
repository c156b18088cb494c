// The engine's own import units that every host attaches before the program's: Classes (the
// object classes scripts create themselves: TObject, TPersistent, TStrings, TStringList, the
// streams, and the base types the program's units use: TFont, TColor, TPoint, TRect, TGUID,
// TFieldType) and DateUtils (date and time arithmetic). Windows, forms, COM, data sets and
// library calls have no unit here: a script that uses them fails to compile with the engine's
// message (TRegistry::IsUnavailableImport).
#pragma once

#include "script/host/script_plugin.h"

namespace script {

std::shared_ptr<IScriptImport> MakeClassesImport();
std::shared_ptr<IScriptImport> MakeDateUtilsImport();

} // namespace script
