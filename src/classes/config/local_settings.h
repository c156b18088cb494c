#pragma once
// Per-installation settings from "LocalSettings.ini": the root folder, run mode, locale and the
// aliases and redirections of configuration parts, so one installation can differ from the
// next without touching the configuration itself.
//
// The file is looked up beside the executable, then in /etc/sendalon/, then in the user's
// configuration folder ($XDG_CONFIG_HOME/sendalon/, by default ~/.config/sendalon/); the first
// one found is read, and only read. Its sections are merged in this order, each overriding the
// ones before it (names compare without regard to case; an empty value removes a setting):
//   "Default", "All", "<major>", "<major>.<minor>", "Sendalon", "Sendalon <major>",
//   "Sendalon <major>.<minor>", the computer's name, and the development branch named by
//   ".git/HEAD" beside the executable ("ref: refs/heads/<branch>").
// Values, and the caller's defaults, have "$RELEASE" ("<major>.<minor>"), "$MAJORRELEASE" and
// "$HOSTNAME" replaced when they are read.
//
// The settings are loaded once at start-up, before other threads run (LoadLocalSettings, or
// the first read); afterwards they are only read, from any thread.
#include "classes/system/exception.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

// A "LocalSettings.ini" that exists but cannot be read.
SENDALON_EXCEPTION(ELocalSettingsError, Exception);

// Where the settings come from and what the section names and variables are made of.
struct TLocalSettingsEnvironment {
    // Searched in order, each with a trailing "/"; the first that holds "LocalSettings.ini" is
    // read.
    QStringList Folders;
    // The folder whose ".git/HEAD" names the development branch; empty for none.
    QString BranchFolder;
    QString HostName;
    int Major = 0;
    int Minor = 0;

    // The executable's folder, /etc/sendalon/ and the user's configuration folder; the cached
    // computer name and the program version.
    static TLocalSettingsEnvironment Default();
};

// One loaded set of local settings. Read-only once constructed; any thread.
class TLocalSettings {
public:
    // Reads the first "LocalSettings.ini" of the environment's folders; no file gives empty
    // settings. ELocalSettingsError when the file exists but cannot be read.
    explicit TLocalSettings(const TLocalSettingsEnvironment& iEnvironment);
    ~TLocalSettings();
    TLocalSettings(const TLocalSettings&) = delete;
    TLocalSettings& operator=(const TLocalSettings&) = delete;

    // The file that was read; empty when none was found.
    QString FileName() const;
    // The development branch whose section was applied; empty when none.
    QString BranchName() const;

    // The value of Name, or Default when no setting has that name; variables replaced in either.
    QString GetLocalSetting(const QString& iName, const QString& iDefault) const;
    // GetLocalSetting with a trailing "/" added to a non-empty result that lacks one.
    QString GetLocalSettingFolder(const QString& iName, const QString& iDefault) const;
    // "ConfigAlias_<part>", defaulting to the part itself.
    QString GetConfigAlias(const QString& iPart) const;
    // "ConfigRedirect_<part>": a complete file name, or empty.
    QString GetConfigRedirect(const QString& iPart) const;
    // The merged settings as name=value lines, variables not replaced.
    QStringList Lines() const;

private:
    struct TData;
    std::unique_ptr<TData> fData;
};

// The process-wide settings. LoadLocalSettings reads them from the default environment (or the
// given one, which tests and tools use) and replaces what was loaded before; it throws
// ELocalSettingsError for a file that cannot be read. The functions below load the default
// environment on first use when nothing was loaded; a file that cannot be read then gives empty
// settings and a line on the debug output.
void LoadLocalSettings();
void LoadLocalSettings(const TLocalSettingsEnvironment& iEnvironment);
std::shared_ptr<const TLocalSettings> GetLocalSettings();

QString GetLocalSetting(const QString& iName, const QString& iDefault);
QString GetLocalSettingFolder(const QString& iName, const QString& iDefault);
QString GetConfigAlias(const QString& iPart);
QString GetConfigRedirect(const QString& iPart);
