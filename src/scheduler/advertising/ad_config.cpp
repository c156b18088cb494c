/*
 * Reads and writes a station's advertising block setup as JSON and gives checked access to its
 * blocks and import sources. The block list has an unused entry 0, so block numbers serve directly
 * as indexes and the count is the size minus one; code that resizes or walks the list has to allow
 * for that. The constructor makes the import source objects first, then LoadJSON either loads the
 * document or falls back to four default blocks. LoadBlock and SaveBlock must name the same
 * members, since a member known to only one of them is lost on the next round trip. AdMemberInt32
 * is the range check that the campaign documents use as well.
 */
#include "scheduler/advertising/ad_config.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "playlist/search/playlist_import_settings.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// Only the time of day is kept: 0.5 gives "12:00:00", and whole days and milliseconds are dropped.
// A value that cannot be decoded is written as the start of the hour.
QString ProjectedTimeText(TDateTime iValue)
{
    TDateTimeParts parts;
    if (!TryDecodeDateTime(iValue, parts))
        return u"00:00:00"_s;
    return u"%1:%2:%3"_s.arg(parts.Hour, 2, 10, QChar(u'0')).arg(parts.Minute, 2, 10, QChar(u'0')).arg(parts.Second, 2, 10, QChar(u'0'));
}

// Takes exactly two digits per part, so "7:30:00" gives 0, as does a time that does not exist.
// "00:10:30" becomes 630 / 86400 of a day.
TDateTime ProjectedTimeOf(const QString& iText)
{
    static const QRegularExpression pattern(u"^(\\d\\d):(\\d\\d):(\\d\\d)$"_s);
    const QRegularExpressionMatch match = pattern.match(iText);
    TDateTime value = 0;
    if (!match.hasMatch() || !TryEncodeTime(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(), 0, value))
        return 0;
    return value;
}

// Assigns every field, because Load reuses existing blocks and a skipped field would keep its
// former value. iNumber is the block's position counted from 1 and serves as the last fallback for
// the import number.
void LoadBlock(IPersistentObject* iObject, int iNumber, TAdBlockInfo& oBlock)
{
    oBlock.Name = iObject->FindString(u"Name"_s, {});
    oBlock.Source = AdMemberInt32(iObject, u"Source"_s, 0);
    oBlock.RegionCount = AdMemberInt32(iObject, u"RegionCount"_s, 0);
    oBlock.Opener = iObject->FindString(u"Opener"_s, {});
    oBlock.Closer = iObject->FindString(u"Closer"_s, {});
    oBlock.Inliner = iObject->FindString(u"Inliner"_s, {});
    oBlock.AlwaysContainer = iObject->FindBoolean(u"AlwaysContainer"_s, true);
    oBlock.ContainerArtist = iObject->FindString(u"ContainerArtist"_s, {});
    oBlock.ContainerTitle = iObject->FindString(u"ContainerTitle"_s, {});
    oBlock.ContainerItemType = TEnum<TPlaylistItemType>::FromKey(iObject->FindString(u"ContainerItemType"_s, {}),
                                                                 pitAdvertising, false);
    oBlock.ContainerColor = StrToColorDef(iObject->FindString(u"ContainerColor"_s, {}), clNone);
    oBlock.ContainerAutoFillMethod
        = TEnum<TAutoFillMethod>::FromKey(iObject->FindString(u"ContainerAutoFillMethod"_s, {}), afmNone, false);
    oBlock.ContainerFiller = iObject->FindString(u"ContainerFiller"_s, {});
    const std::int32_t alias = AdMemberInt32(iObject, u"AliasNumber"_s, 0);
    // For the third block, an alias of 5 gives 5; alias 0 with "ImportBlockNumber" 7 gives 7; with
    // neither member the result is 3. When the alias wins, the other member is not read at all, so
    // its value cannot raise.
    oBlock.ImportBlockNumber = alias >= 1 ? alias : AdMemberInt32(iObject, u"ImportBlockNumber"_s, iNumber);
    oBlock.ProjectedTime = ProjectedTimeOf(iObject->FindString(u"ProjectedTime"_s, {}));
}

void SaveBlock(const TAdBlockInfo& iBlock, IPersistentObject* oObject)
{
    oObject->SetString(u"Name"_s, iBlock.Name);
    oObject->SetNumber(u"Source"_s, iBlock.Source);
    oObject->SetNumber(u"RegionCount"_s, iBlock.RegionCount);
    oObject->SetString(u"Opener"_s, iBlock.Opener);
    oObject->SetString(u"Closer"_s, iBlock.Closer);
    oObject->SetString(u"Inliner"_s, iBlock.Inliner);
    oObject->SetBoolean(u"AlwaysContainer"_s, iBlock.AlwaysContainer);
    oObject->SetString(u"ContainerArtist"_s, iBlock.ContainerArtist);
    oObject->SetString(u"ContainerTitle"_s, iBlock.ContainerTitle);
    oObject->SetString(u"ContainerItemType"_s, TEnum<TPlaylistItemType>::ToKey(iBlock.ContainerItemType));
    // No colour is written as an empty text instead of a colour code.
    oObject->SetString(u"ContainerColor"_s, iBlock.ContainerColor == clNone ? QString() : ColorToHTML(iBlock.ContainerColor));
    oObject->SetString(u"ContainerAutoFillMethod"_s, TEnum<TAutoFillMethod>::ToKey(iBlock.ContainerAutoFillMethod));
    oObject->SetString(u"ContainerFiller"_s, iBlock.ContainerFiller);
    oObject->SetNumber(u"ImportBlockNumber"_s, iBlock.ImportBlockNumber);
    // Has to match the line above, because LoadBlock prefers this member. A number below 1 still
    // survives, as reading then turns to "ImportBlockNumber".
    oObject->SetNumber(u"AliasNumber"_s, iBlock.ImportBlockNumber);
    oObject->SetString(u"ProjectedTime"_s, ProjectedTimeText(iBlock.ProjectedTime));
}

}  // namespace

std::int32_t AdMemberInt32(IPersistentObject* iObject, const QString& iName, std::int32_t iDefault)
{
    Ref<IPersistentStorage> value = iObject->FindValue(iName);
    if (!value || value->GetType() != ptNumber)
        return iDefault;
    // The limits lie half a unit outside the 32-bit range to admit what rounds into it:
    // 2147483647.4 passes, 2147483647.5 raises. The condition is written negated so that NaN, for
    // which every comparison is false, raises too.
    const double number = value->AsNumber()->GetValue();
    // Checked before rounding: a huge value must not wrap on its way to 64 bits.
    if (!(number > -2147483648.5 && number < 2147483647.5))
        throw ERangeError(u"The value of \"%1\" is out of range: %2"_s.arg(iName, FormatGeneralNumber(number, u"."_s)));
    return std::int32_t(value->AsNumber()->GetIntValue());
}

// Fields not set here keep the defaults of the struct. LoadBlock does not start from this, so a
// stored block without "ContainerArtist" has an empty artist, not the translated one.
TAdBlockInfo TAdBlockInfo::NewBlock(int iNumber)
{
    TAdBlockInfo block;
    block.ContainerArtist = TranslateText("Advertising");
    block.ImportBlockNumber = iNumber;
    return block;
}

TDBAdvertisingConfig::TDBAdvertisingConfig(IInstanceData* iInstance, const QString& iJSON)
{
    // Must come before LoadJSON, since Load passes the stored settings to these objects without
    // checking that they exist.
    for (Ref<IPlaylistImportSettings>& source : fImportSources)
        source = NewPlaylistImportSettings(iInstance);
    LoadJSON(iJSON);
}

// Defined here, where the import settings interface is fully declared; the header only names it.
TDBAdvertisingConfig::~TDBAdvertisingConfig() = default;

void TDBAdvertisingConfig::LoadJSON(const QString& iJSON)
{
    if (iJSON.isEmpty()) {
        LoadDefaults();
        return;
    }
    try {
        Ref<IPersistentStorage> parsed = JSONToPersistentStorage(iJSON);
        Load(parsed->AsObject().get());
    } catch (...) {
        // Load may have changed some blocks before it raised; the defaults replace them all, so no
        // half-read block list remains.
        LoadDefaults();
    }
}

// Clearing first matters, because SetBlockCount would otherwise keep the existing blocks. The
// import sources are not touched and keep their content.
void TDBAdvertisingConfig::LoadDefaults()
{
    Blocks.clear();
    SetBlockCount(4);
}

void TDBAdvertisingConfig::SetBlockCount(int iValue)
{
    const int oldSize = int(Blocks.size());
    // One more than the count, for entry 0. Going from 4 to 6 blocks grows the list from 5 to 7
    // entries, and indexes 5 and 6 get new blocks; when shrinking, the loop does not run. Values
    // below -1 are treated as -1, the empty list.
    const int newSize = std::max(iValue + 1, 0);
    Blocks.resize(std::size_t(newSize));
    for (int i = oldSize; i < newSize; ++i)
        Blocks[std::size_t(i)] = TAdBlockInfo::NewBlock(i);
}

QString TDBAdvertisingConfig::GetBlockName(int iBlock, bool iWithPrefix) const
{
    QString name = TranslateText("Block %d").replace(u"%d"_s, QString::number(iBlock));
    if (iBlock >= 1 && iBlock <= GetBlockCount() && !Blocks[std::size_t(iBlock)].Name.isEmpty())
        name = Blocks[std::size_t(iBlock)].Name;
    // The number goes into the pattern before the name does, so a "%d" inside a block's own name
    // is left as it is. Block 2 named "News" gives "2: News".
    if (iWithPrefix)
        name = FormatPercentS(u"%d: %s"_s.replace(u"%d"_s, QString::number(iBlock)), {name});
    return name;
}

int TDBAdvertisingConfig::GetInternalBlockCount() const
{
    int count = 0;
    // With a completely empty list the count is -1 and the loop is simply not entered.
    for (int i = 1; i <= GetBlockCount(); ++i)
        if (Blocks[std::size_t(i)].Source == 0)
            ++count;
    return count;
}

const TAdBlockInfo& TDBAdvertisingConfig::Block(int iBlock) const
{
    if (iBlock < 1 || iBlock > GetBlockCount())
        throw ERangeError(u"Advertising block %1 is out of range"_s.arg(iBlock));
    return Blocks[std::size_t(iBlock)];
}

TAdBlockInfo& TDBAdvertisingConfig::Block(int iBlock)
{
    // Shares the range check with the const overload. Without as_const this would call itself
    // endlessly; casting const away is allowed because this object is not const here.
    return const_cast<TAdBlockInfo&>(std::as_const(*this).Block(iBlock));
}

Ref<IPlaylistImportSettings> TDBAdvertisingConfig::ImportSource(int iIndex) const
{
    if (iIndex < 1 || iIndex > kImportSourceCount)
        throw ERangeError(u"Import source %1 is out of range"_s.arg(iIndex));
    return fImportSources[std::size_t(iIndex - 1)];
}

// "Blocks": [] leaves entry 0 and a count of 0, while a missing "Blocks" empties the list and
// gives -1.
void TDBAdvertisingConfig::Load(IPersistentObject* iValue)
{
    Ref<IPersistentArray> blocks;
    if (iValue->FindArray(u"Blocks"_s, blocks)) {
        // Entry 0 keeps what it held; every block is read whole, member by member.
        Blocks.resize(std::size_t(blocks->GetCount()) + 1);
        for (int k = 0; k < blocks->GetCount(); ++k) {
            Ref<IPersistentStorage> element = blocks->GetItem(k);
            // An element that is no object still takes its place as a block of default values, so
            // the blocks after it keep their numbers.
            Ref<IPersistentObject> object = element->GetType() == ptObject ? element->AsObject() : CreatePersistentObject();
            LoadBlock(object.get(), k + 1, Blocks[std::size_t(k) + 1]);
        }
    } else {
        Blocks.clear();
    }
    Ref<IPersistentArray> sources;
    // Elements beyond the eighth are ignored. With fewer elements, or without the member, the
    // remaining sources keep what they held.
    if (iValue->FindArray(u"ImportSources"_s, sources))
        for (int i = 0; i < std::min(sources->GetCount(), kImportSourceCount); ++i) {
            // Read like a block: an entry that is no object is an empty one, instead of failing the
            // whole configuration after some sources were already taken over.
            Ref<IPersistentStorage> element = sources->GetItem(i);
            Ref<IPersistentObject> object = element->GetType() == ptObject ? element->AsObject() : CreatePersistentObject();
            fImportSources[std::size_t(i)]->Load(object.get());
        }
}

Ref<IPersistentObject> TDBAdvertisingConfig::Save() const
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    Ref<IPersistentArray> blocks = result->CreateArray(u"Blocks"_s);
    // Starts at 1 so that block 1 becomes the first element, where Load expects it. An empty list
    // is written as an empty array and so comes back with a count of 0 instead of -1.
    for (int i = 1; i <= GetBlockCount(); ++i)
        SaveBlock(Blocks[std::size_t(i)], blocks->AddObject().get());
    Ref<IPersistentArray> sources = result->CreateArray(u"ImportSources"_s);
    for (const Ref<IPlaylistImportSettings>& source : fImportSources)
        sources->Add(source->Save(0));
    return result;
}

QString TDBAdvertisingConfig::SaveJSON() const
{
    return Save()->AsJSon(false, true);
}
