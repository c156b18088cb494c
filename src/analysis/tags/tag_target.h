#pragma once
// What the tag and side-file readers write into: the item under import, seen through the
// metadata handler that owns it. The handler implements this over its bound item, its wanted
// sets and its options, so the readers never touch an item, a lock or the configuration
// themselves and can be exercised on a plain recording target.
#include "classes/enums/enum_types.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The parts of an item a reader may supply; the handler maps them onto its wanted parts
// (one for one: general, comment, attributes, duration, cue data, loudness, normalisation,
// artwork).
enum class TTagPart { General, Comment, Attributes, Duration, CueData, Loudness, Normalization, Artwork };

class ITagTarget {
public:
    virtual ~ITagTarget() = default;

    // The wanted sets, shared by every reader of one import: a reader removes what it supplied.
    virtual bool Wants(TTagPart iPart) = 0;
    virtual void Supplied(TTagPart iPart) = 0;
    virtual bool WantsCue(TCuePositionType iType) = 0;
    virtual void CueSupplied(TCuePositionType iType) = 0;
    virtual void ClearWantedCues() = 0;

    // The handler's copy of the import options, and the factory's options asked again now.
    virtual TFileImportOptions Options() = 0;
    virtual TFileImportOptions FactoryOptions() = 0;

    virtual void SetTitle(const QString& iValue) = 0;
    virtual void SetArtist(const QString& iValue) = 0;
    virtual void SetComment(const QString& iValue) = 0;
    virtual void SetEndType(const QString& iValue) = 0;
    virtual void SetExternalID(const QString& iValue) = 0;
    virtual void SetItemType(TPlaylistItemType iValue) = 0;
    virtual QString GetTitle() = 0;
    virtual QString GetArtist() = 0;
    // The item's current duration, and the handler's decoded one (0 when it never decoded).
    virtual double GetDuration() = 0;
    virtual double GetHandlerDuration() = 0;
    virtual void SetDuration(double iSeconds) = 0;
    virtual void SetAmplification(double iDecibels) = 0;
    virtual double GetCuePosition(TCuePositionType iType) = 0;
    virtual void SetCuePosition(TCuePositionType iType, double iSeconds) = 0;

    // The handler's shared attribute operations: an empty value sets nothing, values are
    // prepared (trimmed under fioStripWhitespace).
    virtual void SetItemAttribute(const QString& iName, const QString& iValue) = 0;
    // "/"-joined, untrimmed; an empty list sets nothing.
    virtual void SetItemAttributeList(const QString& iName, const QStringList& iValues) = 0;
    // Appends "name=number" when the number is above 0.
    virtual void AddItemAttributeNumber(const QString& iName, int iNumber) = 0;
    // Sets the value exactly as given, also when empty.
    virtual void SetItemAttributeExact(const QString& iName, const QString& iValue) = 0;
    virtual QString PrepareText(const QString& iText) = 0;
    // An attribute name as the interface language spells it.
    virtual QString Translate(const QString& iName) = 0;
    // A field of an outside metadata source ("ILikeMusic"), mapped as that source's
    // configuration says (default target when the source maps automatically).
    virtual void ApplyMappedField(const QString& iSourceKey, const QString& iField, const QString& iValue,
                                  const QString& iDefaultTarget)
        = 0;
    // The configured extra fields of Open Radio exports: attribute name and child path.
    virtual QList<QPair<QString, QString>> OpenRadioImportFields() = 0;

    // Something in the file was damaged or hostile and was skipped; the import goes on.
    virtual void Warning(const QString& iText) = 0;
};
