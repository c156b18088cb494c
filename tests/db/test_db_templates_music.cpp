// Music templates and transition templates in an instance made by the program's start-up: their
// stored XML and JSON forms against documents written by hand (new, and with import settings,
// transition rules and blocks of slots with hard and soft filters), the blocks a stored form
// names, the import settings of earlier versions, filter numbers out of range, and copies that
// share no slot with the template they came from.
#include "db_template_forms.h"

#include "classes/texts/value_text.h"
#include "dbclient/templates/db_music_template.h"
#include "playlist/search/playlist_import_settings.h"

#include <vector>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;

namespace {

// Fixture for templates made through the class factory. Its makers hand out fresh objects by
// interface ID, and its helpers load XML, compare stored forms and count slots, so each test needs
// to spell out just the documents it is about.
class DBMusicTemplates : public templatetest::DBTemplates {
protected:
    Ref<IDBMusicTemplate> NewMusicTemplate()
    {
        return QueryRef<IDBMusicTemplate>(Factory()->CreateObject(IID_IDBMusicTemplate, 0));
    }
    Ref<IDBTransitionTemplate> NewTransitionTemplate()
    {
        return QueryRef<IDBTransitionTemplate>(Factory()->CreateObject(IID_IDBTransitionTemplate, 0));
    }
    Ref<IDBMusicBlockConfigItem> NewSlot()
    {
        return QueryRef<IDBMusicBlockConfigItem>(Factory()->CreateObject(IID_IDBMusicBlockConfigItem, 0));
    }
    Ref<IDBTransitionRule> NewRule() { return QueryRef<IDBTransitionRule>(Factory()->CreateObject(IID_IDBTransitionRule, 0)); }
    // The lambda gives ExpectFormsOf a maker of new templates, so stored forms can be loaded into
    // an object that has none of iTemplate's state. Both documents are the full expected form, not
    // a fragment.
    void ExpectMusicForms(IDBMusicTemplate& iTemplate, const QString& iXML, const QString& iJSON)
    {
        ExpectFormsOf(iTemplate, [this] { return Ref<ISerializable>(NewMusicTemplate()); }, iXML, iJSON);
    }
    void LoadXML(ISerializable& iObject, const QString& iXML)
    {
        // The parsed document is a temporary that lives until the end of this statement, so the
        // raw element pointer stays valid for the load. Keeping that pointer beyond the statement
        // would need a Ref to the document as well.
        iObject.LoadFromXML(Factory()->CreateXMLDocumentFromString(iXML)->GetDocumentElement().get());
    }
    // The slot counts of the sixteen blocks.
    static std::vector<int> SlotCounts(IDBMusicTemplate& iTemplate)
    {
        std::vector<int> result;
        // Block numbers start at 1, so the count of block n lands at index n - 1: block 7 is the
        // seventh number of an expected vector.
        for (int block = 1; block <= 16; ++block)
            result.push_back(iTemplate.GetBlockConfig(block)->GetCount());
        return result;
    }
};

// Blocks k in XML: the elements of the blocks from iFirst to iLast without content.
QString EmptyBlocksXML(int iFirst, int iLast)
{
    QString result;
    // Both ends are included: (1, 2) gives the elements for blocks 1 and 2, and a first number
    // above the last gives an empty string.
    for (int block = iFirst; block <= iLast; ++block)
        result += u"<BlockConfig Block=\"%1\"/>"_s.arg(block);
    return result;
}
// JSON blocks carry no number and are known by their position, so a count is enough here. The
// result has no comma at either end; callers put ", " between it and its neighbours.
QString EmptyBlocksJSON(int iCount)
{
    QStringList blocks;
    for (int i = 0; i < iCount; ++i)
        blocks << u"{\"Items\": []}"_s;
    return blocks.join(u", "_s);
}

TEST_F(DBMusicTemplates, NewTemplatesRulesAndSlotsAreStoredBare)
{
    Ref<IDBMusicTemplate> music = NewMusicTemplate();
    ASSERT_TRUE(music);
    // The two forms differ for a new template: the XML leaves the import settings out, while the
    // JSON names their class. Both list all sixteen blocks even though they are empty.
    ExpectMusicForms(*music, u"<TDBMusicTemplate>"_s + EmptyBlocksXML(1, 16) + u"</TDBMusicTemplate>"_s,
                     uR"({"ImportSettings": {"Class": "TPlaylistImportSettings"}, "BlockConfig": [)"_s + EmptyBlocksJSON(16)
                         + u"]}"_s);
    // 0 and 17 are the first numbers outside the valid range 1 to 16 on either side; both throw
    // instead of returning null or a neighbouring block.
    EXPECT_THROW(music->GetBlockConfig(0), ERangeError);
    EXPECT_THROW(music->GetBlockConfig(17), ERangeError);
    // These are the values that the bare BlockConfig elements above leave unsaid. Changing a
    // default would change the meaning of stored templates that omit it.
    EXPECT_EQ(music->GetBlockConfig(16)->GetSource(), msInternal);
    EXPECT_EQ(music->GetBlockConfig(16)->GetMode(), mbmExactRepeat);

    // A new rule and a new slot carry their constructor's folder; what a form lacks is default.
    Ref<IDBTransitionRule> rule = NewRule();
    // A music item count of 1 is the default and is therefore missing from the form below, just
    // like the ahead count of 0.
    EXPECT_EQ(rule->GetMusicItemCount(), 1);
    EXPECT_EQ(rule->GetMinAheadCount(), 0);
    EXPECT_EQ(CanonicalXML(rule->GetXML(false)), CanonicalXML(uR"(<TransitionRule Folder="unsorted"/>)"_s));
    Ref<IDBMusicBlockConfigItem> slot = NewSlot();
    EXPECT_EQ(CanonicalXML(slot->GetXML(false)), CanonicalXML(uR"(<BlockConfigItem Folder="unsorted"/>)"_s));
    // Loading does not keep the constructor's folder: an element without Folder turns "unsorted"
    // into an empty string. That is why "unsorted" has to be written out for a new slot.
    LoadXML(*slot, u"<BlockConfigItem/>"_s);
    EXPECT_EQ(slot->GetFolder(), QString());
    EXPECT_EQ(slot->GetMode(), imFolder);

    Ref<IDBTransitionTemplate> transitions = NewTransitionTemplate();
    ASSERT_TRUE(transitions);
    // Unlike the music template, a transition template stores its class on its own root in both
    // forms, and an empty rule list is left out altogether.
    ExpectFormsOf(*transitions, [this] { return Ref<ISerializable>(NewTransitionTemplate()); },
                  uR"(<TDBTransitionTemplate Class="TDBTransitionTemplate"/>)"_s, uR"({"Class": "TDBTransitionTemplate"})"_s);
    transitions->SetName(u"Jingles"_s);
    transitions->SetDescription(u"Between songs"_s);
    Ref<IDBTransitionRule> matching = NewRule();
    matching->SetMatchArtist(true);
    // One added rule is enough to make the Rules element appear. The rule still has its
    // constructor's folder, so the form shows Folder beside the one property set here.
    transitions->GetRules()->Add(matching.get());
    ExpectFormsOf(*transitions, [this] { return Ref<ISerializable>(NewTransitionTemplate()); },
                  uR"(<TDBTransitionTemplate Class="TDBTransitionTemplate" Name="Jingles" Description="Between songs">
  <Rules><TransitionRule Folder="unsorted" MatchArtist="true"/></Rules>
</TDBTransitionTemplate>)"_s,
                  uR"({"Class": "TDBTransitionTemplate", "Name": "Jingles", "Description": "Between songs",
  "Rules": {"Items": [{"Folder": "unsorted", "MatchArtist": true}]}})"_s);
}

TEST_F(DBMusicTemplates, ImportSettingsRulesAndSlotsWithFiltersRoundTrip)
{
    Ref<IDBMusicTemplate> music = NewMusicTemplate();
    music->SetName(u"Rock hour"_s);
    music->SetDescription(u"Guitars"_s);
    music->GetImportSettings()->SetImportStyle(isHour);
    music->GetImportSettings()->SetSourceFolder(u"/imports"_s);
    // An untouched rule goes in ahead of the full one, so the forms show both that a bare rule is
    // kept and that the rules stay in the order they were added.
    music->GetTransitionRules()->Add(NewRule().get());
    Ref<IDBTransitionRule> rule = NewRule();
    rule->SetMusicItemCount(3);
    rule->SetMinAheadCount(1);
    rule->SetItem1AttributeName(u"Tempo"_s);
    rule->SetItem1AttributeValue(u"Fast"_s);
    // The second item gets an attribute name but no value, so neither form has an
    // Item2AttributeValue.
    rule->SetItem2AttributeName(u"Tempo"_s);
    rule->SetFolder(u"22"_s);
    rule->SetRecursive(true);
    rule->SetMatchArtist(true);
    music->GetTransitionRules()->Add(rule.get());

    Ref<IDBMusicBlockConfig> block = music->GetBlockConfig(3);
    block->SetSource(msHybrid);
    block->SetMode(mbmRandom);
    // This slot keeps the default mode imFolder, which is why its stored form has no Mode, while
    // the slot for a single item further down must name its own.
    Ref<IDBMusicBlockConfigItem> folderSlot = NewSlot();
    folderSlot->SetFolder(u"5"_s);
    folderSlot->SetRecursive(true);
    folderSlot->SetItemType(pitMusic);
    Ref<IStrings> hard(new TStringsAdapter());
    hard->SetValue(u"Decade"_s, u"80s"_s);
    folderSlot->SetAttributes(hard.get());
    hard->SetValue(u"Decade"_s, u"90s"_s);  // the slot holds a copy
    // The numbers are priority 1 and penalty 10, then maximum count and weight for each value.
    // Inside a filter, zeros and empty modifiers are written out: "Calm" is stored with MaxCount 0
    // and "Happy" with an empty Modifier.
    folderSlot->SetSoftAttributeFilters({TSoftAttributeFilter{u"Mood"_s, 1, 10, {{u"Happy"_s, QString(), 2, 100}, {u"Calm"_s, u"!"_s, 0, 50}}}});
    folderSlot->SetOpener(u"31"_s);
    folderSlot->SetCloser(u"32"_s);
    folderSlot->SetNoOverrun(true);
    block->Add(folderSlot.get());
    Ref<IDBMusicBlockConfigItem> itemSlot = NewSlot();
    itemSlot->SetMode(imSpecificItem);
    // Without this the constructor's "unsorted" would be stored too, and the slot's form would
    // hold more than Mode and Item.
    itemSlot->SetFolder(QString());
    itemSlot->SetItem(u"77"_s);
    block->Add(itemSlot.get());
    music->GetBlockConfig(16)->Add(NewSlot().get());
    // A slot that shared the list passed to it would now answer "90s".
    EXPECT_EQ(folderSlot->GetAttributes()->GetValue(u"Decade"_s), u"80s"_s);

    // The blocks add up to sixteen: 1 and 2 empty, 3 filled, 4 to 15 empty, and 16 with one new
    // slot.
    const QString xml = uR"(<TDBMusicTemplate Name="Rock hour" Description="Guitars">
  <ImportSettings Class="TPlaylistImportSettings"><ImportStyle>Hour</ImportStyle><SourceFolder>/imports</SourceFolder></ImportSettings>
  <TransitionRules>
    <TransitionRule Folder="unsorted"/>
    <TransitionRule MusicItemCount="3" MinAheadCount="1" Item1AttributeName="Tempo" Item1AttributeValue="Fast"
        Item2AttributeName="Tempo" Folder="22" Recursive="true" MatchArtist="true"/>
  </TransitionRules>)"_s + EmptyBlocksXML(1, 2)
                      + uR"(<BlockConfig Block="3" Source="Hybrid" Mode="Random">
    <BlockConfigItem Folder="5" Recursive="true" ItemType="Music">
      <Attributes><Item><Name>Decade</Name><Value>80s</Value></Item></Attributes>
      <Opener>31</Opener>
      <Closer>32</Closer>
      <NoOverrun>on</NoOverrun>
      <SoftAttributeFilters>
        <Filter Name="Mood" Priority="1" Penalty="10">
          <FilterValue Value="Happy" Modifier="" MaxCount="2" Weight="100"/>
          <FilterValue Value="Calm" Modifier="!" MaxCount="0" Weight="50"/>
        </Filter>
      </SoftAttributeFilters>
    </BlockConfigItem>
    <BlockConfigItem><Mode>SpecificItem</Mode><Item>77</Item></BlockConfigItem>
  </BlockConfig>)"_s + EmptyBlocksXML(4, 15)
                      + uR"(<BlockConfig Block="16"><BlockConfigItem Folder="unsorted"/></BlockConfig>
</TDBMusicTemplate>)"_s;
    // Here the position alone places a block, so the pieces must come to 2 + 1 + 12 + 1 = 16. A
    // few values change shape against the XML: NoOverrun is true instead of "on", and the
    // attributes are one object with the names as keys.
    const QString json = uR"({"Name": "Rock hour", "Description": "Guitars",
  "ImportSettings": {"Class": "TPlaylistImportSettings", "ImportStyle": "Hour", "SourceFolder": "/imports"},
  "TransitionRules": {"Items": [
    {"Folder": "unsorted"},
    {"MusicItemCount": 3, "MinAheadCount": 1, "Item1AttributeName": "Tempo", "Item1AttributeValue": "Fast",
     "Item2AttributeName": "Tempo", "Folder": "22", "Recursive": true, "MatchArtist": true}]},
  "BlockConfig": [)"_s + EmptyBlocksJSON(2)
                       + uR"(, {"Source": "Hybrid", "Mode": "Random", "Items": [
      {"Folder": "5", "Recursive": true, "ItemType": "Music", "Attributes": {"Decade": "80s"}, "Opener": "31",
       "Closer": "32", "NoOverrun": true,
       "SoftAttributeFilters": [{"Name": "Mood", "Priority": 1, "Penalty": 10, "Values": [
         {"Value": "Happy", "Modifier": "", "MaxCount": 2, "Weight": 100},
         {"Value": "Calm", "Modifier": "!", "MaxCount": 0, "Weight": 50}]}]},
      {"Mode": "SpecificItem", "Item": "77"}]}, )"_s
                       + EmptyBlocksJSON(12) + uR"(, {"Items": [{"Folder": "unsorted"}]}]})"_s;
    ExpectMusicForms(*music, xml, json);
}

TEST_F(DBMusicTemplates, StoredFormsNameTheirBlocksAndEarlierImportSettingsLoad)
{
    // XML: the blocks named by a usable number; the later of two elements for one block wins;
    // a form without import settings leaves them as they were.
    Ref<IDBMusicTemplate> music = NewMusicTemplate();
    // The form below does not mention block 1, so the count of 0 expected for it shows that a load
    // empties blocks the form leaves out.
    music->GetBlockConfig(1)->Add(NewSlot().get());
    music->GetImportSettings()->SetSourceFolder(u"/kept"_s);
    // Block 7 comes twice, with one slot and then with two. The result is two slots and the later
    // mode, so the second element replaces the first and does not add to it. The numbers 0, 17 and
    // "x" and the missing number are passed over without an exception, unlike in GetBlockConfig.
    LoadXML(*music, uR"(<TDBMusicTemplate>
  <BlockConfig Block="3"><BlockConfigItem/></BlockConfig>
  <BlockConfig Block="7" Mode="Exact"><BlockConfigItem/></BlockConfig>
  <BlockConfig Block="7" Mode="OrderRandom"><BlockConfigItem/><BlockConfigItem/></BlockConfig>
  <BlockConfig Block="0"><BlockConfigItem/></BlockConfig>
  <BlockConfig Block="17"><BlockConfigItem/></BlockConfig>
  <BlockConfig Block="x"><BlockConfigItem/></BlockConfig>
  <BlockConfig><BlockConfigItem/></BlockConfig>
</TDBMusicTemplate>)"_s);
    EXPECT_EQ(SlotCounts(*music), (std::vector<int>{0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(music->GetBlockConfig(7)->GetMode(), mbmOrderRandom);
    EXPECT_EQ(music->GetImportSettings()->GetSourceFolder(), u"/kept"_s);
    // An ImportSettings element, once present, resets the settings before it is read: it names no
    // source folder, and "/kept" is gone.
    LoadXML(*music, uR"(<TDBMusicTemplate><ImportSettings><ImportStyle>Block</ImportStyle></ImportSettings></TDBMusicTemplate>)"_s);
    EXPECT_EQ(music->GetImportSettings()->GetSourceFolder(), QString());
    EXPECT_EQ(music->GetImportSettings()->GetImportStyle(), isBlock);

    // JSON: the first sixteen array elements are blocks 1 on; the import settings' keys of the
    // template's own object are read, and an "ImportSettings" member overrides them.
    const struct {
        const char* Name;
        const char* JSON;
        std::vector<int> Slots;
        TPlaylistImportStyle Style;
        const char* SourceFolder;
    } cases[] = {
        {"five blocks", R"({"BlockConfig": [{"Items": [{}]}, {}, {"Items": [{}, {}]}, {}, {"Items": [{}]}]})",
         {1, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, isDay, ""},
        {"earlier import settings", R"({"Name": "Old", "ImportStyle": "Block", "SourceFolder": "/old"})",
         std::vector<int>(16, 0), isBlock, "/old"},
        {"both", R"({"ImportStyle": "Block", "SourceFolder": "/old", "ImportSettings": {"SourceFolder": "/new"}})",
         std::vector<int>(16, 0), isDay, "/new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IDBMusicTemplate> loaded = NewMusicTemplate();
        // The last block is filled beforehand and each case expects 0 there, including the two
        // whose JSON has no BlockConfig, so loading must clear old slots.
        loaded->GetBlockConfig(16)->Add(NewSlot().get());
        loaded->Load(JSONToPersistentStorage(QString::fromUtf8(c.JSON)).get());
        EXPECT_EQ(SlotCounts(*loaded), c.Slots);
        // In the case "both" the style is isDay although the outer object says "Block": the
        // ImportSettings member replaces the outer keys as a whole, even those it does not name
        // itself.
        EXPECT_EQ(loaded->GetImportSettings()->GetImportStyle(), c.Style);
        EXPECT_EQ(loaded->GetImportSettings()->GetSourceFolder(), QString::fromUtf8(c.SourceFolder));
    }
    QString seventeen = u"{\"BlockConfig\": ["_s;
    // The first sixteen elements have one slot each and the seventeenth has three, so an extra
    // element that ended up in some block would show as a count of 3.
    for (int i = 0; i < 17; ++i)
        seventeen += (i ? u", "_s : QString()) + (i == 16 ? u"{\"Items\": [{}, {}, {}]}"_s : u"{\"Items\": [{}]}"_s);
    music->Load(JSONToPersistentStorage(seventeen + u"]}"_s).get());
    EXPECT_EQ(SlotCounts(*music), std::vector<int>(16, 1));

    // Soft filter values: the defaults of absent numbers, and numbers beyond 32 bits refused.
    Ref<IDBMusicBlockConfigItem> slot = NewSlot();
    // The priority "x" reads as 0, an absent weight as 100 and an absent maximum count as 0. The
    // empty Filter element is kept as a filter without name or values.
    LoadXML(*slot, uR"(<BlockConfigItem><SoftAttributeFilters>
  <Filter Name="Mood" Priority="x"><FilterValue Value="Happy"/><FilterValue Value="Sad" MaxCount="3" Weight="20"/></Filter>
  <Filter/>
</SoftAttributeFilters></BlockConfigItem>)"_s);
    EXPECT_EQ(slot->GetSoftAttributeFilters(),
              (TSoftAttributeFilters{{u"Mood"_s, 0, 0, {{u"Happy"_s, QString(), 0, 100}, {u"Sad"_s, QString(), 3, 20}}},
                                     {QString(), 0, 0, {}}}));
    // The new list replaces the two filters loaded from XML. "Key" has no Values member and gets
    // an empty list.
    slot->Load(JSONToPersistentStorage(
                   uR"({"SoftAttributeFilters": [{"Name": "Tempo", "Penalty": 5, "Values": [{"Value": "Fast", "Weight": 70}]}, {"Name": "Key"}]})"_s)
                   .get());
    EXPECT_EQ(slot->GetSoftAttributeFilters(),
              (TSoftAttributeFilters{{u"Tempo"_s, 0, 5, {{u"Fast"_s, QString(), 0, 70}}}, {u"Key"_s, 0, 0, {}}}));
    // 4294967296 is 2 to the power of 32; cut down to 32 bits it would become 0 and pass for an
    // ordinary priority.
    EXPECT_THROW(slot->Load(JSONToPersistentStorage(uR"({"Folder": "2", "SoftAttributeFilters": [{"Priority": 4294967296}]})"_s).get()),
                 ERangeError);
    // A refused load changes nothing: the two earlier filters remain, and the folder is still
    // empty although the refused object names "2". The numbers must therefore be checked before
    // any part of the slot is replaced.
    EXPECT_EQ(slot->GetSoftAttributeFilters().size(), 2);
    EXPECT_EQ(slot->GetFolder(), QString());
    slot->Clear();
    EXPECT_TRUE(slot->GetSoftAttributeFilters().isEmpty());
}

// A copy of a music template holds copies of the slots: editing the copy (an editor's working
// copy, a dialog that is cancelled) leaves the template it came from alone.
TEST_F(DBMusicTemplates, ACopySharesNoSlotWithItsSource)
{
    Ref<IDBMusicTemplate> original = NewMusicTemplate();
    original->SetName(u"Morning"_s);
    Ref<IDBMusicBlockConfigItem> slot = NewSlot();
    slot->SetFolder(u"5"_s);
    slot->SetSoftAttributeFilters({TSoftAttributeFilter{u"Mood"_s, 1, 10, {{u"Happy"_s, QString(), 2, 100}}}});
    original->GetBlockConfig(2)->Add(slot.get());
    original->GetBlockConfig(2)->SetMode(mbmExact);

    // Both ways of copying run against the same original, so a change that leaked through in the
    // first pass would also upset the second.
    for (const bool viaClone : {false, true}) {
        SCOPED_TRACE(viaClone ? "Clone" : "Assign");
        Ref<IDBMusicTemplate> copy = viaClone ? QueryRef<IDBMusicTemplate>(original->Clone()) : NewMusicTemplate();
        if (!viaClone)
            copy->Assign(original.get());
        ASSERT_TRUE(copy);
        // This has to come before the edits below, which make the copy differ on purpose.
        EXPECT_TRUE(copy->Equals(original.get(), 0));
        Ref<IDBMusicBlockConfigItem> copied = copy->GetBlockConfig(2)->GetItem(0);
        EXPECT_NE(copied.get(), slot.get());
        EXPECT_EQ(copy->GetBlockConfig(2)->GetMode(), mbmExact);
        // Three kinds of sharing are tried: a plain property of the slot, its filter list, and the
        // block's own list of slots.
        copied->SetFolder(u"9"_s);
        copied->SetSoftAttributeFilters({});
        copy->GetBlockConfig(2)->Add(NewSlot().get());
        EXPECT_EQ(slot->GetFolder(), u"5"_s);
        EXPECT_EQ(slot->GetSoftAttributeFilters().size(), 1);
        EXPECT_EQ(original->GetBlockConfig(2)->GetCount(), 1);
        // Adding a slot stores the object itself, not a copy. The checks on slot above therefore
        // really look at the original's content.
        EXPECT_EQ(original->GetBlockConfig(2)->GetItem(0).get(), slot.get());
    }
}

}  // namespace
