// The declared enumeration types: every key reads back as its value, the catalogue holds what
// the system declares, and the values sit at the ordinals that stored settings rely on.
#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_traits.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds the unit-qualified name used in failure messages, for example
// DHDTypes.TCommunicationMode. The unit is needed because two units can declare a type of the same
// name. Both parts are converted with an explicit length, as a string view does not promise a
// terminating zero.
QString TypeLabel(const TEnumTypeInfo& iType)
{
    return QString::fromUtf8(iType.Unit.data(), qsizetype(iType.Unit.size())) + u'.'
        + QString::fromUtf8(iType.Name.data(), qsizetype(iType.Name.size()));
}

// Tells whether a prefix was declared, not whether it has any text. A type with a declared but
// empty prefix, such as DBImporterMain::TImportState, counts as having one, so testing the prefix
// text for emptiness would put it in the wrong group.
bool HasPrefixAttribute(const TEnumTypeInfo& iType)
{
    for (const TEnumAttribute& a : iType.Attributes)
        if (a.Kind == TEnumAttributeKind::Prefix)
            return true;
    return false;
}

}  // namespace

TEST(EnumCatalogue, EveryKeyOfEveryTypeReadsBackAsItsValue)
{
    // Walks the whole catalogue, so a newly declared type is checked here without being added to a
    // list.
    for (const TEnumTypeInfo* type : AllEnumTypes()) {
        SCOPED_TRACE(TypeLabel(*type).toStdString());
        const QString prefix = RttiEnumGetPrefix(type);
        // Without this a type with no values would pass unnoticed, as the loop below would never
        // run.
        ASSERT_GT(type->Count(), 0);
        for (int ordinal = 0; ordinal < type->Count(); ++ordinal) {
            const QString key = RttiEnumToKey(type, ordinal);
            const QString name = QString::fromUtf8(type->ValueNames[std::size_t(ordinal)].data(),
                                                   qsizetype(type->ValueNames[std::size_t(ordinal)].size()));
            // Making a key cuts off as many characters as the prefix has, without comparing them.
            // Putting the prefix back shows that the value name really began with it: with prefix
            // "xx", a value "yyDelta" gives the key "Delta", and "xxDelta" would not match.
            EXPECT_EQ(prefix + key, name);
            for (bool caseSensitive : {true, false}) {
                // Starts at -1, which is no ordinal, and afresh for each look-up, so a result left
                // by an earlier pass cannot satisfy the comparison.
                int back = -1;
                EXPECT_TRUE(RttiEnumTryFromKey(type, key, caseSensitive, back)) << key.toStdString();
                EXPECT_EQ(back, ordinal) << key.toStdString();
            }
            // Keys of one type differ in more than letter case, or the lower-case key would find
            // an earlier value.
            int lowerBack = -1;
            // The look-up ignores case for A to Z only, while toLower also changes other letters.
            // A key holding a capital such as Ä would therefore fail here even if it were unique.
            EXPECT_TRUE(RttiEnumTryFromKey(type, key.toLower(), false, lowerBack));
            EXPECT_EQ(lowerBack, ordinal) << key.toStdString();
        }
    }
}

TEST(EnumCatalogue, HoldsTheTypesValuesAndCaptionsOfTheSystem)
{
    // The last three totals cover only types with a prefix attribute; the others are counted and
    // then skipped.
    int withPrefix = 0, withoutPrefix = 0, withCaptions = 0, captions = 0, values = 0;
    for (const TEnumTypeInfo* type : AllEnumTypes()) {
        if (!HasPrefixAttribute(*type)) {
            ++withoutPrefix;
            continue;
        }
        ++withPrefix;
        values += type->Count();
        // Captions are counted per type first, so that the type's own limit can be checked before
        // they join the total.
        int own = 0;
        for (const TEnumAttribute& a : type->Attributes)
            own += a.Kind == TEnumAttributeKind::Caption;
        // Captions belong to values by position, so one more than there are values would have no
        // value to describe. Fewer are allowed: the remaining values show their key instead.
        EXPECT_LE(own, type->Count()) << TypeLabel(*type).toStdString();
        captions += own;
        withCaptions += own > 0;
    }
    // With the five types once declared beside their users (authentication types, item
    // capabilities, position status flags, start-time and calculated-duration kinds) and the
    // three text-file encodings, and the five of the audio model (source options and
    // capabilities, sample formats, playback-device and DSP plug-in capabilities), and the cue
    // editor's toolbar, and the three of hour template items (their capabilities, the kinds of
    // calculated duration, the status flags of the timing calculation).
    EXPECT_EQ(withPrefix, 233);
    // Counts the types with at least one caption, while the next total counts the captions
    // themselves. Moving a caption from one type to another could change the first and leave the
    // second as it is.
    EXPECT_EQ(withCaptions, 170);
    EXPECT_EQ(captions, 1052);
    // Adding one value to a prefixed type changes this total and leaves the number of types alone,
    // so this expectation has to be updated together with the declaration.
    EXPECT_EQ(values, 1537);
    EXPECT_EQ(withoutPrefix, 2);  // TPeakmeterColor, TPeakmeterDimension
}

TEST(EnumCatalogue, TypesOfTheSameNameInDifferentUnitsStayApart)
{
    const TEnumTypeInfo* dhd = FindEnumType("DHDTypes", "TCommunicationMode");
    const TEnumTypeInfo* mambaNet = FindEnumType("MambaNetTypes", "TCommunicationMode");
    // The pointers are checked with ASSERT so that the test ends here instead of handing null to
    // the key functions below.
    ASSERT_NE(dhd, nullptr);
    ASSERT_NE(mambaNet, nullptr);
    EXPECT_EQ(RttiEnumKeys(dhd), (QStringList{u"Serial"_s, u"TCP"_s}));
    EXPECT_EQ(RttiEnumKeys(mambaNet), (QStringList{u"TCP"_s, u"UDP"_s, u"Ethernet"_s}));
    // Compares addresses, not contents: the look-up by name must return the very object that the
    // template gives for the C++ type.
    EXPECT_EQ(dhd, &EnumTypeInfo<DHDTypes::TCommunicationMode>());
    // The name exists in other units, but a unit without such a type must give null and not one of
    // its namesakes.
    EXPECT_EQ(FindEnumType("SendalonTypes", "TCommunicationMode"), nullptr);

    // The same type name again, this time reached through the C++ types of two namespaces; each
    // must answer from its own list of values.
    EXPECT_EQ(TEnum<PlaylistAction::TPlaylistActionOption>::ToKey(PlaylistAction::paoCurrentHourOnly),
              u"CurrentHourOnly"_s);
    EXPECT_EQ(TEnum<DatabaseAction::TPlaylistActionOption>::ToKey(DatabaseAction::paoSystemLogWarnings),
              u"SystemLogWarnings"_s);
    // The same key names a different ordinal in each of the remotes' player options.
    EXPECT_EQ(TEnum<AirliteTypes::TAirlitePlayerOption>::FromKey(u"UsePause"_s, AirliteTypes::apoPFL, true),
              AirliteTypes::apoUsePause);
}

TEST(EnumCatalogue, ConstantTraitsDescribeTheSameTypeAsTheRunTimeInformation)
{
    // These checks run while compiling, so a changed declaration stops the build instead of
    // failing a test. They also require the traits to stay usable in constant expressions.
    static_assert(TEnumTraits<TLogCategory>::Count == 7);
    static_assert(TEnumTraits<TLogCategory>::Prefix == "lc");
    static_assert(TEnumTraits<TLogCategory>::Captions[0] == "Information");
    // Separates having no prefix attribute from having one with empty text; the next assertion
    // covers the second case.
    static_assert(!TEnumTraits<TPeakmeterColor>::HasPrefix);
    static_assert(TEnumTraits<DBImporterMain::TImportState>::HasPrefix
                  && TEnumTraits<DBImporterMain::TImportState>::Prefix.empty());
    static_assert(EnumValueCount<TPlaylistItemType> == 32);
    // The run-time access must hand out the object held by the traits and not a copy, so that
    // descriptions can be compared by pointer.
    EXPECT_EQ(&EnumTypeInfo<TLogCategory>(), &TEnumTraits<TLogCategory>::Info);
    EXPECT_EQ(TEnum<TLogCategory>::Info().SetName, "TLogCategories");
    // A set has a name of its own, which need not follow from that of its element type: here
    // Positions holds elements of Placement.
    EXPECT_EQ(TEnumSet<TToolWindowPositions>::Info().Name, "TToolWindowPositions");
    EXPECT_EQ(TEnumSet<TToolWindowPositions>::ElementInfo().Name, "TToolWindowPlacement");
}

namespace {

// One expected row: the enumerator supplies the ordinal, while key and caption are written out as
// text so that renaming a value in the declaration shows up as a failure.
struct TKnownValue {
    const TEnumTypeInfo* Type;
    int Ordinal;
    const char* Key;
    // The text finally shown, whether declared or taken from the key. An empty string means that
    // the caption itself is empty, which does not fall back to the key.
    const char* Caption;
};

}  // namespace

TEST(EnumCatalogue, KeysAndCaptionsThatStoredDataAndFormsRelyOn)
{
    const TKnownValue rows[] = {
        {&EnumTypeInfo<TLogCategory>(), lcError, "Error", "Error"},
        {&EnumTypeInfo<TLogCategory>(), lcInfo, "Info", "Information"},
        {&EnumTypeInfo<TPlaylistItemType>(), pitUnknown, "Unknown", "(not set)"},
        {&EnumTypeInfo<TPlaylistItemType>(), pitVoice, "Voice", "Voice Track"},
        {&EnumTypeInfo<TPlaylistItemType>(), pitStationID, "StationID", "Station ID"},
        {&EnumTypeInfo<TPlaylistItemType>(), pitCustom3, "Custom3", "Custom 3"},
        {&EnumTypeInfo<TPlaybackControlOption>(), plcoAllowAutomation, "AllowAutomation", "Allow automation mode"},
        {&EnumTypeInfo<TAudioQuality>(), aqHigh, "High", "High"},
        {&EnumTypeInfo<TOxygenPlayerOption>(), opoPFL, "PFL", "Automatic PFL switch"},
        {&EnumTypeInfo<TOxygenPlayerOption>(), opoUsePause, "UsePause", "Use PAUSE/STOP"},
        {&EnumTypeInfo<TPeakmeterColor>(), pcActive, "pcActive", "pcActive"},
        {&EnumTypeInfo<DBImporterMain::TImportState>(), DBImporterMain::isWaiting, "isWaiting", "Waiting..."},
        {&EnumTypeInfo<TAuronControlButton>(), acb_a_1, "a_1", "a_1"},
        {&EnumTypeInfo<TAuronControlButton>(), acb_b_8, "b_8", "b_8"},
        {&EnumTypeInfo<TCartwallPlayerStateCategory>(), cpscGrid, "Grid", "Grid"},
        {&EnumTypeInfo<TControlBarButton2>(), cbbAssistAuto, "AssistAuto", "ASSIST"},
        {&EnumTypeInfo<TControlBarButton2>(), cbbAssist, "Assist", "ASSIST"},
        {&EnumTypeInfo<TControlBarButton2>(), cbbStop, "Stop", ""},
        {&EnumTypeInfo<TPlayerState>(), psOffAir, "OffAir", "OffAir"},
        {&EnumTypeInfo<TAirliteSwitch>(), alsButton1A, "Button1A", "Button 1A"},
        {&EnumTypeInfo<TAirliteSwitch>(), alsSilenceDetection, "SilenceDetection", "Silence Detection"},
        {&EnumTypeInfo<TMonitoredStreamState>(), mssOnAir, "OnAir", "on air"},
        {&EnumTypeInfo<TAirenceColor>(), acNone, "None", "off"},
        {&EnumTypeInfo<TAudioPurpose>(), apUpdateDynamicContent, "UpdateDynamicContent", "Update Dynamic Content"},
        {&EnumTypeInfo<TPlayerOption>(), poCueMode, "CueMode", "Use \"stutter\" mode while cueing"},
        {&EnumTypeInfo<TDBSchedulerRuntimeOption>(), dbsroSpecialAssignment, "SpecialAssignment",
         "Use \"Special\" template assignment for all days"},
        {&EnumTypeInfo<TSystemColor>(), syscol3DDkShadow, "3DDkShadow", "3DDkShadow"},
        {&EnumTypeInfo<TDBTemplateAssignmentCondition>(), tacWeek3of5, "Week3of5", "Week 3 of 5"},
        // Types that were once declared beside their users.
        {&EnumTypeInfo<TAuthType>(), atBasic, "Basic", "Basic"},
        {&EnumTypeInfo<TPlaylistItemCapability>(), picAutoCue, "AutoCue", "AutoCue"},
        {&EnumTypeInfo<TPlaylistItemStatusFlag>(), pisfRealtime, "Realtime", "Realtime"},
        {&EnumTypeInfo<TPlaylistItemStatusFlag>(), pisfInLinkChain, "InLinkChain", "InLinkChain"},
        {&EnumTypeInfo<TStartTimeType>(), sttSinceLastBreak, "SinceLastBreak", "SinceLastBreak"},
        {&EnumTypeInfo<TCalculatedDurationType>(), cdtUnderrun, "Underrun", "Underrun"},
        {&EnumTypeInfo<TTextEncoding>(), teDefault, "Default", "Default"},
        {&EnumTypeInfo<TTextEncoding>(), teUTF8, "UTF8", "UTF-8"},
        {&EnumTypeInfo<TTextEncoding>(), teEBULatin, "EBULatin", "EBU Latin"},
        {&EnumTypeInfo<TTextEncoding>(), teUTF16BE, "UTF16BE", "UTF-16 big endian"},
    };
    for (const TKnownValue& row : rows) {
        // Puts the key into each failure message, as the rows share the same two expectations.
        SCOPED_TRACE(row.Key);
        EXPECT_EQ(RttiEnumToKey(row.Type, row.Ordinal), QString::fromUtf8(row.Key));
        // The empty last argument passes no custom captions, so the declared caption or the key
        // must come through.
        EXPECT_EQ(RttiEnumToCaption(row.Type, row.Ordinal, {}), QString::fromUtf8(row.Caption));
    }
    EXPECT_EQ(TEnum<TAirliteSwitch>::Info().Count(), 19);
    const QStringList itemTypes = TEnum<TPlaylistItemType>::KeysToStringList();
    // Must stop the test on a wrong size, because the next lines index into the list.
    ASSERT_EQ(itemTypes.size(), 32);
    EXPECT_EQ(itemTypes[0], u"Unknown"_s);
    EXPECT_EQ(itemTypes[1], u"Music"_s);
}

// Default option sets known as integer sets pin the ordinals of the options.
TEST(EnumCatalogue, StatedDefaultSetsNameTheOptionsAtTheirOrdinals)
{
    // Each ordinal is one bit. 6687 is 4096 + 2048 + 512 + 31, so bits 0 to 4, 9, 11 and 12 are
    // set, matching the eight options listed. Inserting an option before any of these would give
    // the stored number another meaning.
    EXPECT_EQ(TEnumSet<TCartwallOptions>::FromIntegerSet(6687),
              (TCartwallOptions{coLogging, coAlwaysShowGrid, coAlwaysShowGridNumbers, coOnAirButton, coPFLButton,
                                coShowIcons, coFlashEOFWarning, coSaveConfirmation}));
    // Checks the opposite direction and the size of the type. 4194279 is 4194303 - 24: all 22 bits
    // set, less bits 3 and 4 (8 + 16) for the two options removed. Adding an option to the type
    // changes this number.
    EXPECT_EQ(TEnumSet<TCartwallOptions>::ToIntegerSet(TCartwallOptions::All()
                                                       - TCartwallOptions{coOnAirButton, coPFLButton}),
              4194279u);
    // 263 is 256 + 7, thus bits 0, 1, 2 and 8.
    EXPECT_EQ(TEnumSet<TMainFormOptions>::FromIntegerSet(263),
              (TMainFormOptions{mfoRememberPosition, mfoStatusBar, mfoCloseConfirmation, mfoReduceRDPFlicker}));
    EXPECT_EQ(
        TEnumSet<TVTOptions>::FromIntegerSet(107),
        (TVTOptions{vtoShowTitle, vtoAdjustPlayerVolume, vtoCartwall, vtoSaveConfirmation, vtoCancelConfirmation}));
    // 6 is 4 + 2: bit 0 is clear, so the option at ordinal 0 must be absent.
    EXPECT_EQ(TEnumSet<TCartwallWindowOptions>::FromIntegerSet(6),
              (TCartwallWindowOptions{cwwoRememberPosition, cwwoAlwaysShowButton}));
    // Hexadecimal shows the groups: 0x190F has bits 0 to 3, 8, 11 and 12, seven options in all.
    EXPECT_EQ(TEnumSet<TPlaybackControlOptions>::FromIntegerSet(0x190F),
              (TPlaybackControlOptions{plcoAllowAutomation, plcoAutomationSinglePlayer, plcoCleanUpHistory,
                                       plcoCleanUpHistoryTop, plcoUseRecycleBin, plcoHandleFixedTime,
                                       plcoFixedTimeWaitHard}));
    // The highest bit here is 17, so the conversion must carry more than 16 bits.
    EXPECT_EQ(TEnumSet<TPlayerControlOptions>::FromIntegerSet(0x258E9),
              (TPlayerControlOptions{poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF, poAutoReleasePause,
                                     poUseInAutomation, poHistoryOnClose, poLogging, poIndependentPFLEndMon}));
    EXPECT_EQ(TEnumSet<TDBOptions>::FromIntegerSet(0x8938),
              (TDBOptions{dboDatabaseButtonInPlayoutWindow, dboTemplatesMenu, dboStationsAlphaSort,
                          dboDisableLoggingOffAir, dboImportVoiceTracks, dboPersistentSQLConnection}));
}

TEST(EnumCatalogue, ButtonSettingsFollowTheirButtonWithoutShiftingTheCaptions)
{
    const TEnumTypeInfo& type = EnumTypeInfo<TMixEditorToolbarButton>();
    QStringList zoomOutFull;
    // Keeps the settings attached to this one button, in declaration order, which the expected
    // list relies on too.
    for (const TEnumAttribute& a : type.Attributes)
        if (a.Kind == TEnumAttributeKind::Other && a.Ordinal == tbZoomOutFull)
            zoomOutFull << QString::fromUtf8(a.Name.data(), qsizetype(a.Name.size())) + u'='
                    + QString::fromUtf8(a.Value.data(), qsizetype(a.Value.size()));
    EXPECT_EQ(zoomOutFull,
              (QStringList{u"ToolbarButtonWidthAttribute=30"_s, u"ToolbarButtonAlignAttribute=Right"_s,
                           u"ToolbarButtonMarginRightAttribute=6"_s}));
    // An empty caption still takes up its position. If it were dropped, or if button settings were
    // counted as captions, the later buttons checked below would show the text of a neighbour.
    EXPECT_EQ(TEnum<TMixEditorToolbarButton>::ToCaption(tbElapsed), u""_s);
    EXPECT_EQ(TEnum<TMixEditorToolbarButton>::ToCaption(tbJumpPrevious), u"Jump to previous mixpoint"_s);
    EXPECT_EQ(TEnum<TMixEditorToolbarButton>::ToCaption(tbCancel), u"Cancel"_s);
    EXPECT_EQ(TEnum<TCartwallToolbarButtons>::ToCaption(ctbNext), u"NEXT"_s);
}
