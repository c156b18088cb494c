/*
 * Gives the tests small classes whose persistence runs through a table of fields. DeclareClass
 * attaches that table to the class and DeclareFields fills it with member pointers, keys and
 * defaults. New hands the test's instance to Create, which returns an object already holding those
 * defaults; loading, saving, assigning and access by name then follow the table, while plain
 * member writes, as in Fill, go past it. A TChangeLog attached to such an object collects the
 * change masks it raises from then on.
 */
#pragma once
// Serialisable classes of the tests: one field of every persistence kind, a nested object, and a
// small hierarchy for assignment across classes.
#include "classes/texts/colour_text.h"
#include "classes/texts/time_text.h"
#include "classes/enums/enum_types.h"
#include "classes/threads/message_bus.h"
#include "classes/persist/serializable.h"
#include "classes/xml/strings.h"

#include "test_instance.h"

#include <atomic>
#include <cstdint>
#include <vector>

using SendalonTypes::TPlayerState;
using SendalonTypes::TPlayerStates;
using SendalonTypes::TPlaylistItemState;
using SendalonTypes::TPlaylistItemStates;

// Nested in TEveryKind; one attribute field and one element field.
class TSettingsPart : public TSerializableObject {
    SENDALON_CLASS(TSettingsPart, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("SettingsPart").Add(PersistentFields<TSettingsPart>()); }
    static void DeclareFields(TFieldDecl<TSettingsPart>& f)
    {
        f.String(&TSettingsPart::fMode, "Mode", "");
        // An attribute field and an element field take different paths in XML: with fLevel alone
        // set, the part becomes an element with an attribute and no children.
        f.Integer(&TSettingsPart::fLevel, "Level", 0).XMLAttribute();
    }
    explicit TSettingsPart(IInstanceData* iInstance) : TSerializableObject(iInstance) {}

    QString fMode;
    std::int32_t fLevel = 0;

protected:
    // Being protected, the destructor rules out objects on the stack and a plain delete from
    // outside; the tests hold these objects through Ref.
    ~TSettingsPart() override = default;
};

// A nested part that counts as empty while it holds nothing, so a field that omits empty
// objects leaves it out.
class TOptionalPart : public TSettingsPart {
    SENDALON_CLASS(TOptionalPart, TSettingsPart)
public:
    // Adds no field table, because the class has no fields of its own; Mode and Level come from
    // the parent's declaration. Naming the parent's table here again would be refused, as
    // TBorrowedFields shows in the field tests.
    static void DeclareClass(TClassDecl& c) { c.ID("OptionalPart"); }
    using TSettingsPart::TSettingsPart;
    // Both fields count: a part with an empty fMode but fLevel 3 is not empty and is written.
    bool IsEmpty() override { return fMode.isEmpty() && fLevel == 0; }
};

// One field of every kind, with defaults away from the zero values where that shows more.
class TEveryKind : public TSerializableObject {
    SENDALON_CLASS(TEveryKind, TSerializableObject)
public:
    // The two constants belong to different mechanisms. ctPort is a bit in the change mask sent to
    // listeners, FILTER_SECRET a bit in the filter given to Save, SaveAsXML, Equals and GetHash.
    static constexpr std::uint32_t ctPort = 0x10;
    static constexpr std::uint32_t FILTER_SECRET = 0x1;

    static void DeclareClass(TClassDecl& c)
    {
        c.ID("EveryKind").Add<PersistentXMLNodeNameAttribute>(QStringLiteral("EveryKind")).Add(PersistentFields<TEveryKind>());
    }
    // The order of these calls is the order of the members in the saved text. Moving a line
    // changes the JSON, and with it the hash that the form tests compare with a fixed value.
    static void DeclareFields(TFieldDecl<TEveryKind>& f)
    {
        f.String(&TEveryKind::fName, "Name", "Unnamed").XMLAttribute();
        f.Integer(&TEveryKind::fCount, "Count", 5).XMLAttribute();
        f.String(&TEveryKind::fTitle, "Title", "");
        f.Password(&TEveryKind::fPassword, "Password", "").Filter(FILTER_SECRET);
        // A field declared without Change raises all 32 bits when set by name; this one raises
        // 0x10 alone.
        f.Integer(&TEveryKind::fPort, "TCPPort", 2008).Change(ctPort);
        f.Boolean(&TEveryKind::fEnabled, "Enabled", true);
        f.OnOff(&TEveryKind::fLoop, "Loop", false);
        f.Float(&TEveryKind::fGain, "Gain", 1.0);
        f.DateTime(&TEveryKind::fCreated, "Created", 0);
        f.Time(&TEveryKind::fStartTime, "StartTime", 0);
        f.TimeValue(&TEveryKind::fDuration, "Duration", 0);
        // The default is not zero, so a test can tell a fallback to the default (2.5) from a value
        // that was merely zeroed.
        f.TimeValue(&TEveryKind::fFadeOut, "FadeOut", 2.5);
        f.Color(&TEveryKind::fColor, "Color", clNone);
        // The default is given as a key, not as an ordinal, and is looked up among the names of
        // the enumeration.
        f.Enum(&TEveryKind::fState, "State", "Loaded");
        f.EnumSet(&TEveryKind::fStates, "States", "Option", "");
        f.EnumSetList(&TEveryKind::fFlags, "Flags", "");
        f.Bytes(&TEveryKind::fData, "Data");
        f.Strings(&TEveryKind::fTags, "Tags", "Tag");
        f.StringsMap(&TEveryKind::fAttributes, "Attributes", "Attribute", "Name", "Value", true);
        f.Serializable(&TEveryKind::fPart, "Part");
        // An empty fExtra leaves no trace in either form, whereas Part and Options still appear in
        // JSON with their class name.
        f.BaseConfigObject(&TEveryKind::fExtra, "Extra", true);
        f.ConfigObject(&TEveryKind::fOptions, "Options");
    }

    // The lists and parts must exist from the start, since loading and assigning fill the objects
    // found here and do not replace them. The other members are still zero at this point: fCount
    // is 0 in the constructor and becomes 5 before Create returns.
    explicit TEveryKind(IInstanceData* iInstance)
        : TSerializableObject(iInstance),
          fTags(new TStringsAdapter()),
          fAttributes(new TStringsAdapter()),
          fPart(Create<TSettingsPart>(iInstance)),
          fExtra(Create<TOptionalPart>(iInstance)),
          fOptions(Create<TSettingsPart>(iInstance))
    {
    }

    // Fills every field with a value away from its default.
    void Fill()
    {
        TUpdateScope update(*this);
        fName = QStringLiteral("Studio A");
        fCount = 7;
        // The text holds a non-ASCII letter and characters that XML must escape, so encoding and
        // escaping are both put to the test.
        fTitle = QStringLiteral("Café & <News>");
        fPassword = QStringLiteral("s3cret");
        fPort = 34848;
        fEnabled = false;
        fLoop = true;
        fGain = 0.5;
        fCreated = EncodeDateTime(2024, 3, 1, 12, 30, 0);
        // A time of day is a fraction of a day and may be negative: -0.25 is six hours before
        // zero, in text -06:00:00.
        fStartTime = -0.25;
        // Has more digits than are stored; a save and a load bring back 12.346.
        fDuration = 12.3456;
        fFadeOut = 0;
        fColor = RGBToColor(0x12, 0x34, 0x56);
        fState = SendalonTypes::psPlaying;
        fStates = TPlayerStates{SendalonTypes::psLoaded, SendalonTypes::psPaused};
        fFlags = TPlaylistItemStates{SendalonTypes::pisPlayed, SendalonTypes::pisSkipped};
        // The length is needed because the first byte is zero: read as a C string, the data would
        // be empty.
        fData = QByteArray("\x00\x01\xff", 3);
        fTags->Clear();
        fTags->Add(QStringLiteral("rock"));
        fTags->Add(QStringLiteral("pop"));
        fAttributes->Clear();
        fAttributes->SetValue(QStringLiteral("Genre"), QStringLiteral("Jazz"));
        fAttributes->SetValue(QStringLiteral("Album"), QStringLiteral("Blue"));
        fPart->fMode = QStringLiteral("Fast");
        fPart->fLevel = 3;
        fExtra->fMode = QStringLiteral("Extra");
        // Sets the attribute field alone, so Options becomes an element without content in XML.
        fOptions->fLevel = 1;
    }

    int AfterLoadCount() const { return fAfterLoads.load(); }

    QString fName;
    std::int32_t fCount = 0;
    QString fTitle;
    QString fPassword;
    std::int32_t fPort = 0;
    bool fEnabled = false;
    bool fLoop = false;
    double fGain = 0;
    TDateTime fCreated = 0;
    TDateTime fStartTime = 0;
    double fDuration = 0;
    double fFadeOut = 0;
    TColor fColor = 0;
    TPlayerState fState = SendalonTypes::psEmpty;
    TPlayerStates fStates;
    TPlaylistItemStates fFlags;
    QByteArray fData;
    // A raw pointer taken from one of these Refs stays valid across Load, Assign and SetValue,
    // because those keep the object; the tests compare such pointers to prove it.
    Ref<IStrings> fTags;
    Ref<IStrings> fAttributes;
    Ref<TSettingsPart> fPart;
    Ref<TOptionalPart> fExtra;
    Ref<TSettingsPart> fOptions;

protected:
    ~TEveryKind() override = default;
    // Counts the calls so that tests can tell Load and Assign, which make one, from AssignCopy and
    // Clone, which make none.
    void AfterLoad() override { ++fAfterLoads; }

private:
    std::atomic<int> fAfterLoads{0};
};

// A hierarchy for assignment: TShape declares "X"; TCircle adds "Radius", TSquare adds "Side".
class TShape : public TSerializableObject {
    SENDALON_CLASS(TShape, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Shape").Add(PersistentFields<TShape>()); }
    static void DeclareFields(TFieldDecl<TShape>& f) { f.Integer(&TShape::fX, "X", 0); }
    explicit TShape(IInstanceData* iInstance) : TSerializableObject(iInstance) {}
    std::int32_t fX = 0;
};

class TCircle : public TShape {
    SENDALON_CLASS(TCircle, TShape)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Circle").Add(PersistentFields<TCircle>()); }
    static void DeclareFields(TFieldDecl<TCircle>& f) { f.Float(&TCircle::fRadius, "Radius", 1); }
    explicit TCircle(IInstanceData* iInstance) : TShape(iInstance) {}
    double fRadius = 0;
};

class TSquare : public TShape {
    SENDALON_CLASS(TSquare, TShape)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // Switches off the class name in the saved forms, so a TSquare at its defaults saves as {}
        // where the other classes still write a "Class" member.
        c.ID("Square").Add<PersistencyUseClassNameAttribute>(false).Add(PersistentFields<TSquare>());
    }
    static void DeclareFields(TFieldDecl<TSquare>& f) { f.Float(&TSquare::fSide, "Side", 1); }
    explicit TSquare(IInstanceData* iInstance) : TShape(iInstance) {}
    double fSide = 0;
};

// Records the change bits of every notification, on the changing thread.
class TChangeLog {
public:
    explicit TChangeLog(TUpdateObject& iObject)
    {
        // The handler keeps a pointer to this log. The log must therefore stay where it is,
        // neither copied nor moved, and must not be gone while the object can still raise changes.
        iObject.SetOnSyncChange([this](TUpdateObject*, TObjectID, TMessageType, std::uint32_t iChanges) {
            fChanges.push_back(iChanges);
        });
    }
    const std::vector<std::uint32_t>& Changes() const { return fChanges; }

private:
    std::vector<std::uint32_t> fChanges;
};

// A dispatcher and an instance for the objects of one test.
class TSerializableTestBase {
protected:
    // By the time this body runs both members below are constructed, so the instance gets a
    // dispatcher that exists.
    TSerializableTestBase() { fInstance->SetMessageDispatcher(&fDispatcher); }

    template <class T>
    Ref<T> New()
    {
        return Create<T>(fInstance.get());
    }

    // Declared before the instance so that it is destroyed after it: the instance holds a pointer
    // to this dispatcher.
    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance{new TTestInstance()};
};
