#pragma once
// The vocabulary of the text command language: every command text valid for a playout
// configuration, as offered wherever a user picks a command (remotes, actions, the logic
// engine). The instance adds the texts of its modules and of the user-defined action commands.
#include "classes/model/interface.h"

#include <QtCore/QStringList>

class IStrings;
struct TPlayoutConfig;

// The player, automation, PFL, playlist and on-air commands of iConfig, then iModuleCommands and
// iActionCommands as they stand, the whole sorted in natural order (PLAYER 1-2 before
// PLAYER 1-10). A new list each call.
Ref<IStrings> BuildCommandVocabulary(const TPlayoutConfig& iConfig, const QStringList& iModuleCommands,
                                     const QStringList& iActionCommands);
