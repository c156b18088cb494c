/*
 * Decides how two items in sequence overlap and writes the result into the items. The list tries
 * its enabled rules in order and stops at the first that reports success; a rule first compares
 * the types of both items with its own sets and only then runs its specific step. The ramp overlay
 * places the first item over the ramp of the second by setting a start-next cue or a padding on
 * the first and, where ducking is set, volume points on the second. It makes all its checks before
 * changing anything, so a refusal leaves both items as they were for the next rule.
 */
#include "playlist/tools/automix_rules.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/envelope/envelope.h"
#include "classes/model/instance_object.h"
#include "classes/persist/field_table.h"
#include "classes/system/random.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <algorithm>
#include <random>

using namespace SendalonTypes;

// ---------------------------------------------------------------------------------------------
// The list

void TAutoMixRuleList::DeclareClass(TClassDecl& c)
{
    c.ID("AutoMixRuleList")
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("TransitionRules"))
        .Add<SectionPrefixAttribute>(QStringLiteral("Rule"))
        .Add<ListGUIDAttribute>(IID_IAutoMixRuleList)
        .Add<ItemGUIDAttribute>(IID_IAutoMixRule);
}

TAutoMixRuleList::TAutoMixRuleList(IInstanceData* iInstance, bool iOwnsObjects)
    : TConfigObjectList(iInstance, iOwnsObjects)
{
}

TAutoMixRuleList::~TAutoMixRuleList() = default;

Ref<IAutoMixRule> TAutoMixRuleList::GetAutoMixRule(int iIndex) { return QueryRef<IAutoMixRule>(GetItem(iIndex)); }

// List order is priority: once a rule returns true, later rules are not asked. False means that no
// enabled rule applied, which is also the result for an empty list.
bool TAutoMixRuleList::Execute(IPlaylistItem* iItem1, IPlaylistItem* iItem2)
{
    TReadScope read(*this);
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        // An entry that does not provide IAutoMixRule gives a null reference and is skipped by the
        // test below.
        Ref<IAutoMixRule> rule = QueryRef<IAutoMixRule>(InternalGetItem(i));
        if (rule && rule->GetEnabled() && rule->Execute(iItem1, iItem2))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Item-type matching

void TBaseAutoMixRule::DeclareClass(TClassDecl& c)
{
    c.ID("BaseAutoMixRule").Add(PersistentFields<TBaseAutoMixRule>());
}

void TBaseAutoMixRule::DeclareFields(TFieldDecl<TBaseAutoMixRule>& f)
{
    // The default is an empty set, which matches no item rather than every item. A rule loaded
    // without one of the two sets therefore refuses each pair until types are chosen.
    f.EnumSetList(&TBaseAutoMixRule::fItem1Types, "Item1Types", "");
    f.EnumSetList(&TBaseAutoMixRule::fItem2Types, "Item2Types", "");
}

TBaseAutoMixRule::TBaseAutoMixRule(IInstanceData* iInstance) : TConfigObject(iInstance) {}
TBaseAutoMixRule::~TBaseAutoMixRule() = default;

TPlaylistItemTypes TBaseAutoMixRule::GetItem1Types() { return ReadField(fItem1Types); }
void TBaseAutoMixRule::SetItem1Types(const TPlaylistItemTypes& iValue) { WriteFieldDefault(fItem1Types, iValue); }
TPlaylistItemTypes TBaseAutoMixRule::GetItem2Types() { return ReadField(fItem2Types); }
void TBaseAutoMixRule::SetItem2Types(const TPlaylistItemTypes& iValue) { WriteFieldDefault(fItem2Types, iValue); }

bool TBaseAutoMixRule::Execute(IPlaylistItem* iItem1, IPlaylistItem* iItem2)
{
    if (!iItem1 || !iItem2)
        return false;
    // The scope stays open during DoExecute, which is why the derived rule reads fields such as
    // fMargin and fDuckLevel directly instead of through the getters.
    TReadScope read(*this);
    if (!fItem1Types.Contains(iItem1->GetItemType()) || !fItem2Types.Contains(iItem2->GetItemType()))
        return false;
    return DoExecute(iItem1, iItem2);
}

QString TBaseAutoMixRule::DoGetCaption()
{
    // Walks the enum by value, so the captions come out in enum order however the set was filled.
    auto captions = [](const TPlaylistItemTypes& iTypes) {
        QStringList result;
        for (int i = 0; i < TPlaylistItemTypes::Count; ++i)
            if (iTypes.Contains(TPlaylistItemType(i)))
                result << TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(i));
        return result.join(QStringLiteral(", "));
    };
    // Gives "description (first types -> second types)". The arg call with three strings replaces
    // all markers in one pass, so a percent sign and digit inside a caption is not taken for a
    // marker.
    return QStringLiteral("%1 (%2 -> %3)").arg(GetObjectClassDescription(), captions(fItem1Types), captions(fItem2Types));
}

// ---------------------------------------------------------------------------------------------
// Overlay settings

void TBaseOverlayAutoMixRule::DeclareClass(TClassDecl& c)
{
    c.ID("BaseOverlayAutoMixRule").Add(PersistentFields<TBaseOverlayAutoMixRule>());
}

void TBaseOverlayAutoMixRule::DeclareFields(TFieldDecl<TBaseOverlayAutoMixRule>& f)
{
    // Fade duration and both margins are whole thousandths of the unit used for cue positions, and
    // the overlay divides them by 1000: the default fade of 200 becomes 0.2.
    f.Integer(&TBaseOverlayAutoMixRule::fDuckLevel, "DuckLevel", -6);
    f.Integer(&TBaseOverlayAutoMixRule::fFadeDuration, "FadeDuration", 200);
    f.Integer(&TBaseOverlayAutoMixRule::fMargin, "Margin", 0);
    f.Integer(&TBaseOverlayAutoMixRule::fCueMargin, "CueMargin", 0);
    f.Enum(&TBaseOverlayAutoMixRule::fPlacement, "Placement", "End");
}

TBaseOverlayAutoMixRule::TBaseOverlayAutoMixRule(IInstanceData* iInstance) : TBaseAutoMixRule(iInstance) {}
TBaseOverlayAutoMixRule::~TBaseOverlayAutoMixRule() = default;

std::int32_t TBaseOverlayAutoMixRule::GetDuckLevel() { return ReadField(fDuckLevel); }
void TBaseOverlayAutoMixRule::SetDuckLevel(std::int32_t iValue) { WriteFieldDefault(fDuckLevel, iValue); }
std::int32_t TBaseOverlayAutoMixRule::GetFadeDuration() { return ReadField(fFadeDuration); }
void TBaseOverlayAutoMixRule::SetFadeDuration(std::int32_t iValue) { WriteFieldDefault(fFadeDuration, iValue); }
std::int32_t TBaseOverlayAutoMixRule::GetMargin() { return ReadField(fMargin); }
void TBaseOverlayAutoMixRule::SetMargin(std::int32_t iValue) { WriteFieldDefault(fMargin, iValue); }
std::int32_t TBaseOverlayAutoMixRule::GetCueMargin() { return ReadField(fCueMargin); }
void TBaseOverlayAutoMixRule::SetCueMargin(std::int32_t iValue) { WriteFieldDefault(fCueMargin, iValue); }
TAutoMixPlacement TBaseOverlayAutoMixRule::GetPlacement() { return ReadField(fPlacement); }
void TBaseOverlayAutoMixRule::SetPlacement(TAutoMixPlacement iValue) { WriteFieldDefault(fPlacement, iValue); }

// ---------------------------------------------------------------------------------------------
// The ramp overlay

void TRampOverlayAutoMixRule::DeclareClass(TClassDecl& c)
{
    // Declares no field table of its own; its settings are those of the two base classes.
    c.ID("RampOverlay").OtherID("SweeperOverlay").Description("Ramp Overlay");
}

TRampOverlayAutoMixRule::TRampOverlayAutoMixRule(IInstanceData* iInstance) : TBaseOverlayAutoMixRule(iInstance) {}
TRampOverlayAutoMixRule::~TRampOverlayAutoMixRule() = default;

bool TRampOverlayAutoMixRule::DoExecute(IPlaylistItem* iItem1, IPlaylistItem* iItem2)
{
    if (!iItem1->IsCueable() || !iItem2->IsCueable())
        return false;
    const double firstLength = iItem1->GetEffectivePlaybackDurationEx(TCuePositionTypes{ptStartNext});
    const TCuePositions cues = iItem2->GetEffectiveCuePositions();
    const double cueIn = cues[std::size_t(ptCueIn)];
    // Takes the farthest ramp cue, measured from the cue-in: with the cue-in at 0.5 and ramps at
    // 4.5 and 8.5 the result is 8.0. Starting at 0 means a cue at or before the cue-in changes
    // nothing, and neither would a NaN, as std::max then returns its first argument.
    double ramp = 0;
    for (TCuePositionType t : {ptRamp1, ptRamp2, ptRamp3})
        ramp = std::max(ramp, cues[std::size_t(t)] - cueIn);
    // The margin shortens the usable ramp, so 500 turns 8.0 into 7.5. If nothing is left, the rule
    // refuses.
    ramp -= fMargin / 1000.0;
    if (ramp <= 0)
        return false;

    // From here on the rule succeeds. The snapshots must precede the first change, and the resets
    // below remove an earlier start-next cue and padding before new ones are worked out;
    // firstLength was measured before them.
    iItem1->CreateSnapshot(false);
    iItem2->CreateSnapshot(false);
    iItem1->SetCuePosition(ptStartNext, 0);
    iItem1->SetPadding(0);

    const double fade = fFadeDuration / 1000.0;
    // The minimum keeps the two points of a fade apart when the fade duration is 0.
    const double fadeLength = fade > 0.001 ? fade : 0.001;
    const double duck = fDuckLevel;
    // The first item outlasts the ramp, so the second starts during it. With an effective end of
    // 11, a duration of 12 and a ramp of 7.5, the cue becomes 11 - 12 - 7.5 = -8.5, which is 3.5
    // into the file and 7.5 before the effective end.
    if (firstLength > ramp) {
        // Counted from the file's end, so the second item starts the ramp's length before the
        // first one's effective end whatever the file's length turns out to be.
        iItem1->SetCuePosition(ptStartNext, iItem1->GetEffectivePlaybackEnd() - iItem1->GetDuration() - ramp);
        if (fDuckLevel != 0 && ramp > fade) {
            // The first item is already playing, so the second begins ducked and rises as the ramp
            // ends. Envelope positions count from the file's start, hence the added cue-in: with
            // cue-in 0.5, ramp 7.5, fade 0.2 and level -6 the points are 0 at -6, 7.8 at -6 and
            // 8.0 at 0.
            Ref<IEnvelope> envelope = iItem2->GetVolumeEnvelope();
            envelope->AddPoint(0, duck, QString());
            envelope->AddPoint(cueIn + ramp - fadeLength, duck, QString());
            envelope->AddPoint(cueIn + ramp, 0, QString());
        }
        return true;
    }

    // Here the first item fits into the ramp, so room is at least 0 and is the latest offset at
    // which it still ends within the ramp. A length of 3 in a ramp of 7.5 leaves 4.5.
    const double room = ramp - firstLength;
    // Capped at room, so a large cue margin cannot push the first item past the ramp's end. A
    // margin of 500 gives 0.501, for which ampMiddle yields 2.5005 and ampEnd 4.5.
    const double minOffset = std::min(fCueMargin / 1000.0 + 0.001, room);
    double offset = 0;
    switch (fPlacement) {
    case ampBeginning:
        offset = minOffset;
        break;
    case ampMiddle:
        offset = (minOffset + room) / 2;
        break;
    case ampRandom:
        // Scales a random number from 0 to 1 onto the span between minOffset and room; if the two
        // are equal, the offset is fixed.
        offset = minOffset + std::uniform_real_distribution<double>(0.0, 1.0)(ThreadRandomEngine()) * (room - minOffset);
        break;
    case ampEnd:
        offset = room;
        break;
    default:
        offset = 0;
        break;
    }
    // A padded item starts with the one after it and begins its own audio after the padding;
    // a padding of 0 would mean no overlay at all.
    iItem1->SetPadding(std::max(offset, 0.001));
    if (fDuckLevel != 0) {
        Ref<IEnvelope> envelope = iItem2->GetVolumeEnvelope();
        // The second item starts at full level, dips when the first comes in and is back when it
        // ends. With cue-in 0.5, offset 4.5, length 3 and fade 0.2, the level leaves 0 at 5.0,
        // reaches the duck level at 5.2, holds it until 7.8 and returns to 0 at 8.0.
        envelope->AddPoint(0, 0, QString());
        envelope->AddPoint(cueIn + offset, 0, QString());
        envelope->AddPoint(cueIn + offset + fadeLength, duck, QString());
        envelope->AddPoint(cueIn + offset + firstLength - fadeLength, duck, QString());
        envelope->AddPoint(cueIn + offset + firstLength, 0, QString());
    }
    return true;
}

void RegisterAutoMixRuleClasses(IFactory* iFactory)
{
    // Only the concrete rule is registered; the two base classes merely contribute their field
    // tables. A new kind of rule needs its own registration here to be available from the factory.
    Ref<IFactoryClass> adapter = CreateAdapter(TRampOverlayAutoMixRule::ClassInfo());
    iFactory->RegisterClass(IID_IAutoMixRule, adapter.get(), 0);
}
