#pragma once
// The variable language of now-playing texts, stream titles, e-mails and file-name templates.
//
// A template is text in which "%", an optional "^" (upper-case the value), one non-blank
// character (the variable) and an optional "{parameter}" stand for a value of the time, the
// item, the instance or the station: "%a - %b" is artist and title, "%T{hh:nn}" the time,
// "%%" a percent sign. The text between variables is copied as it stands, each variable is
// evaluated once and its value is never expanded again; a character that is no variable, or an
// item variable without an item, gives the empty text. A "%" before a blank or at the end stays.
//
// The log-interface form also accepts "+" signs after the "%": each one looks one item further
// ahead in the list of following items ("%+a" is the next item's artist).
//
// The functions keep no state; any thread.
#include "classes/model/interface.h"  // Ref
#include "classes/system/date_time.h"
#include "playlist/item/variable_language.h"  // TExpandVariablesContext, the hook the lower areas call

#include <QtCore/QString>

#include <cstdint>
#include <functional>

class IInstanceData;
class IPlaylist;
class IPlaylistItem;



QString ExpandVars(IInstanceData* iInstance, const QString& iTemplate);
QString ExpandVarsWithContext(IInstanceData* iInstance, const TExpandVariablesContext& iContext,
                              const QString& iTemplate);
QString ExpandItemVars(IInstanceData* iInstance, IPlaylistItem* iItem, const QString& iTemplate);
// iItem may be null.
QString DoExpandVars(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylistItem* iItem,
                     const QString& iTemplate);
// The form with "+": entry K of iItems (may be null) for K plus signs, its expected start time
// as the start time; past the end of iItems the item variables are empty.
QString ExpandLoggingVars(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylist* iItems,
                          const QString& iTemplate);
// The same with each value (upper-cased where asked) handed to iPlace, whose result stands in
// the text instead: the database output binds the values and leaves placeholders.
QString ExpandLoggingVarsWith(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylist* iItems,
                              const QString& iTemplate, const std::function<QString(QString&& iValue)>& iPlace);
// The value of one variable; iItem may be null.
QString ExpandVar(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylistItem* iItem,
                  QChar iVariable, const QString& iParameter);

// The item, then the items after it in playback control 0 of the playout engine whose types
// are in iTypes (ordinal bits of TPlaylistItemType), with their expected start times. Without
// an engine, or when the engine does not list the item, the item alone. Any thread, also while
// the playlist plays: the items come from the control's copy of its next items, each is listed
// once (a list refuses an item twice), and the list owns none of them (lock and owner stay).
Ref<IPlaylist> GetFollowingItems(IInstanceData* iInstance, IPlaylistItem* iItem, std::uint64_t iTypes);

// The name under which an item's audio file is exported: the file's name, or, with the
// template "Options" "ExportFilenameFormat" of the configuration, the template expanded for
// the item with iIndex as "%$", made safe as a file name, plus the file's extension.
// EFileError (SanitizeFilename) when nothing usable is left.
QString GetExportFilename(IInstanceData* iInstance, IPlaylistItem* iFileItem, std::int32_t iIndex);

// The file of an import slot: iFolder, a delimiter and iTemplate, with "%B", "%2B", "%3B"
// (block number, padded) and "%2N", "%3N" (region, padded) replaced, then the variables
// expanded at the slot's time for region iRegion. ERangeError for a region outside 0..255.
QString ExpandImportFilenameTemplate(IInstanceData* iInstance, const QString& iFolder, const QString& iTemplate,
                                     int iRegion, int iBlock, TDateTime iSlot);

// Installs this language as the hook through which the item model, the audio items, streaming
// and the now-playing outputs expand their templates (playlist/item/variable_language.h), and
// as the file items' name expander. Start-up calls it once, before any instance exists.
void InstallVariableLanguage();
// Takes both away again (program end, tests).
void UninstallVariableLanguage();
