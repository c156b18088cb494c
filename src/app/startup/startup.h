#pragma once
// Start-up: the command line, the root folder, the run mode and the hand-over to the main
// window of that mode. One executable serves every run mode; what it becomes is decided here.
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <vector>

class TClassInfo;
struct TMainWindowChoice;
using TModuleClass = const TClassInfo*;

// What start-up has read and decided. The root folder always ends in "/" once decided.
struct TStartupState {
    QString RootFolder;
    QString Mode;
    QString InstanceName;
    QString IconText;
    int SleepSeconds = 0;
    // The command-line words that are not options, in command-line order.
    QStringList Files;
};

// Reads "-rootfolder", "-mode", "-instancename", "-icontext" and "-sleep" (each taking the next
// argument as its value, an empty one when it is the last) into ioState; every other argument
// is appended to Files. iArguments excludes the program path. A repeated option overwrites the
// earlier value; a relative root folder is made absolute against the current directory; a
// "-sleep" value that is not a non-negative integer counts as 0.
void ParseCommandLine(const QStringList& iArguments, TStartupState& ioState);

// The root folder, first that applies: the command line's, the local setting's, the
// executable's folder when it holds a "config" folder, the default. Absolute, with a trailing
// "/".
QString DecideRootFolder(const QString& iCommandLine, const QString& iLocalSetting, const QString& iApplicationFolder,
                         const QString& iDefault);
// $XDG_DATA_HOME/sendalon/<major>.x/ (normally ~/.local/share/sendalon/0.x/).
QString DefaultRootFolder();

// The user-interface language: the local setting "Locale" when it is set, else [General]
// "Locale" of <root>/config/GUI.ini; empty leaves the language alone.
QString DecideLanguage(const QString& iRootFolder);

// The option store: every argument of the form -name or --name, with the argument after it as
// its value unless that one starts with "-"; the remaining words. Names are case-sensitive.
class TSimpleCmdLineParser {
public:
    // iArguments[0] is the program path.
    explicit TSimpleCmdLineParser(const QStringList& iArguments);

    QString ProgramPath() const { return fProgramPath; }
    // The value of ShortName among the short options, else of LongName among the long ones,
    // else iDefault.
    QString GetFlagValue(const QString& iShortName, const QString& iLongName, const QString& iDefault) const;
    bool HasShortOption(const QString& iName) const { return fShortOptions.contains(iName); }
    bool HasLongOption(const QString& iName) const { return fLongOptions.contains(iName); }
    QStringList Words() const { return fWords; }

private:
    QString fProgramPath;
    QHash<QString, QString> fShortOptions;
    QHash<QString, QString> fLongOptions;
    QStringList fWords;
};

// The process-wide option store, filled once at unit initialisation from the process's
// arguments (InitCommandLineOptions); an empty store before that.
void InitCommandLineOptions(const QStringList& iArguments);
const TSimpleCmdLineParser& CommandLineOptions();

// What "sendalon --help" prints: the options, the run modes, where the configuration and the
// system log are, how to stop the studio. Ends with a line break.
QString UsageText();

// Exit statuses of the process.
inline constexpr int EXIT_STARTUP_OK = 0;
// Start-up was given up: folder not creatable, run mode not available, main window failed.
inline constexpr int EXIT_STARTUP_FATAL = 1;
// The studio closed without waiting for work that did not end (a file on a share that stopped
// answering): playout was not stopped in order and the playlists' recovery copies were kept.
inline constexpr int EXIT_STOPPED_UNCLEANLY = 3;

// What start-up needs of the world; every member has a working default, tests replace them.
struct TStartupEnvironment {
    // The arguments after the program path.
    QStringList Arguments;
    // Waits the given number of seconds.
    std::function<void(int)> Sleep;
    // Shows a message that ends the start; the process then exits non-zero.
    std::function<void(const QString&)> ShowFatalMessage;
    // The registered module classes, in registration order.
    std::function<std::vector<TModuleClass>()> ModuleClasses;
    // Creates the main window of the chosen mode, runs it and returns the exit status. Start-up
    // has no window classes of its own: without this, a chosen mode is reported as fatal.
    std::function<int(const TMainWindowChoice&, const TStartupState&)> RunMainWindow;
    // Offers the import of an earlier installation's configuration into the root folder (whose
    // "config" folder exists by then), before the main window is made; whether to offer it at all
    // (a root folder that holds a configuration already) is for the callee. Unset: nothing.
    std::function<void(const QString& iRootFolder)> OfferConfigurationImport;
    // The executable's folder, with "/".
    QString ApplicationFolder;
    // Used when nothing else names a root folder.
    QString DefaultRootFolder;
};
// An environment of the running process: its arguments, a real sleep, standard error for
// messages, the registered modules, the executable's folder and the default root folder.
TStartupEnvironment DefaultStartupEnvironment(const QStringList& iArguments);

// The whole start-up: reads the command line, waits for "-sleep", decides and creates the root
// and "config" folders, moves bug reports there, sets the language, offers the import of an
// earlier installation's configuration, picks the main window of the mode and runs it. Returns the process's exit status; oState (when given) receives what
// was decided.
int RunApplication(const TStartupEnvironment& iEnvironment, TStartupState* oState = nullptr);
