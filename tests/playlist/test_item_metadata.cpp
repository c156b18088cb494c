// The metadata of a playlist position: its stored fields and their form, the change details of
// its setters, and the change found at the end of an update.
#include "playlist/playlist/item_metadata.h"

#include "classes/xml/sxml.h"

#include "classes/threads/message_bus.h"

#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

namespace {

class ItemMetadataTest : public ::testing::Test {
protected:
    ItemMetadataTest()
    {
        // Attached in the constructor, so in each test the reports of this metadata are checked
        // for their message type and not just for their bits.
        fMetadata->SetOnSyncChange([this](TUpdateObject*, TObjectID, TMessageType iType, std::uint32_t iChanges) {
            EXPECT_EQ(iType, MSG_METADATA_CHANGE);
            fChanges.push_back(iChanges);
        });
    }

    // Static, because it runs in a member initialiser while the fixture is still being built and
    // needs nothing but the dispatcher.
    static Ref<TTestInstance> NewInstance(TMessageDispatcher& iDispatcher)
    {
        Ref<TTestInstance> instance(new TTestInstance());
        instance->SetMessageDispatcher(&iDispatcher);
        return instance;
    }

    // The order of these members counts: each of the next two is made from the one before it, and
    // C++ initialises them as they are declared.
    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance = NewInstance(fDispatcher);
    Ref<TPlaylistItemMetadata> fMetadata = Create<TPlaylistItemMetadata>(fInstance.get(), nullptr);
    std::vector<std::uint32_t> fChanges;
};

}  // namespace

TEST_F(ItemMetadataTest, StartsEmptyAndEachSetterReportsItsOwnDetailOnlyOnAChange)
{
    EXPECT_EQ(fMetadata->GetState(), pisNormal);
    EXPECT_TRUE(fMetadata->GetFlags().IsEmpty());
    EXPECT_TRUE(fMetadata->GetUniqueID().isEmpty());
    // A start time that is not known is -1, whereas a duration that is not known is 0.
    for (int t = 0; t < StartTimeTypeCount; ++t)
        EXPECT_EQ(fMetadata->GetStartTime(TStartTimeType(t)), -1);
    for (int t = 0; t < CalculatedDurationTypeCount; ++t)
        EXPECT_EQ(fMetadata->GetCalculatedDuration(TCalculatedDurationType(t)), 0);

    fMetadata->SetUniqueID(QStringLiteral("{A}"));
    // The same ID again reports nothing: four setter calls, three entries.
    fMetadata->SetUniqueID(QStringLiteral("{A}"));
    fMetadata->SetState(pisPlayed);
    fMetadata->SetFlags(TPlaylistItemFlags{pifDummy});
    EXPECT_EQ(fChanges, (std::vector<std::uint32_t>{cdMDGeneral, cdMDState, cdMDFlags}));
    EXPECT_EQ(fMetadata->GetState(), pisPlayed);
}

TEST_F(ItemMetadataTest, StatusAndDurationsReportOnceWhenTheyDifferAtTheEndOfTheUpdate)
{
    {
        // Setting the overflow flag and clearing it again leaves the status as it was when the
        // update began, and only the state at the end is compared.
        TUpdateScope<TPlaylistItemMetadata> update(*fMetadata);
        fMetadata->SetStatusFlags({pisfOverflow});
        fMetadata->SetStatusFlags({});
        fMetadata->SetStartTime(sttCalculated, 46000.5);  // start times alone report nothing
    }
    EXPECT_TRUE(fChanges.empty());
    // The start time was stored although nothing was reported, so whoever shows start times cannot
    // rely on this report.
    EXPECT_EQ(fMetadata->GetStartTime(sttCalculated), 46000.5);

    {
        TUpdateScope<TPlaylistItemMetadata> update(*fMetadata);
        fMetadata->SetCalculatedDuration(cdtRemaining, 12.5);
        fMetadata->SetStatusFlags({pisfRealtime});
    }
    // A duration and a flag have both changed, yet there is one entry with one detail, because the
    // comparison at the end covers them together.
    EXPECT_EQ(fChanges, std::vector<std::uint32_t>{cdMDStatus});
    EXPECT_TRUE(fMetadata->GetStatusFlags().Contains(pisfRealtime));
}

TEST_F(ItemMetadataTest, StoresIDAndStateAsAttributesAndTheStateAlways)
{
    Ref<ISXMLDocument> doc = CreateXMLDoc();
    // An empty ID and empty flags are left out, but the state is written even when it has its
    // initial value.
    EXPECT_EQ(fMetadata->SaveAsXML(doc.get(), 0)->GetXML(false), QStringLiteral("<Metadata State=\"Normal\"/>"));

    fMetadata->SetUniqueID(QStringLiteral("{B}"));
    fMetadata->SetState(pisSkipped);
    fMetadata->SetFlags(TPlaylistItemFlags{pifDummy});
    const QString xml = fMetadata->SaveAsXML(CreateXMLDoc().get(), 0)->GetXML(false);
    EXPECT_EQ(xml, QStringLiteral("<Metadata ID=\"{B}\" State=\"Skipped\"><Flags><Flag Name=\"Dummy\" Value=\"on\"/></Flags></Metadata>"));
    // The metadata filter leaves all of it out.
    EXPECT_EQ(fMetadata->SaveAsXML(CreateXMLDoc().get(), pidMetadataFilter)->GetXML(false), QStringLiteral("<Metadata/>"));

    Ref<TPlaylistItemMetadata> loaded = Create<TPlaylistItemMetadata>(fInstance.get(), nullptr);
    loaded->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement().get());
    EXPECT_EQ(loaded->GetUniqueID(), QStringLiteral("{B}"));
    EXPECT_EQ(loaded->GetState(), pisSkipped);
    EXPECT_TRUE(loaded->GetFlags().Contains(pifDummy));

    Ref<TPlaylistItemMetadata> bare = Create<TPlaylistItemMetadata>(fInstance.get(), nullptr);
    bare->LoadFromXML(CreateXMLDocFromXML(QStringLiteral("<Metadata ID=\"{C}\"/>"))->GetDocumentElement().get());
    // Metadata without a State attribute loads without complaint and counts as normal.
    EXPECT_EQ(bare->GetState(), pisNormal);
}

TEST_F(ItemMetadataTest, AssignCopiesTheStoredFieldsAndTheActualStartOnly)
{
    fMetadata->SetUniqueID(QStringLiteral("{D}"));
    fMetadata->SetState(pisPlayed);
    fMetadata->SetStartTime(sttStarted, 46001.25);
    // The calculated start and the duration below are results of a calculation and are given
    // values here to show that Assign leaves them behind.
    fMetadata->SetStartTime(sttCalculated, 46001.0);
    fMetadata->SetCalculatedDuration(cdtUnderrun, 5);

    Ref<TPlaylistItemMetadata> copy = Create<TPlaylistItemMetadata>(fInstance.get(), nullptr);
    copy->Assign(fMetadata.get());
    EXPECT_EQ(copy->GetUniqueID(), QStringLiteral("{D}"));
    EXPECT_EQ(copy->GetState(), pisPlayed);
    EXPECT_EQ(copy->GetStartTime(sttStarted), 46001.25);
    // Still the initial -1, although the source has a value: the copy's own calculation has to
    // supply it.
    EXPECT_EQ(copy->GetStartTime(sttCalculated), -1);
    EXPECT_EQ(copy->GetCalculatedDuration(cdtUnderrun), 0);
}
