// The hour templates of a version-16 library, kept as item rows with attribute rows, become
// hour template documents of the model when the library is upgraded: the converter the library
// client hands the upgrade, on SQLite and PostgreSQL, in an instance made by the program's
// start-up. Each converted document loads as the template the old rows describe (items in
// position order, folder, item type, attribute filter).
#include "../app/startup_instance.h"
#include "db_test_support.h"

#include "app/factory/factory.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "db/schema/db_schema.h"
#include "db/schema/db_scripts.h"
#include "dbclient/templates/legacy_template.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

const char* const kSchema16SQLite =
#include "fixtures/schema16_sqlite.inc"
    ;
const char* const kSchema16PG =
#include "fixtures/schema16_pg.inc"
    ;

// Items out of position order; a type key with a capital inside, one no type has and none; a
// missing folder; an attribute without a value; attribute rows of a position with no item, and
// of positions another template's items have too.
const char* const kTemplates16 = R"SQL(
INSERT INTO config VALUES ('dbid', '{OLD}');
INSERT INTO config VALUES ('schemaversion', '16');
INSERT INTO templates (idx, name, description) VALUES (3, 'Morning', 'Drive time');
INSERT INTO templates (idx, name, description) VALUES (8, 'Night', NULL);
INSERT INTO templates (idx, name, description) VALUES (9, 'Über', 'Straßenverkehr');
INSERT INTO templateitems VALUES (3, 4, 12, 'Jingle');
INSERT INTO templateitems VALUES (3, 1, 7, 'Music');
INSERT INTO templateitems VALUES (3, 2, NULL, 'StationID');
INSERT INTO templateitems VALUES (3, 3, 5, 'NoSuchType');
INSERT INTO templateitems VALUES (3, 6, 5, NULL);
INSERT INTO templateitem_attributes VALUES (3, 1, 'Mood', 'calm');
INSERT INTO templateitem_attributes VALUES (3, 1, 'Age', 'new');
INSERT INTO templateitem_attributes VALUES (3, 1, 'Empty', NULL);
INSERT INTO templateitem_attributes VALUES (3, 2, 'Tempo', 'fast');
INSERT INTO templateitem_attributes VALUES (8, 1, 'Stray', 'x');
INSERT INTO templateitems VALUES (9, 1, 7, 'Advertising');
INSERT INTO templateitem_attributes VALUES (9, 1, 'Region', 'Nord');
)SQL";

struct TExpectedItem {
    QString Folder;
    TPlaylistItemType Type;
    QStringList Attributes;  // name=value in the filter's order
};

struct TExpectedTemplate {
    int ID;
    QString Name, Description;
    std::vector<TExpectedItem> Items;
};

const std::vector<TExpectedTemplate>& ExpectedTemplates()
{
    static const std::vector<TExpectedTemplate> expected = {
        {3,
         u"Morning"_s,
         u"Drive time"_s,
         {
             {u"7"_s, pitMusic, {u"Age=new"_s, u"Mood=calm"_s}},
             {QString(), pitStationID, {u"Tempo=fast"_s}},
             {u"5"_s, pitUnknown, {}},
             {u"12"_s, pitJingle, {}},
             {u"5"_s, pitUnknown, {}},
         }},
        {8, u"Night"_s, QString(), {}},
        {9, u"Über"_s, u"Straßenverkehr"_s, {{u"7"_s, pitAdvertising, {u"Region=Nord"_s}}}},
    };
    return expected;
}

QStringList Lines(IStrings& iStrings)
{
    QStringList result;
    for (int i = 0; i < iStrings.GetCount(); ++i)
        result << iStrings.GetItem(i);
    return result;
}

class LegacyTemplateUpgrade : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_TEST_DATABASE(fDatabase, GetParam());
        fDB = fDatabase->Open();
        ExecuteSQLScriptText(
            fDB.get(), QString::fromUtf8(GetParam() == TSQLSystem::PostgreSQL ? kSchema16PG : kSchema16SQLite), false);
        RecreateIndices(fDB.get(), Type());
        ExecuteSQLScriptText(fDB.get(), QString::fromUtf8(kTemplates16), false);
    }
    TDBSQLServerType Type() const { return GetParam() == TSQLSystem::PostgreSQL ? stPG : stSQLite; }
    IFactory* Factory() { return FactoryOf(fRun.instance()); }

    // The template as its rows say, and nothing else.
    static void ExpectTemplate(IDBTemplate& iTemplate, const TExpectedTemplate& iExpected)
    {
        EXPECT_EQ(iTemplate.GetName(), iExpected.Name);
        EXPECT_EQ(iTemplate.GetDescription(), iExpected.Description);
        ASSERT_EQ(iTemplate.GetCount(), int(iExpected.Items.size()));
        for (int i = 0; i < iTemplate.GetCount(); ++i) {
            SCOPED_TRACE(i);
            const TExpectedItem& expected = iExpected.Items[std::size_t(i)];
            Ref<IDBTemplateItem> item = iTemplate.GetItem(i);
            EXPECT_EQ(item->GetObjectClassID(), u"Random"_s);
            Ref<IRandomDBTemplateItem> random = QueryRef<IRandomDBTemplateItem>(item);
            ASSERT_TRUE(random);
            EXPECT_EQ(random->GetFolder(), expected.Folder);
            EXPECT_EQ(random->GetItemType(), expected.Type);
            EXPECT_EQ(Lines(*random->GetAttributes()), expected.Attributes);
        }
    }

    startuptest::TStartupInstance fRun;
    std::unique_ptr<TTestDatabase> fDatabase;
    Ref<ISQLConnection> fDB;
};

// The converter on the old tables: each template as its rows say, with its number as ID; a
// number no row has is refused.
TEST_P(LegacyTemplateUpgrade, TheOldRowsReadAsHourTemplates)
{
    for (const TExpectedTemplate& expected : ExpectedTemplates()) {
        SCOPED_TRACE(expected.ID);
        Ref<IDBTemplate> model = ReadLegacyTemplate(Factory(), fDB.get(), expected.ID);
        EXPECT_EQ(model->GetID(), QString::number(expected.ID));
        ExpectTemplate(*model, expected);
    }
    try {
        ConvertLegacyTemplate(Factory(), fDB.get(), 4);
        ADD_FAILURE() << "template 4 was converted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Invalid ID: 4"_s);
    }
}

// The upgrade with the library client's converter: every template row keeps its name and
// description and holds the document of its old items, which loads as the template the old
// rows described.
TEST_P(LegacyTemplateUpgrade, TheUpgradeStoresEachTemplatesDocument)
{
    TDBUpgradeCallbacks callbacks;
    ASSERT_TRUE(UpgradeSchema(fDB.get(), Type(), UseLegacyTemplateConverter(callbacks, Factory())));
    EXPECT_EQ(GetSchemaVersion(fDB.get()), 25);

    Ref<ISQLResultSet> rows
        = fDB->PrepareStatement(u"SELECT idx, name, description, xmldata FROM templates ORDER BY idx"_s)
              ->ExecuteQueryPrepared();
    std::size_t count = 0;
    while (rows->Next()) {
        ASSERT_LT(count, ExpectedTemplates().size());
        const TExpectedTemplate& expected = ExpectedTemplates()[count++];
        SCOPED_TRACE(expected.ID);
        EXPECT_EQ(rows->GetInt(1), expected.ID);
        EXPECT_EQ(rows->GetString(2), expected.Name);
        EXPECT_EQ(rows->GetString(3), expected.Description);

        Ref<IDBTemplate> stored = QueryRef<IDBTemplate>(Factory()->CreateObject(IID_IDBTemplate, 0));
        Ref<ISXMLDocument> document = Factory()->CreateXMLDocumentFromString(rows->GetMemo(4));
        EXPECT_EQ(document->GetDocumentElement()->GetNodeName(), u"DBTemplate"_s);
        stored->LoadFromXML(document->GetDocumentElement().get());
        ExpectTemplate(*stored, expected);
    }
    EXPECT_EQ(count, ExpectedTemplates().size());
}

INSTANTIATE_TEST_SUITE_P(Systems, LegacyTemplateUpgrade, testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL),
                         [](const auto& iInfo) { return std::string(DBTestSystemName(iInfo.param)); });

}  // namespace
