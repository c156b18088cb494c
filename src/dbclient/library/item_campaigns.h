#pragma once
// The campaign documents of advertising spots: each row of item_campaigns (an item and one of
// its campaigns) with its stations, regions and booked slots, in the form the campaign editor
// and the advertising scheduler read.
//
// Every system gives the same documents: "Stations", "Regions" and "Entries" are always there
// (empty arrays for a campaign without them), stations ascending, regions ascending, entries
// by weekday, hour and block, and the campaigns by item and campaign number. A campaign asked
// for by station lists all of its stations, not only the one asked for.
#include "classes/json/document_tree.h"

#include <QtCore/QDateTime>

#include <cstdint>

class TSQLDBBackend;

enum class TItemCampaignsMode {
    All,         // every campaign of every item
    Item,        // the campaigns of one item; their documents carry no "Item"
    StationDate  // the campaigns that list the station and are valid at the date-time
};

// Valid at a date-time: no start or a start at or before it, and no end or an end after it.
// iItem counts in the Item mode, iStation and iDate in the StationDate mode.
Ref<IPersistentArray> LoadItemCampaigns(TSQLDBBackend& iBackend, TItemCampaignsMode iMode, std::int32_t iItem,
                                        std::int32_t iStation, const QDateTime& iDate);
