#pragma once
// What the foundation needs of the running instance: its message dispatcher, its system log,
// its configuration store and its options. The instance itself is built with start-up; these
// are the slices the foundation calls, so the foundation and its tests need no instance.
#include "classes/texts/colour_text.h"  // TColor
#include "classes/enums/enum_types.h"   // TLogCategory, TGlobalOption
#include "classes/system/exception.h"
#include "classes/model/interface.h"
#include "classes/system/station_clock.h"  // FakeNow

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>

class IMessageDispatcher;  // the message bus
class IPersistentObject;   // the document tree
class IConfigValues;       // configuration values
class IConfigValuesList;
class IStrings;
struct TFont;

// An operation a configuration does not offer, or a name it cannot store.
SENDALON_EXCEPTION(EConfigurationError, Exception);

class ISystemLog : public virtual IInterface {
public:
    // Adds one entry. Any thread; never blocks on I/O.
    virtual void Log(TLogCategory iCategory, const QString& iMessage, IPersistentObject* iData = nullptr,
                     bool iLocalOnly = false) = 0;
};

// The configuration store: values addressed by part (one file each), section and key. Every
// operation may be called from any thread. The forms ending in Ex read the sections in the
// given order, a later section holding the key overriding the earlier ones.
//
// Only ReadOnOff must be implemented; the other operations raise EConfigurationError unless a
// configuration offers them, so stand-ins that serve a few entries need not spell out the rest.
// The store itself offers every one of them.
class IConfiguration : public virtual IInterface {
public:
    // Reads an on/off entry of section iSection of configuration part iCategory. Any thread.
    virtual bool ReadOnOff(const QString& iCategory, const QString& iSection, const QString& iKey,
                           bool iDefault) = 0;

    // Whether the part's file exists on disk (a part written only in memory does not).
    virtual bool ConfigExists(const QString& iCategory) { Unsupported("ConfigExists"); }
    virtual bool SectionExists(const QString& iCategory, const QString& iSection) { Unsupported("SectionExists"); }
    // The decoded value; an absent key gives iDefault as a stored value would read back.
    virtual QString ReadString(const QString& iCategory, const QString& iSection, const QString& iKey,
                               const QString& iDefault) { Unsupported("ReadString"); }
    virtual QString ReadStringEx(const QString& iCategory, const QStringList& iSections, const QString& iKey,
                                 const QString& iDefault) { Unsupported("ReadStringEx"); }
    // As ReadString, but an absent key gives iDefault exactly as it was passed.
    virtual QString ReadStringSafe(const QString& iCategory, const QString& iSection, const QString& iKey,
                                   const QString& iDefault) { Unsupported("ReadStringSafe"); }
    virtual void WriteString(const QString& iCategory, const QString& iSection, const QString& iKey,
                             const QString& iValue) { Unsupported("WriteString"); }
    virtual std::int32_t ReadInteger(const QString& iCategory, const QString& iSection, const QString& iKey,
                                     std::int32_t iDefault) { Unsupported("ReadInteger"); }
    virtual std::int32_t ReadIntegerEx(const QString& iCategory, const QStringList& iSections, const QString& iKey,
                                       std::int32_t iDefault) { Unsupported("ReadIntegerEx"); }
    virtual void WriteInteger(const QString& iCategory, const QString& iSection, const QString& iKey,
                              std::int32_t iValue) { Unsupported("WriteInteger"); }
    // A stored "base64:" value decoded; plain text as it stands.
    virtual QString ReadPassword(const QString& iCategory, const QString& iSection, const QString& iKey,
                                 const QString& iDefault) { Unsupported("ReadPassword"); }
    virtual void WritePassword(const QString& iCategory, const QString& iSection, const QString& iKey,
                               const QString& iValue) { Unsupported("WritePassword"); }
    virtual double ReadFloat(const QString& iCategory, const QString& iSection, const QString& iKey,
                             double iDefault) { Unsupported("ReadFloat"); }
    virtual double ReadFloatEx(const QString& iCategory, const QStringList& iSections, const QString& iKey,
                               double iDefault) { Unsupported("ReadFloatEx"); }
    virtual void WriteFloat(const QString& iCategory, const QString& iSection, const QString& iKey,
                            double iValue) { Unsupported("WriteFloat"); }
    virtual bool ReadOnOffEx(const QString& iCategory, const QStringList& iSections, const QString& iKey,
                             bool iDefault) { Unsupported("ReadOnOffEx"); }
    // "on" or "off"; other keys of the section stay untouched.
    virtual void WriteOnOff(const QString& iCategory, const QString& iSection, const QString& iKey,
                            bool iValue) { Unsupported("WriteOnOff"); }
    virtual TColor ReadColor(const QString& iCategory, const QString& iSection, const QString& iKey,
                             TColor iDefault) { Unsupported("ReadColor"); }
    virtual TColor ReadColorEx(const QString& iCategory, const QStringList& iSections, const QString& iKey,
                               TColor iDefault) { Unsupported("ReadColorEx"); }
    virtual void WriteColor(const QString& iCategory, const QString& iSection, const QString& iKey,
                            TColor iValue) { Unsupported("WriteColor"); }
    // Fills ioFont from the keys iFontID + "FontName", "FontSize", "FontStyle", "FontColor"; an
    // absent key keeps that attribute.
    virtual void ReadFont(const QString& iCategory, const QString& iSection, const QString& iFontID,
                          TFont& ioFont) { Unsupported("ReadFont"); }
    virtual void ReadFontEx(const QString& iCategory, const QStringList& iSections, const QString& iFontID,
                            TFont& ioFont) { Unsupported("ReadFontEx"); }
    virtual void WriteFont(const QString& iCategory, const QString& iSection, const QString& iFontID,
                           const TFont& iFont, bool iIncludeColor) { Unsupported("WriteFont"); }
    // A new, independent copy of the section's key=value lines, values decoded; empty when the
    // part or the section is missing.
    virtual Ref<IConfigValues> ReadSectionValues(const QString& iCategory, const QString& iSection)
    {
        Unsupported("ReadSectionValues");
    }
    virtual Ref<IConfigValues> ReadSectionValuesEx(const QString& iCategory, const QStringList& iSections)
    {
        Unsupported("ReadSectionValuesEx");
    }
    // Replaces the section by the key=value lines of iValues.
    virtual void WriteSectionValues(const QString& iCategory, const QString& iSection, IStrings* iValues)
    {
        Unsupported("WriteSectionValues");
    }
    // Writes every key=value line of iValues into the section.
    virtual void AppendSectionValues(const QString& iCategory, const QString& iSection, IStrings* iValues)
    {
        Unsupported("AppendSectionValues");
    }
    // The values of "Item0", "Item1", ... up to the first missing number.
    virtual Ref<IStrings> ReadSectionItems(const QString& iCategory, const QString& iSection)
    {
        Unsupported("ReadSectionItems");
    }
    virtual void WriteSectionItems(const QString& iCategory, const QString& iSection, IStrings* iItems)
    {
        Unsupported("WriteSectionItems");
    }
    // The section names in file order.
    virtual Ref<IStrings> GetSections(const QString& iCategory) { Unsupported("GetSections"); }
    virtual void EraseSection(const QString& iCategory, const QString& iSection) { Unsupported("EraseSection"); }
    // Forgets the part and deletes its file.
    virtual void EraseCategory(const QString& iCategory) { Unsupported("EraseCategory"); }
    // One entry per section iPrefix + "0", iPrefix + "1", ... up to the first missing number.
    virtual Ref<IConfigValuesList> ReadMultiSectionValues(const QString& iCategory, const QString& iPrefix)
    {
        Unsupported("ReadMultiSectionValues");
    }
    // Replaces every section iPrefix + number by the entries of iValues, numbered from 0.
    virtual void WriteMultiSectionValues(const QString& iCategory, const QString& iPrefix,
                                         IConfigValuesList* iValues) { Unsupported("WriteMultiSectionValues"); }
    virtual void DeleteKey(const QString& iCategory, const QString& iSection, const QString& iKey)
    {
        Unsupported("DeleteKey");
    }
    // Writes every changed part to disk.
    virtual void Flush() { Unsupported("Flush"); }
    // Writes the part when changed and forgets it; the next access reads the file again.
    virtual void ReleaseFile(const QString& iCategory) { Unsupported("ReleaseFile"); }
    virtual void ReleaseAllFiles() { Unsupported("ReleaseAllFiles"); }

protected:
    [[noreturn]] static void Unsupported(const char* iOperation)
    {
        throw EConfigurationError(QStringLiteral("This configuration does not offer %1").arg(QLatin1String(iOperation)));
    }
};

// The instance's default fade-out length, for items whose own is 0. The instance offers it beside
// IInstanceData; without it the configuration's default of 2 seconds applies.
class IInstanceFadeSettings : public virtual IInterface {
public:
    virtual double GetDefaultFadeDuration() = 0;
};
inline constexpr double kDefaultFadeDuration = 2.0;

class IInstanceData : public virtual IInterface {
public:
    // The instance's own dispatcher; never null while model objects exist. Any thread.
    virtual IMessageDispatcher* GetMessageDispatcher() = 0;
    virtual ISystemLog* GetSystemLog() = 0;
    virtual IConfiguration* GetConfig() = 0;
    virtual bool HasOption(TGlobalOption iOption) = 0;
    // The station's clock: the local date-time plus the instance's time correction. Every part
    // that needs the time on air reads it here.
    virtual TDateTime FakeNow() { return StationNow(); }
};
