// The small shared routines of the database clients.
#include "dbclient/access/db_tools.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_rec.h"
#include "classes/xml/strings.h"
#include "db/types/playlist_version_info.h"
#include "dbclient/access/db_access.h"
#include "playlist/search/item_search.h"
#include "playlist/search/standard_attributes.h"

#include <QtCore/QRegularExpression>

#include <map>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;

namespace {

// The ID that FindByID puts in place of an empty one and that FolderTreeFromArray gives its extra
// node; the two must agree or an empty folder ID finds nothing.
const QString kUnsorted = u"unsorted"_s;

// Builds the subtree below iNode depth first from the folders grouped by parent ID. Siblings keep
// the order of the source array, and a node without an entry in the map is a leaf that ends the
// recursion.
void FillChildren(TDBFolderTreeNode* iNode, const std::map<QString, std::vector<Ref<IPersistentObject>>>& iByParent)
{
    const auto found = iByParent.find(iNode->ID);
    if (found == iByParent.end())
        return;
    for (const Ref<IPersistentObject>& folder : found->second) {
        auto child = std::make_unique<TDBFolderTreeNode>();
        child->ID = folder->FindString(u"ID"_s, {});
        child->Name = folder->FindString(u"Name"_s, {});
        child->IsSmartFolder = folder->FindBoolean(u"Smart"_s, false);
        // A folder that names itself (or an ancestor) as parent would never end.
        bool cycle = false;
        for (TDBFolderTreeNode* n = iNode; n; n = n->Parent)
            cycle = cycle || n->ID == child->ID;
        // Only the repeated folder is dropped, its siblings still get in. With 7 under root, 8
        // under 7 and a second 7 under 8, that second 7 meets its own ID on the way up and is left
        // out.
        if (cycle)
            continue;
        // AddSubfolder sets the parent link before the recursion starts; the walk upwards in the
        // loop above depends on it to see the ancestors.
        FillChildren(iNode->AddSubfolder(std::move(child)), iByParent);
    }
}

// Writes the nodes below iNode in tree order, a folder directly before its subfolders. iNode
// itself gets no line, so the top-level folders have the depth the caller passes in.
void ListNodes(const TDBFolderTreeNode& iNode, std::uint32_t iDepth, IStrings* oLines)
{
    for (const auto& child : iNode.Subfolders) {
        // The depth travels as the line's object, not as indentation. The two-argument arg() fills
        // both places in one pass, so a "%1" inside a folder name stays as it is.
        oLines->AddObject(u"%1=%2"_s.arg(child->ID, child->Name), iDepth);
        ListNodes(*child, iDepth + 1, oLines);
    }
}

QString ConditionKey(const QString& iKey)
{
    return QLocale().toLower(iKey);
}

// Three decimals with a point, whatever the locale: 2.5 becomes "2.500".
QString Seconds(double iValue)
{
    return QString::asprintf("%.3f", iValue);
}

}  // namespace

// Takes ownership of the child and returns a plain pointer to it. The pointer stays good when
// Subfolders grows, because the vector moves the owning pointers and not the nodes.
TDBFolderTreeNode* TDBFolderTreeNode::AddSubfolder(std::unique_ptr<TDBFolderTreeNode> iChild)
{
    iChild->Parent = this;
    Subfolders.push_back(std::move(iChild));
    return Subfolders.back().get();
}

// Depth-first search that includes this node; the first match wins. An empty ID looks for the
// unsorted node, which exists only if the tree was built with it, so the result can be null for an
// empty ID too.
TDBFolderTreeNode* TDBFolderTreeNode::FindByID(const QString& iID)
{
    const QString id = iID.isEmpty() ? kUnsorted : iID;
    if (ID == id)
        return this;
    for (const auto& child : Subfolders)
        if (TDBFolderTreeNode* found = child->FindByID(id))
            return found;
    return nullptr;
}

QString TDBFolderTreeNode::NameOfID(const QString& iID)
{
    if (TDBFolderTreeNode* node = FindByID(iID))
        return node->Name;
    // An empty ID without an unsorted node gives an empty text; an ID that is given but not in the
    // tree shows as "?".
    return iID.isEmpty() ? QString() : u"?"_s;
}

QString TDBFolderTreeNode::FullNameOfID(const QString& iID, const QString& iDelimiter)
{
    TDBFolderTreeNode* node = FindByID(iID);
    if (!node)
        return iID.isEmpty() ? QString() : u"?"_s;
    QString result = node->Name;
    // Goes up the parent links and puts the names in front, stopping before the root so that it
    // adds no leading delimiter: "Rock" below "Music" with "/" gives "Music/Rock". The unsorted
    // node has no parent link and gives its name alone.
    for (TDBFolderTreeNode* parent = node->Parent; parent && parent->ID != u"root"_s; parent = parent->Parent)
        result = parent->Name + iDelimiter + result;
    return result;
}

// Builds the tree in two passes, first grouping the folders by parent and then descending from the
// root, so a child may come before its parent in the array. A folder whose chain of parents does
// not lead to the root is not reached and does not appear. A null array gives the bare root, plus
// the unsorted node if asked for.
std::unique_ptr<TDBFolderTreeNode> FolderTreeFromArray(IPersistentArray* iFolders, bool iIncludeUnsorted)
{
    std::map<QString, std::vector<Ref<IPersistentObject>>> byParent;
    for (int i = 0; iFolders && i < iFolders->GetCount(); ++i) {
        Ref<IPersistentObject> folder = iFolders->GetItem(i)->AsObject();
        // A folder without a "Parent" value belongs to the top level.
        byParent[folder->FindString(u"Parent"_s, u"root"_s)].push_back(folder);
    }
    auto root = std::make_unique<TDBFolderTreeNode>();
    root->ID = u"root"_s;
    FillChildren(root.get(), byParent);
    if (iIncludeUnsorted) {
        // Added after the real folders, so it comes last among the top-level nodes.
        auto unsorted = std::make_unique<TDBFolderTreeNode>();
        unsorted->ID = kUnsorted;
        unsorted->Name = TranslateText("Unsorted");
        root->Subfolders.push_back(std::move(unsorted));  // no parent link, as in every list of it
    }
    return root;
}

Ref<IStrings> FolderTreeToStrings(IPersistentArray* iFolders, bool iIncludeUnsorted)
{
    Ref<IStrings> lines = MakeRef<TStringsAdapter>();
    ListNodes(*FolderTreeFromArray(iFolders, iIncludeUnsorted), 0, lines.get());
    return lines;
}

Ref<IStrings> StationInfoToStrings(const std::vector<TDBStationInfo>& iStations)
{
    Ref<IStrings> lines = MakeRef<TStringsAdapter>();
    for (const TDBStationInfo& station : iStations)
        lines->Add(u"%1=%2"_s.arg(station.ID, station.Name));
    return lines;
}

// Compares IDs exactly, case included; -1 when the group does not hold the station.
int TDBStationGroup::IndexOfStation(const QString& iID) const
{
    for (size_t i = 0; i < Stations.size(); ++i)
        if (Stations[i].ID == iID)
            return int(i);
    return -1;
}

std::vector<TDBStationGroup> BuildStationGroups(const std::vector<TDBStationInfo>& iStations)
{
    // The first part is greedy, so the split is at the last backslash: "North\City\One" belongs to
    // the group "North\City".
    static const QRegularExpression grouped(uR"(^(.*)\\(.*)$)"_s, QRegularExpression::DotMatchesEverythingOption);
    // Sorted and unique without regard to case; the first spelling met names the group.
    std::map<QString, QString> names;
    for (const TDBStationInfo& station : iStations)
        if (const auto m = grouped.match(station.Name); m.hasMatch())
            names.try_emplace(m.captured(1).toCaseFolded(), m.captured(1));
    std::vector<std::pair<QString, QString>> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        const int c = QString::compare(a.second, b.second, Qt::CaseInsensitive);
        // Names that compare equal without case fall back to the folded key, which is unique in
        // the map, so the order is always definite.
        return c != 0 ? c < 0 : a.first < b.first;
    });

    std::vector<TDBStationGroup> result;
    // The group of all stations comes first, even for an empty list, and keeps the full station
    // names; the groups after it hold names with the prefix cut off.
    result.push_back({TranslateText("All"), iStations});
    for (const auto& entry : sorted) {
        TDBStationGroup group;
        group.Name = entry.second;
        const QString prefix = group.Name + u'\\';
        for (const TDBStationInfo& station : iStations)
            if (station.Name.startsWith(prefix))
                group.Stations.push_back({station.ID, station.Name.mid(prefix.size())});
        result.push_back(std::move(group));
    }
    return result;
}

// Turns a search into request parameters. The term and the limit are written in any case, the
// filters only where they restrict something; a condition is left out where it is the default or
// where its filter has no value.
Ref<IStrings> ItemSearchQueryToParams(IItemSearchQuery* iQuery)
{
    Ref<IStrings> params = MakeRef<TStringsAdapter>();
    params->AddValueOrEmpty(u"term"_s, iQuery->GetTerm());
    Ref<IItemSearchFilter> filter = iQuery->GetAdvancedFilters();
    const std::pair<const char*, Ref<IItemSearchTextFieldConfig>> texts[] = {
        {"title", filter->GetTitle()},     {"artist", filter->GetArtist()},         {"comment", filter->GetComment()},
        {"endtype", filter->GetEndType()}, {"databaseid", filter->GetDatabaseID()}, {"externalid", filter->GetExternalID()}};
    Ref<IItemSearchPlaylistItemTypesFilter> types = filter->GetItemTypes();
    Ref<IItemSearchTimeValueFieldConfig> duration = filter->GetDuration();
    Ref<IItemSearchTimeValueFieldConfig> ramp = filter->GetRamp();
    Ref<IItemSearchAttributeConfigList> attributes = filter->GetAttributes();
    // A bound of zero or less means "no bound", here and where the ranges are written below.
    bool empty = types->GetItemTypes().IsEmpty() && duration->GetMinValue() <= 0 && duration->GetMaxValue() <= 0 &&
                 ramp->GetMinValue() <= 0 && ramp->GetMaxValue() <= 0 && attributes->GetCount() == 0;
    for (const auto& text : texts)
        empty = empty && text.second->GetValue().isEmpty();
    const auto set = [&](const QString& iName, const QString& iValue) { params->SetValue(iName, iValue); };
    if (!empty) {
        for (const auto& [name, field] : texts) {
            // Without a value the condition is dropped as well, since it would have nothing to
            // compare with.
            if (field->GetValue().isEmpty())
                continue;
            const QString key = QLatin1String(name);
            set(key, field->GetValue());
            // The comment, unlike the other fields, defaults to "contains" on the database's
            // side: an equality filter on it says so.
            if (field->GetCondition() != istcEquals || key == u"comment"_s)
                set(key + u"_condition"_s, ConditionKey(TEnum<TItemSearchTextCondition>::ToKey(field->GetCondition())));
        }
        if (!types->GetItemTypes().IsEmpty()) {
            set(u"itemtypes"_s, TEnumSet<TPlaylistItemTypes>::ToString(types->GetItemTypes()));
            // "One of" is the condition that goes unsaid; the others are named.
            if (types->GetCondition() != isescOneOf)
                set(u"itemtypes_condition"_s, ConditionKey(TEnum<TItemSearchEnumSetCondition>::ToKey(types->GetCondition())));
        }
        // The bounds are independent: a duration from 0 to 180 sends only duration_max=180.000.
        for (const auto& [name, range] : {std::pair{"duration", duration}, std::pair{"ramp", ramp}}) {
            if (range->GetMinValue() > 0)
                set(QLatin1String(name) + u"_min"_s, Seconds(range->GetMinValue()));
            if (range->GetMaxValue() > 0)
                set(QLatin1String(name) + u"_max"_s, Seconds(range->GetMaxValue()));
        }
        for (int i = 0; i < attributes->GetCount(); ++i) {
            Ref<IItemSearchAttributeConfig> a = attributes->GetItem(i);
            const QString name = a->GetAttribute();
            if (name.isEmpty())
                continue;
            const QString condition = ConditionKey(TEnum<TItemSearchAttributeCondition>::ToKey(a->GetCondition()));
            // A range sends its condition whenever it has at least one bound, because the bounds
            // alone do not tell "in between" from "not in between". With a minimum of 120 and no
            // maximum, an attribute "X" gives attribute_X_min=120 and attribute_condition_X.
            if (a->GetCondition() == isacInBetween || a->GetCondition() == isacNotInBetween) {
                if (!a->GetMinValue().isEmpty())
                    set(u"attribute_"_s + name + u"_min"_s, a->GetMinValue());
                if (!a->GetMaxValue().isEmpty())
                    set(u"attribute_"_s + name + u"_max"_s, a->GetMaxValue());
                if (!a->GetMinValue().isEmpty() || !a->GetMaxValue().isEmpty())
                    set(u"attribute_condition_"_s + name, condition);
            } else if (!a->GetValue().isEmpty()) {
                set(u"attribute_"_s + name, a->GetValue());
                // As with the text fields, equality is implied by a value that comes without a
                // condition.
                if (a->GetCondition() != isacEquals)
                    set(u"attribute_condition_"_s + name, condition);
            }
        }
    }
    set(u"limit"_s, QString::number(iQuery->GetLimit()));
    return params;
}

// Reads one switch per option, named by the option's enum key. A blank value takes the default, so
// a null list returns the defaults unchanged.
TDBSchedulerOptions LoadSchedulerOptions(IStrings* iValues, const TDBSchedulerOptions& iDefaults)
{
    TDBSchedulerOptions result;
    for (int i = 0; i < TDBSchedulerOptions::Count; ++i) {
        const auto option = TDBSchedulerOption(i);
        const QString key = TEnum<TDBSchedulerOption>::ToKey(option);
        const QString value = iValues ? iValues->GetValue(key).trimmed().toLower() : QString();
        // A value that is not blank overrides the default: the four words switch the option on,
        // and other text, "0" or "off" for example, switches it off even if the default is on.
        const bool on = value.isEmpty() ? iDefaults.Contains(option)
                                        : value == u"1"_s || value == u"true"_s || value == u"yes"_s || value == u"on"_s;
        if (on)
            result.Include(option);
    }
    return result;
}

// Reads the keys "SeasonConfig1" upwards into the array, whose size sets the number of seasons.
// Slots without text keep their default state, so a season's position always matches its key.
TDBSeasonConfigArray LoadSeasonConfigs(IStrings* iValues)
{
    TDBSeasonConfigArray result;
    if (!iValues)
        return result;
    for (int n = 1; n <= int(result.size()); ++n) {
        const QString text = iValues->GetValue(u"SeasonConfig%1"_s.arg(n));
        if (text.trimmed().isEmpty())
            continue;
        try {
            Ref<IPersistentStorage> parsed = JSONToPersistentStorage(text);
            TDBSeasonConfig season;
            season.SetConfig(parsed->AsObject().get());
            // Keys count from 1, the array from 0: "SeasonConfig1" goes to slot 0. The slot is
            // assigned only after parsing and SetConfig have succeeded, so a failure leaves no
            // half-filled season.
            result[std::size_t(n - 1)] = std::move(season);
        } catch (const std::exception&) {
            // Left empty: one broken season must not keep the station's other seasons out.
        }
    }
    return result;
}

// Starts from a clone of the instance's own attributes, or from a new list when the instance
// offers none, and merges the database's into it. The merge goes into the clone so that one
// database's attributes do not end up in the list the instance holds. iAccess may be null; then
// nothing is merged.
Ref<IStandardAttributes> GetStandardAttributeList(IInstanceData* iInstance, TDBAccess* iAccess)
{
    Ref<IStandardAttributes> result;
    if (auto* lists = dynamic_cast<IInstanceLists*>(iInstance))
        if (auto* own = dynamic_cast<IStandardAttributes*>(lists->GetStandardAttributes()))
            result = QueryRef<IStandardAttributes>(own->CloneList());
    if (!result)
        result = NewStandardAttributeList(iInstance);
    if (iAccess)
        result->Merge(iAccess->GetStandardAttributes().get());
    return result;
}

// For display: a failure of any kind while the item is made, a failed request included, becomes
// "?" and does not reach the caller.
QString ItemTitleOfID(TDBAccess* iAccess, const QString& iID)
{
    try {
        return iAccess->CreatePlaylistItem(iID, false)->GetTitle();
    } catch (...) {
        return u"?"_s;
    }
}

// Gives "42: Title", or "42: ?" when the title cannot be had. An empty ID returns an empty text
// without asking the database.
QString FormatIDAndName(TDBAccess* iAccess, const QString& iID)
{
    if (iID.isEmpty())
        return {};
    return u"%1: %2"_s.arg(iID, ItemTitleOfID(iAccess, iID));
}

// True when the message announces a change of exactly this playlist (database, slot and
// sub-playlist) to a version other than the caller's. The message type and its first data entry
// are checked first, as the payload has this meaning only for that message.
bool IsDBPlaylistChangeMessage(const TMessageRec& iMessage, const QString& iDatabaseID, int iSubPlaylist,
                               IPlaylistVersionInfo* iVersionInfo, const QDateTime& iSlot)
{
    if (iMessage.MessageType != MSG_NETWORKMSG || iMessage.Data.isEmpty() ||
        iMessage.Data[0].toString() != u"DB_PLAYLIST_CHANGE"_s)
        return false;
    Ref<IPersistentObject> payload = QueryRef<IPersistentObject>(iMessage.ExtData);
    if (!payload || payload->FindString(u"Database"_s, {}) != iDatabaseID)
        return false;
    static const QRegularExpression iso(uR"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{3}))?$)"_s);
    QDateTime slot;
    // Milliseconds are optional: the missing capture is empty and converts to 0. Text that does
    // not fit the pattern, such as a time with a zone suffix, leaves the slot invalid, which
    // equals no valid iSlot.
    if (const auto m = iso.match(payload->FindString(u"Slot"_s, {})); m.hasMatch())
        slot = QDateTime(QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                         QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt()));
    if (slot != iSlot)
        return false;
    // A payload without "SubPlaylist" counts as sub-playlist 0.
    if (payload->FindInteger(u"SubPlaylist"_s, 0) != iSubPlaylist)
        return false;
    // A caller that has no version to compare with takes the announcement as a change.
    if (!iVersionInfo)
        return true;
    Ref<IPersistentObject> version;
    const QString announced = payload->FindObject(u"VersionInfo"_s, version) ? version->FindString(u"Version"_s, {}) : QString();
    // An equal version means the caller already has that state. An announcement without version
    // information compares as an empty text and so counts as a change against a version that is
    // not empty.
    return announced != iVersionInfo->GetVersion();
}
