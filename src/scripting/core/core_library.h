#pragma once
// The core script function library: what every script host offers that reaches the running
// program. The core plug-in of each host (script/host/script_plugin.h) makes one
// TCoreScriptLibrary from the instance's factory and lets it declare its functions at every
// compile; the library holds that host's selected playlist and database.
//
// Declared (Pascal headings as scripts see them):
//   System and commands: SystemLog, RunScript (through the scripting module), ExecuteCommand,
//     ShellExecute, ShellExecuteHidden, ShowMessage, Random.
//   Playout: PlayoutEngine ("Engine not found" without one), PlaylistCount, SelectPlaylist,
//     Playlist, PlaybackControl, CurrentPlaybackControl (the selection, else playlist 0),
//     CurrentPlaylist (the host's current playlist as IPlaylist when it has one, otherwise the
//     same as CurrentPlaybackControl), Cartwall, GetNextItems, TraversePlaylist.
//   Databases and the instance: DatabaseCount, SelectDatabase, Database, CurrentDatabase,
//     Factory, Config, Instance, FakeNow, ThisHour, NextHour,
//     Today, Tomorrow (from the station clock), Sleep, GetRuntimeData, SetRuntimeData, SendMail;
//     ComPort (the instance's shared serial port of that name), MixerCount and Mixer (the sound
//     card mixers: ALSA's "default", then one per card); AlbumArtService answers "Module not
//     found" while no module offers it.
//   Files, text and numbers: FileAge, MoveFile, CopyFile, FindFiles, FindAudioFiles, FileSize,
//     FileExists, ExtractFileName, ExtractFileExt, ChangeFileExt, DeleteFile, preg_match,
//     StringReplace, WrapText, URLEncode, URLEncodeAnsi, URLEncodeUTF8, ISOWeek, DBToLinear,
//     LinearToDB, SecondsToTimeValue, TimeValueToSeconds, TimeValueToDateTime,
//     DateTimeToTimeValue, DateTimeToISO8601, TryISO8601ToDateTime, ISO8601ToDateTime,
//     FormatTimeValue, ScaleToDB, DBToScale, GetTickCount64, GetAllocatedMemory and
//     GetLargestFreeBlock (texts in KB from the kernel's account of the process).
//   Network, with the instance's HTTP settings: HTTPGet, HTTPGetEx, HTTPGetAsync, HTTPGetFile
//     (its text result stays empty), HTTPPost (the lines of iData as form fields), HTTPPostAsync,
//     HTTPPostRaw, HTTPPostRawAsync, HTTPPutRaw, FTPGet.
// The types and interfaces they name come from the program's binding units
// (scripting/bindings/program_units.h).
#include "app/factory/factory.h"
#include "script/host/script_host.h"

// Registers the library with an instance's factory (a class provider start-up installs).
void RegisterScriptingClasses(IFactory* iFactory);

// The options of a script host for iInstance: the instance, its data folder as "$rootfolder\",
// and the playlist the script works on (may be null). Every host the program makes for a
// station starts from these.
script::TScriptHostOptions InstanceScriptHostOptions(IInstanceData* iInstance, Ref<IInterface> iCurrentPlaylist = {});

// While set on a thread, the texts that thread's scripts write with SystemLog are added to it:
// a script's event procedure for system-log entries must not be handed its own entries back.
void SetScriptSystemLogCapture(QStringList* iTexts);
