#pragma once
// How a station's hours are divided into advertising blocks: per block where its spots come
// from (the campaigns, or one of eight outside import sources), into how many regional
// variants it is split, which imaging items frame the spots, how it is packed into a container
// item and where in the hour it is planned; and the settings of the eight import sources.
//
// Stored per station as the station configuration value "AdvertisingConfig", a compact JSON
// object {"Blocks": [...], "ImportSources": [eight import settings documents]}; block 1 is the
// first element of "Blocks". A block's import number is written under "ImportBlockNumber" and
// again under "AliasNumber"; on reading, an "AliasNumber" of 1 or more wins.
//
// Each user reads its own object (no locking); a scheduler, the playlist tools and the editors
// each load the configuration afresh.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "classes/system/date_time.h"
#include "classes/texts/colour_text.h"

#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <vector>

class IInstanceData;
class IPersistentObject;
class IPlaylistImportSettings;

// A number member of an advertising document as 32 bits: iDefault when it is missing or no
// number, ERangeError when it does not fit.
std::int32_t AdMemberInt32(IPersistentObject* iObject, const QString& iName, std::int32_t iDefault);

// One advertising block.
struct TAdBlockInfo {
    QString Name;                 // empty: the generic name "Block %d"
    std::int32_t Source = 0;      // 0: the campaigns; 1..8: that import source
    std::int32_t RegionCount = 0; // 0: one programme for all regions; n: regions 1..n (at most 255)
    QString Opener;               // database item IDs; empty: none
    QString Closer;
    QString Inliner;              // between every two spots
    bool AlwaysContainer = true;  // pack a plain block into an advertising container
    QString ContainerArtist;
    QString ContainerTitle;       // empty: the block's name
    SendalonTypes::TPlaylistItemType ContainerItemType = SendalonTypes::pitAdvertising;
    TColor ContainerColor = clNone;
    SendalonTypes::TAutoFillMethod ContainerAutoFillMethod = SendalonTypes::afmNone;
    QString ContainerFiller;      // database item ID of a regional container's filler
    std::int32_t ImportBlockNumber = 0;  // the block's number towards its import source
    TDateTime ProjectedTime = 0;  // planned start as an offset from the start of the hour

    // A block as the editor adds it: its own number as import number, the artist "Advertising"
    // (translated).
    static TAdBlockInfo NewBlock(int iNumber);
};

class TDBAdvertisingConfig {
public:
    static constexpr int kImportSourceCount = 8;
    // The working limit of block numbers throughout advertising (bookings, insertion).
    static constexpr int kMaxBlocks = 128;

    // Makes the eight import sources, then LoadJSON(iJSON).
    explicit TDBAdvertisingConfig(IInstanceData* iInstance, const QString& iJSON = QString());
    ~TDBAdvertisingConfig();
    TDBAdvertisingConfig(const TDBAdvertisingConfig&) = delete;
    TDBAdvertisingConfig& operator=(const TDBAdvertisingConfig&) = delete;

    // The empty text gives the defaults; so does any text that does not load (malformed JSON,
    // no object, a number beyond 32 bits): never raises.
    void LoadJSON(const QString& iJSON);
    // Four new blocks.
    void LoadDefaults();
    // Raises for a value that does not fit its field (ERangeError); members of the wrong kind
    // read as their defaults. Without "Blocks" the configuration has no blocks.
    void Load(IPersistentObject* iValue);
    Ref<IPersistentObject> Save() const;
    // The stored form: compact, characters outside ASCII as \u escapes.
    QString SaveJSON() const;

    // Blocks 1..count; -1 when the list is completely empty (no blocks either).
    int GetBlockCount() const { return int(Blocks.size()) - 1; }
    // Keeps existing blocks, drops those above iValue, adds new blocks up to iValue.
    void SetBlockCount(int iValue);
    // "Block %d" (translated), or the block's name when it is 1..count and has one; with the
    // prefix "%d: %s". Any number is allowed.
    QString GetBlockName(int iBlock, bool iWithPrefix) const;
    // Blocks whose spots come from the campaigns.
    int GetInternalBlockCount() const;
    // Block iBlock, 1..count (ERangeError otherwise).
    const TAdBlockInfo& Block(int iBlock) const;
    TAdBlockInfo& Block(int iBlock);
    // Import source iIndex, 1..8 (ERangeError otherwise); the same object for the
    // configuration's whole life, loading changes only its content.
    Ref<IPlaylistImportSettings> ImportSource(int iIndex) const;

    // Entry 0 holds no block.
    std::vector<TAdBlockInfo> Blocks;

private:
    std::array<Ref<IPlaylistImportSettings>, kImportSourceCount> fImportSources;
};
