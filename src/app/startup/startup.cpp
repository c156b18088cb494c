/*
 * Carries a run from its arguments to the exit code of its main window. RunApplication parses the
 * arguments, waits if asked, settles and creates the root folder, then chooses the language and
 * the main window; the order matters, since the language and the configuration are read from the
 * root folder. The environment supplies the outside effects as functions. Apart from this, a
 * process-wide option parser keeps the arguments for later lookup under its own rules for values.
 */
#include "app/startup/startup.h"

#include "app/ini/ini_file.h"
#include "app/factory/module_registry.h"
#include "app/startup/unit_init.h"
#include "classes/system/bug_report.h"
#include "classes/enums/enum_conv.h"
#include "classes/config/local_settings.h"
#include "classes/system/system_info.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// An empty folder stays empty, since a lone slash would name the root of the file system.
QString WithDelimiter(QString iFolder)
{
    if (!iFolder.isEmpty() && !iFolder.endsWith(QLatin1Char('/')))
        iFolder += QLatin1Char('/');
    return iFolder;
}

// Relative folders count from the current directory: in /home/x, "../data" becomes "/home/data/".
// cleanPath drops a trailing slash, so the delimiter goes on last.
QString AbsoluteFolder(const QString& iFolder)
{
    return WithDelimiter(QDir::cleanPath(QDir::current().absoluteFilePath(iFolder)));
}

// Text that is no whole number, such as "5s", or one too large for an int means no wait. "100000"
// is cut to 86400.
int SleepValue(const QString& iText)
{
    bool ok = false;
    const int seconds = iText.trimmed().toInt(&ok);
    // Negative or absurd waits would only keep a station off the air; a day is the cap.
    if (!ok || seconds < 0)
        return 0;
    return std::min(seconds, 24 * 60 * 60);
}

// Creates the folder with its missing parents; false when it is not a folder afterwards.
bool CreateFolder(const QString& iFolder)
{
    // The result of mkpath is not used: what stands at the path afterwards decides, so a plain
    // file of that name fails.
    QDir().mkpath(iFolder);
    return QFileInfo(iFolder).isDir();
}

// Guards gOptions, which stays null until InitCommandLineOptions first sets it.
std::mutex gOptionsMutex;
TSimpleCmdLineParser* gOptions = nullptr;

}  // namespace

// Changes only the fields whose options occur, so a mode set beforehand survives when "-mode" is
// absent. Reading starts at the first entry with no program path skipped, and whatever is not one
// of the five options lands in Files.
void ParseCommandLine(const QStringList& iArguments, TStartupState& ioState)
{
    for (qsizetype i = 0; i < iArguments.size(); ++i) {
        const QString& argument = iArguments.at(i);
        // Stays null for the root folder and the sleep time, whose values are converted rather
        // than stored as they come.
        QString* target = nullptr;
        bool isSleep = false;
        bool isRootFolder = false;
        if (argument == QLatin1String("-rootfolder")) {
            isRootFolder = true;
        } else if (argument == QLatin1String("-mode")) {
            target = &ioState.Mode;
        } else if (argument == QLatin1String("-instancename")) {
            target = &ioState.InstanceName;
        } else if (argument == QLatin1String("-icontext")) {
            target = &ioState.IconText;
        } else if (argument == QLatin1String("-sleep")) {
            isSleep = true;
        } else {
            ioState.Files.append(argument);
            continue;
        }
        // The next argument is the value even when it starts with a dash, and the increment keeps
        // it from being read again as an option. An option at the very end gets an empty value.
        const QString value = i + 1 < iArguments.size() ? iArguments.at(++i) : QString();
        // An empty value must stay empty so that DecideRootFolder moves on to its next source;
        // AbsoluteFolder would turn it into the current directory.
        if (isRootFolder)
            ioState.RootFolder = value.isEmpty() ? QString() : AbsoluteFolder(value);
        else if (isSleep)
            ioState.SleepSeconds = SleepValue(value);
        else
            *target = value;
    }
}

// The first source that applies wins: command line, local setting, application folder, default.
// The application folder applies only if it already holds a "config" folder. The result ends in a
// slash, which RunApplication relies on when it appends subfolder names.
QString DecideRootFolder(const QString& iCommandLine, const QString& iLocalSetting, const QString& iApplicationFolder,
                         const QString& iDefault)
{
    if (!iCommandLine.isEmpty())
        return AbsoluteFolder(iCommandLine);
    if (!iLocalSetting.isEmpty())
        return AbsoluteFolder(iLocalSetting);
    if (!iApplicationFolder.isEmpty() && QFileInfo(WithDelimiter(iApplicationFolder) + QStringLiteral("config")).isDir())
        return AbsoluteFolder(iApplicationFolder);
    return AbsoluteFolder(iDefault);
}

QString DefaultRootFolder()
{
    // The major version is part of the path, so version 0 uses "sendalon/0.x/" and another major
    // version gets a folder of its own.
    return WithDelimiter(GetSpecialFolder(sfLocalAppData)) + QStringLiteral("sendalon/") +
           QString::number(GetProgramVersion().Major) + QStringLiteral(".x/");
}

// The locale from GUI.ini is handed to GetLocalSetting, whose answer counts. Trimming makes a
// blank value empty, and RunApplication then sets no language.
QString DecideLanguage(const QString& iRootFolder)
{
    TMemIniFile gui;
    QString error;
    QString fromFile;
    // An unreadable GUI.ini only costs the language choice; start-up goes on.
    if (gui.LoadFromFile(WithDelimiter(iRootFolder) + QStringLiteral("config/GUI.ini"), error) &&
        gui.ReadRaw(QStringLiteral("General"), QStringLiteral("Locale"), fromFile))
        fromFile = DecodeIniValue(fromFile);
    return GetLocalSetting(QStringLiteral("Locale"), fromFile).trimmed();
}

// ---------------------------------------------------------------------------------------------

TSimpleCmdLineParser::TSimpleCmdLineParser(const QStringList& iArguments)
{
    if (iArguments.isEmpty())
        return;
    // Unlike ParseCommandLine, this parser expects the program path as the first entry.
    fProgramPath = iArguments.first();
    for (qsizetype i = 1; i < iArguments.size(); ++i) {
        const QString& argument = iArguments.at(i);
        QHash<QString, QString>* options = nullptr;
        QString name;
        // The double dash has to be tested first, because such an argument also starts with a
        // single one.
        if (argument.startsWith(QLatin1String("--"))) {
            options = &fLongOptions;
            name = argument.mid(2);
        } else if (argument.startsWith(QLatin1Char('-'))) {
            options = &fShortOptions;
            name = argument.mid(1);
        } else {
            fWords.append(argument);
            continue;
        }
        // A following argument that starts with a dash is not taken as the value: "-a -b 5" stores
        // an empty value for "a" and "5" for "b". A negative number is therefore read as an
        // option.
        QString value;
        if (i + 1 < iArguments.size() && !iArguments.at(i + 1).startsWith(QLatin1Char('-')))
            value = iArguments.at(++i);
        // The last of a repeated option wins, as it does for start-up's own reading.
        options->insert(name, value);
    }
}

// The short name is looked up before the long one. An option given without a value returns its
// empty string, not iDefault.
QString TSimpleCmdLineParser::GetFlagValue(const QString& iShortName, const QString& iLongName,
                                           const QString& iDefault) const
{
    if (auto it = fShortOptions.constFind(iShortName); it != fShortOptions.cend())
        return *it;
    if (auto it = fLongOptions.constFind(iLongName); it != fLongOptions.cend())
        return *it;
    return iDefault;
}

void InitCommandLineOptions(const QStringList& iArguments)
{
    // Parsing happens before the lock is taken, so the lock covers only the exchange of the
    // pointer.
    auto* options = new TSimpleCmdLineParser(iArguments);
    std::lock_guard lock(gOptionsMutex);
    delete gOptions;
    gOptions = options;
}

const TSimpleCmdLineParser& CommandLineOptions()
{
    // Stands in until options are set; being static, it can be returned by reference.
    static const TSimpleCmdLineParser empty{QStringList()};
    std::lock_guard lock(gOptionsMutex);
    return gOptions ? *gOptions : empty;
}

// ---------------------------------------------------------------------------------------------

TStartupEnvironment DefaultStartupEnvironment(const QStringList& iArguments)
{
    // RunMainWindow and OfferConfigurationImport are not set here. Without the first,
    // RunApplication ends with a fatal message; without the second, it skips the import offer.
    TStartupEnvironment environment;
    environment.Arguments = iArguments;
    environment.Sleep = [](int iSeconds) { std::this_thread::sleep_for(std::chrono::seconds(iSeconds)); };
    environment.ShowFatalMessage = [](const QString& iText) {
        std::fprintf(stderr, "%s\n", iText.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    // The list is fetched when RunApplication asks for it, so modules registered after this call
    // still count.
    environment.ModuleClasses = [] { return GetModuleClasses(); };
    environment.ApplicationFolder = GetApplicationFolder();
    environment.DefaultRootFolder = DefaultRootFolder();
    return environment;
}

int RunApplication(const TStartupEnvironment& iEnvironment, TStartupState* oState)
{
    TStartupState state;
    // Set before parsing, so that "-mode" overrides the local setting.
    state.Mode = GetLocalSetting(QStringLiteral("RunMode"), QString());
    ParseCommandLine(iEnvironment.Arguments, state);
    if (oState)
        *oState = state;

    // The wait comes before the root folder is decided, so a "config" folder that appears
    // meanwhile is still found.
    if (state.SleepSeconds > 0 && iEnvironment.Sleep)
        iEnvironment.Sleep(state.SleepSeconds);

    const auto fatal = [&](const QString& iText) {
        if (iEnvironment.ShowFatalMessage)
            iEnvironment.ShowFatalMessage(iText);
        return EXIT_STARTUP_FATAL;
    };

    state.RootFolder = DecideRootFolder(state.RootFolder, GetLocalSettingFolder(QStringLiteral("RootFolder"), QString()),
                                        iEnvironment.ApplicationFolder, iEnvironment.DefaultRootFolder);
    // Second copy for the caller: the first held the root folder as given on the command line,
    // this one holds the decided folder, even if creating it fails next.
    if (oState)
        *oState = state;

    if (!CreateFolder(state.RootFolder))
        return fatal(TranslateText("Fatal: Unable to create root folder %s").replace(QStringLiteral("%s"), state.RootFolder));
    const QString configFolder = state.RootFolder + QStringLiteral("config");
    if (!CreateFolder(configFolder))
        return fatal(TranslateText("Fatal: Unable to create config folder %s").replace(QStringLiteral("%s"), configFolder));

    // Reports of this run belong with its data, not with whichever user started it.
    MoveBugReportsTo(state.RootFolder + QStringLiteral("bugreports"));

    const QString language = DecideLanguage(state.RootFolder);
    if (!language.isEmpty())
        SetTranslationLanguage(language);
    // A new root folder at its first start: an earlier version's settings may be taken over
    // before anything reads the configuration.
    if (iEnvironment.OfferConfigurationImport)
        iEnvironment.OfferConfigurationImport(state.RootFolder);

    const std::vector<TModuleClass> modules =
        iEnvironment.ModuleClasses ? iEnvironment.ModuleClasses() : std::vector<TModuleClass>();
    const std::optional<TMainWindowChoice> choice = FindMainWindowClass(state.Mode, modules);
    if (!choice) {
        if (state.Mode.isEmpty())
            return fatal(TranslateText("No run mode is available: no module offers a main window."));
        return fatal(TranslateText("The run mode \"%s\" is not available.").replace(QStringLiteral("%s"), state.Mode));
    }
    // The message names the ID of the chosen window, because Mode may be empty when no mode was
    // asked for.
    if (!iEnvironment.RunMainWindow)
        return fatal(TranslateText("The main window of run mode \"%s\" cannot be created.")
                         .replace(QStringLiteral("%s"), choice->ID));
    return iEnvironment.RunMainWindow(*choice, state);
}

// ParseCommandLine has no branch for "--help" and "--version" and would put them among the files,
// so they need answering before RunApplication. The root folder shown here has to be kept in step
// with DefaultRootFolder by hand.
QString UsageText()
{
    return QStringLiteral(
        "Usage: sendalon [options] [files]\n"
        "\n"
        "Radio-station playout and automation.\n"
        "\n"
        "Options:\n"
        "  -rootfolder DIR     the station's root folder (configuration in DIR/config,\n"
        "                      system log in DIR/Log); default ~/.local/share/sendalon/0.x\n"
        "  -mode NAME          the run mode: playout (the studio, the default), designer or\n"
        "                      config (the configuration program)\n"
        "  -instancename NAME  the name of this studio instance\n"
        "  -icontext TEXT      a text on the window's icon\n"
        "  -sleep SECONDS      waits this long before starting\n"
        "  --help              prints this text\n"
        "  --version           prints the version\n"
        "\n"
        "The studio needs a display; on a server run it as \"xvfb-run -a sendalon\".\n"
        "SIGTERM (as a service manager sends it) and Ctrl+C stop the studio in order with status 0.\n"
        "A stop that cannot wait for a playlist (an item still opening on a share that stopped\n"
        "answering) ends within seconds with status 3; the next start recovers the playlists.\n"
        "README.md, section \"Configure a station\", says which files and keys set it up;\n"
        "docs/commands.md lists the remote commands.\n");
}
