#pragma once
// The configuration store: one INI file per configuration part in the configuration folder.
//
// Part P is the file named by the local setting "ConfigRedirect_P" when that is set (a
// relative name counts from the configuration folder), else folder + "ConfigAlias_P" (default
// P) + ".ini". Names are looked up on disk without regard to case and backslashes count as
// folder separators, so "config\GUI.ini" finds config/gui.ini. Parts that end up in one file
// share one image in memory.
//
// A part is loaded on first use and kept; changes go to memory and reach the disk, as a whole
// file written through a temporary file, on Flush, ReleaseFile, ReleaseAllFiles, EraseCategory
// and destruction. A write that fails is logged (the instance's system log with lcError, and
// the debug output), the part stays changed and in memory, and the next flush tries again.
//
// A write whose section or key would not read back as written (IniSectionProblem,
// IniKeyProblem), or whose value no stored form keeps (IniValueProblem), raises
// EConfigurationError naming it and changes nothing; for a list of values, nothing of the list.
//
// Any thread: one re-entrant lock guards the whole store; lists handed out are copies.
#include "classes/model/instance_data.h"

#include <cstdint>
#include <memory>

class TLocalSettings;

class TIniFileConfiguration : public TInterfacedObject, public IConfiguration {
public:
    // iDirectory gets a trailing "/" when it has none. iInstance (optional, not owned, must
    // outlive the store) receives failed writes in its system log. iLocalSettings supplies the
    // redirects and aliases; null uses the process-wide local settings.
    explicit TIniFileConfiguration(const QString& iDirectory, IInstanceData* iInstance = nullptr,
                                   std::shared_ptr<const TLocalSettings> iLocalSettings = nullptr);

    // The file part iCategory lives in, as it is found on disk (or would be created).
    QString FileNameOf(const QString& iCategory);
    QString Directory() const;

    bool ConfigExists(const QString& iCategory) override;
    bool SectionExists(const QString& iCategory, const QString& iSection) override;
    QString ReadString(const QString& iCategory, const QString& iSection, const QString& iKey,
                       const QString& iDefault) override;
    QString ReadStringEx(const QString& iCategory, const QStringList& iSections, const QString& iKey,
                         const QString& iDefault) override;
    QString ReadStringSafe(const QString& iCategory, const QString& iSection, const QString& iKey,
                           const QString& iDefault) override;
    void WriteString(const QString& iCategory, const QString& iSection, const QString& iKey,
                     const QString& iValue) override;
    std::int32_t ReadInteger(const QString& iCategory, const QString& iSection, const QString& iKey,
                             std::int32_t iDefault) override;
    std::int32_t ReadIntegerEx(const QString& iCategory, const QStringList& iSections, const QString& iKey,
                               std::int32_t iDefault) override;
    void WriteInteger(const QString& iCategory, const QString& iSection, const QString& iKey,
                      std::int32_t iValue) override;
    QString ReadPassword(const QString& iCategory, const QString& iSection, const QString& iKey,
                         const QString& iDefault) override;
    void WritePassword(const QString& iCategory, const QString& iSection, const QString& iKey,
                       const QString& iValue) override;
    double ReadFloat(const QString& iCategory, const QString& iSection, const QString& iKey,
                     double iDefault) override;
    double ReadFloatEx(const QString& iCategory, const QStringList& iSections, const QString& iKey,
                       double iDefault) override;
    void WriteFloat(const QString& iCategory, const QString& iSection, const QString& iKey, double iValue) override;
    bool ReadOnOff(const QString& iCategory, const QString& iSection, const QString& iKey, bool iDefault) override;
    bool ReadOnOffEx(const QString& iCategory, const QStringList& iSections, const QString& iKey,
                     bool iDefault) override;
    void WriteOnOff(const QString& iCategory, const QString& iSection, const QString& iKey, bool iValue) override;
    TColor ReadColor(const QString& iCategory, const QString& iSection, const QString& iKey,
                     TColor iDefault) override;
    TColor ReadColorEx(const QString& iCategory, const QStringList& iSections, const QString& iKey,
                       TColor iDefault) override;
    void WriteColor(const QString& iCategory, const QString& iSection, const QString& iKey, TColor iValue) override;
    void ReadFont(const QString& iCategory, const QString& iSection, const QString& iFontID, TFont& ioFont) override;
    void ReadFontEx(const QString& iCategory, const QStringList& iSections, const QString& iFontID,
                    TFont& ioFont) override;
    void WriteFont(const QString& iCategory, const QString& iSection, const QString& iFontID, const TFont& iFont,
                   bool iIncludeColor) override;
    Ref<IConfigValues> ReadSectionValues(const QString& iCategory, const QString& iSection) override;
    Ref<IConfigValues> ReadSectionValuesEx(const QString& iCategory, const QStringList& iSections) override;
    void WriteSectionValues(const QString& iCategory, const QString& iSection, IStrings* iValues) override;
    void AppendSectionValues(const QString& iCategory, const QString& iSection, IStrings* iValues) override;
    Ref<IStrings> ReadSectionItems(const QString& iCategory, const QString& iSection) override;
    void WriteSectionItems(const QString& iCategory, const QString& iSection, IStrings* iItems) override;
    Ref<IStrings> GetSections(const QString& iCategory) override;
    void EraseSection(const QString& iCategory, const QString& iSection) override;
    void EraseCategory(const QString& iCategory) override;
    Ref<IConfigValuesList> ReadMultiSectionValues(const QString& iCategory, const QString& iPrefix) override;
    void WriteMultiSectionValues(const QString& iCategory, const QString& iPrefix,
                                 IConfigValuesList* iValues) override;
    void DeleteKey(const QString& iCategory, const QString& iSection, const QString& iKey) override;
    void Flush() override;
    // How often Flush has been called on this store, whether or not it had anything to write;
    // lets a caller see whether a step flushed, and how often.
    std::uint64_t FlushCount() const;
    void ReleaseFile(const QString& iCategory) override;
    void ReleaseAllFiles() override;

protected:
    // Writes every changed part.
    ~TIniFileConfiguration() override;

private:
    struct TData;
    std::unique_ptr<TData> fData;
};
