#pragma once
// The program's six binding units, in the order every script host attaches them after the
// engine's own units: ExportInterfaces, SimpleXMLInterface, SimpleSQLInterface,
// PersistentStorageInterface, SendalonTypes, SendalonInterfaces. A unit may use only what an
// earlier one declared: the interfaces use the types, the types use the storage interfaces.
//
// They hold what the core function library and its callers name so far: the interface list,
// the persistent object, the time value, RawByteString's users, the program's four script
// exception classes (EMessage, EMaxAge, ENotConnected, EContainerIsEmpty), and the interfaces
// of playout, the cartwall, the databases, string lists, serial ports, sound card mixers and the
// instance (some only declared ahead, to be completed from the API's catalogues).

// Registers the six units with the core script plug-in (start-up, once, main thread).
void InstallProgramBindingUnits();
// Removes them again (program end, and tests).
void UninstallProgramBindingUnits();
