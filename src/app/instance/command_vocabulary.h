#pragma once
// The vocabulary of the text command language: every command text valid for a playout
// configuration, as offered wherever a user picks a command (remotes, actions, the logic
// engine). The instance adds the texts of its modules and of the user-defined action commands.
#include "classes/model/interface.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <vector>

class IStrings;
struct TPlayoutConfig;

// The player, automation, PFL, playlist and on-air commands of iConfig, then iModuleCommands and
// iActionCommands as they stand, the whole sorted in natural order (PLAYER 1-2 before
// PLAYER 1-10). A new list each call.
Ref<IStrings> BuildCommandVocabulary(const TPlayoutConfig& iConfig, const QStringList& iModuleCommands,
                                     const QStringList& iActionCommands);

// A command that takes words of its own after a fixed head (a file, an ID, a number, a text),
// or a family whose handler reads the rest itself. Pattern matches the whole command text.
struct TCommandForm {
    QString Synopsis;  // as an operator writes it: "PLAYLIST <n> LOAD <file>"
    QString Pattern;   // regular expression, anchored at both ends when used
    QString Description;
};
// Every form, in the order of the reference.
const std::vector<TCommandForm>& CommandForms();
// Whether iCommand is a text of iVocabulary, begins with one followed by a blank (a value after
// the command, as in "PLAYER 1-1 VOLUME 50%"), or matches a command form. Case-sensitive.
bool IsKnownCommand(const QSet<QString>& iVocabulary, const QString& iCommand);

// What the remote controller asks of its instance before a command goes out: whether the text
// is known, logging it when not (the instance implements it).
class ICommandTextCheck {
public:
    virtual bool CheckCommandText(const QString& iCommand, const QString& iSource) = 0;

protected:
    virtual ~ICommandTextCheck() = default;
};
