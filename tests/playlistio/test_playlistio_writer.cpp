// The document that is only built and saved (playlist files are written through it) against the
// full libxml2 document: the same building steps give the same bytes and read back the same, and
// what it does not do fails, marks it refused and sends the playlist save the long way.
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "classes/xml/sxml_writer.h"
#include "playlistio/storage/playlist_files.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "playlistio_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace playlistiotest;
using namespace Qt::StringLiterals;

namespace {

using TBuild = std::function<void(ISXMLDocument&)>;

// Everything a document shows of what was built: the saved forms, the markup of each element
// below the root, and what reading the nodes back answers.
QString Picture(ISXMLNode& iNode)
{
    // The picture of an element is its name, its attributes in square brackets, its text, both
    // forms of its markup in braces, then each child element pictured the same way in round
    // brackets. An element B with the text b and no attributes starts with "B[]=b{".
    QString text = iNode.GetNodeName();
    Ref<IStrings> attributes(new TStringsAdapter());
    iNode.GetAttributes(attributes.get());
    text += u"["_s + attributes->GetText().replace(u"\r\n"_s, u";"_s) + u"]"_s;
    // GetNodeText throws on an element that has child elements, so it is asked of text elements
    // alone.
    if (iNode.IsTextElement())
        text += u"="_s + iNode.GetNodeText();
    text += u"{"_s + iNode.GetXML(true) + u"|"_s + iNode.GetXML(false) + u"}"_s;
    Ref<ISXMLNodeList> children = iNode.GetChildNodes();
    // Text is a child node of its own, named #text, so names starting with # are left out and the
    // recursion follows elements.
    for (int i = 0; i < children->GetCount(); ++i)
        if (!children->GetItem(i)->GetNodeName().startsWith(u'#'))
            text += u"("_s + Picture(*children->GetItem(i)) + u")"_s;
    return text;
}

// Indented and Compact hold UTF-8 bytes, Markup the indented form as a string. Nodes stays empty
// for a document without a root.
struct TShown {
    QByteArray Indented, Compact;
    QString Markup, Nodes;
};

TShown Show(ISXMLDocument& iDocument)
{
    TShown shown{iDocument.GetXMLUTF8(true), iDocument.GetXMLUTF8(false), iDocument.GetXML(true), QString()};
    if (Ref<ISXMLNode> root = iDocument.GetDocumentElement())
        shown.Nodes = Picture(*root);
    return shown;
}

// Each Build runs on both documents and the full one supplies the expected values, so no markup is
// spelled out here and a new case is just another table entry.
TEST(WriteDocumentTest, BuildsTheSameBytesAsTheFullDocument)
{
    // Mixes markup characters, both kinds of quotes, a CR LF pair, a tab, a lone LF, characters of
    // two, three and four UTF-8 bytes, and a control character that XML 1.0 does not allow. The
    // space after \x01 has to stay: hex escapes are greedy and would take the e of "end" as a
    // further digit.
    const QString awkward = u"a & b < c > d \"q\" 'a'\r\nnext\tline\nlone feed \u00DC\u0141\u20AC \U0001F600 \x01 end"_s;
    const struct {
        const char* Name;
        TBuild Build;
    } kCases[] = {
        {"nothing", [](ISXMLDocument&) {}},
        {"an empty root",
         [](ISXMLDocument& d) { d.SetDocumentElement(d.CreateElement(u"Root"_s).get()); }},
        {"texts, attributes and escapes",
         [&](ISXMLDocument& d) {
             Ref<ISXMLNode> root = d.CreateElement(u"Playlist"_s);
             root->SetAttribute(u"Class"_s, u"List"_s);
             root->SetAttribute(u"Title"_s, awkward);
             // A null string as the value: both documents have to agree on how an empty attribute
             // is written, and likewise on the empty Blank element below.
             root->SetAttribute(u"Empty"_s, QString());
             root->AppendTextElement(u"Text"_s, awkward);
             root->AppendTextElement(u"Blank"_s, QString());
             Ref<ISXMLNode> item = d.CreateElement(u"Item"_s);
             item->SetAttribute(u"Name"_s, u"first"_s);
             // AddChild returns the new child, so Unit lands on Value and not on Item.
             item->AddChild(u"Value"_s, u"1"_s)->SetAttribute(u"Unit"_s, u"s"_s);
             item->AppendChild(d.CreateElement(u"Nothing"_s).get());
             root->AppendChild(item.get());
             d.SetDocumentElement(root.get());
         }},
        {"values replaced in place",
         [](ISXMLDocument& d) {
             Ref<ISXMLNode> root = d.CreateElement(u"Root"_s);
             root->SetAttribute(u"A"_s, u"1"_s);
             root->SetAttribute(u"B"_s, u"2"_s);
             // A is set again after B. If one document kept A in its first position and the other
             // moved it to the end, the bytes would differ.
             root->SetAttribute(u"A"_s, u"3"_s);
             Ref<ISXMLNode> text = root->AddChild(u"T"_s, u"old"_s);
             text->SetNodeText(u"new & better"_s);
             // Here the text is given to an element that was created empty and has no parent yet,
             // while T above had its old text replaced as a child of Root.
             Ref<ISXMLNode> set = d.CreateElement(u"Set"_s);
             set->SetNodeText(u"given later"_s);
             root->AppendChild(set.get());
             d.SetDocumentElement(root.get());
         }},
        {"moved, dropped and replaced elements",
         [](ISXMLDocument& d) {
             Ref<ISXMLNode> first = d.CreateElement(u"First"_s);
             Ref<ISXMLNode> a = first->AddChild(u"A"_s, u"a"_s);
             first->AppendTextElement(u"B"_s, u"b"_s);
             d.SetDocumentElement(first.get());
             Ref<ISXMLNode> second = d.CreateElement(u"Second"_s);
             Ref<ISXMLNode> holder = d.CreateElement(u"Holder"_s);
             second->AppendChild(holder.get());
             // First keeps B alone after this, and Holder contains A.
             holder->AppendChild(a.get());  // moved out of First
             // Holder is the sole child of Second at this point, so there must still be one Holder
             // afterwards and not two. The finished tree is Second with Holder (containing A) and
             // then Last.
             second->AppendChild(holder.get());  // moved to the end of its own parent
             second->AppendTextElement(u"Last"_s, u"z"_s);
             d.CreateElement(u"NeverPlaced"_s)->AppendTextElement(u"X"_s, u"x"_s);
             // Replaces First as the root, so neither First nor its remaining B may show up in the
             // saved forms.
             d.SetDocumentElement(second.get());
         }},
        {"mixed content and deep nesting",
         [](ISXMLDocument& d) {
             Ref<ISXMLNode> root = d.CreateElement(u"Root"_s);
             Ref<ISXMLNode> mixed = d.CreateElement(u"Mixed"_s);
             // Text directly beside child elements is where indenting is delicate, because added
             // white space would become part of the content.
             mixed->SetNodeText(u"text first"_s);
             mixed->AppendChild(d.CreateElement(u"Inner"_s).get());
             mixed->AppendTextElement(u"Child"_s, u"c"_s);
             root->AppendChild(mixed.get());
             // Each turn hangs a new element below the previous one. L0 is one level below Root
             // and L33 is thirty-four, which puts Bottom at thirty-five, and the indentation has
             // to agree at every depth.
             Ref<ISXMLNode> level = root;
             for (int i = 0; i < 34; ++i) {
                 Ref<ISXMLNode> next = d.CreateElement(u"L%1"_s.arg(i));
                 level->AppendChild(next.get());
                 level = next;
             }
             level->AppendTextElement(u"Bottom"_s, u"deep"_s);
             d.SetDocumentElement(root.get());
         }},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.Name);
        Ref<ISXMLDocument> full = CreateXMLDoc();
        Ref<ISXMLWriteDocument> written = CreateXMLWriteDoc();
        test.Build(*full);
        test.Build(*written);
        const TShown expected = Show(*full);
        const TShown got = Show(*written);
        // Compared as std::string, which gtest prints as readable text when a case fails.
        EXPECT_EQ(got.Indented.toStdString(), expected.Indented.toStdString());
        EXPECT_EQ(got.Compact.toStdString(), expected.Compact.toStdString());
        EXPECT_EQ(got.Markup.toStdString(), expected.Markup.toStdString());
        EXPECT_EQ(got.Nodes.toStdString(), expected.Nodes.toStdString());
        // Asked after Show, so it covers saving and reading back as well as the building.
        EXPECT_FALSE(written->Refused());
    }
}

// The same expectations run first on the full document and then on the written one, so an
// expectation that does not describe the full document fails in the first round.
TEST(WriteDocumentTest, ReadsBackAndFailsAsTheFullDocument)
{
    for (bool writeOnly : {false, true}) {
        SCOPED_TRACE(writeOnly ? "written" : "full");
        // Both arms of the conditional need one type, so the written document is held through the
        // base interface and cast back at the end to ask for Refused.
        Ref<ISXMLDocument> d = writeOnly ? Ref<ISXMLDocument>(CreateXMLWriteDoc().get()) : CreateXMLDoc();
        Ref<ISXMLNode> root = d->CreateElement(u"Root"_s);
        // Root is placed while still empty, so what is added through it afterwards has to show up
        // in the document.
        d->SetDocumentElement(root.get());
        root->SetAttribute(u"Kind"_s, u"k"_s);
        Ref<ISXMLNode> two = root->AddChild(u"Two"_s, u"2"_s);
        Ref<ISXMLNode> nested = d->CreateElement(u"Nested"_s);
        nested->AppendTextElement(u"X"_s, u"x"_s);
        root->AppendChild(nested.get());
        root->AppendTextElement(u"Two"_s, u"second"_s);

        EXPECT_TRUE(root->HasAttribute(u"Kind"_s));
        EXPECT_FALSE(root->HasAttribute(u"kind"_s));
        EXPECT_EQ(root->GetAttribute(u"Kind"_s), u"k"_s);
        EXPECT_TRUE(root->GetAttribute(u"Missing"_s).isEmpty());
        // Root's children are Two, Nested and Two: the first match gives the text, and the default
        // comes back just for a name that no child has.
        EXPECT_EQ(root->GetChildNodeText(u"Two"_s, u"none"_s), u"2"_s);
        EXPECT_EQ(root->GetChildNodeText(u"Three"_s, u"none"_s), u"none"_s);
        EXPECT_EQ(root->SelectNodes(u"Two"_s)->GetCount(), 2);
        EXPECT_EQ(root->SelectNode(u"Nested"_s)->GetChildNodes()->GetCount(), 1);
        EXPECT_EQ(root->GetChildNodes()->GetItem(0)->GetChildNodes()->GetItem(0)->GetNodeName(), u"#text"_s);
        // With three children the valid indexes are 0 to 2, so 3 is the first one past the end.
        EXPECT_THROW(root->GetChildNodes()->GetItem(3), ESXMLListIndexError);
        EXPECT_EQ(d->GetDocumentElement()->GetNodeName(), u"Root"_s);

        // Names with a space, with a leading digit or without any character are rejected, for
        // elements and attributes alike.
        EXPECT_THROW(d->CreateElement(u"no good"_s), ESXMLError);
        EXPECT_THROW(root->SetAttribute(u"1st"_s, u"v"_s), ESXMLError);
        EXPECT_THROW(root->AddChild(QString(), u"v"_s), ESXMLError);
        // Root is the parent of Nested, so this would close a loop in the tree, as would appending
        // Root to itself.
        EXPECT_THROW(nested->AppendChild(root.get()), ESXMLError);
        EXPECT_THROW(root->AppendChild(root.get()), ESXMLError);
        // Root has child elements, so its text can neither be read nor replaced.
        EXPECT_THROW(root->GetNodeText(), ESXMLError);
        EXPECT_THROW(root->SetNodeText(u"t"_s), ESXMLError);
        // A node belongs to the document that created it, and appending it to another document's
        // tree fails.
        Ref<ISXMLDocument> other = CreateXMLDoc();
        EXPECT_THROW(root->AppendChild(other->CreateElement(u"Foreign"_s).get()), ESXMLError);
        // None of the failures changed anything.
        EXPECT_EQ(two->GetNodeText(), u"2"_s);
        EXPECT_EQ(root->GetChildNodes()->GetCount(), 3);
        if (writeOnly) {
            // An ordinary mistake such as a bad name throws but does not mark the document. The
            // mark is kept for requests that the full document could have met.
            EXPECT_FALSE(dynamic_cast<ISXMLWriteDocument&>(*d).Refused());
        }
    }
}

// Whatever it does not do fails and leaves the document marked, so its builder can go the long way.
TEST(WriteDocumentTest, WhatItDoesNotDoMarksItRefused)
{
    // The three selection cases go through three different methods, because each accepts an
    // expression. Plain child names stay supported, as the test above shows.
    const struct {
        const char* Name;
        std::function<void(ISXMLDocument&, ISXMLNode&)> Ask;
    } kCases[] = {
        {"a path", [](ISXMLDocument&, ISXMLNode& n) { n.SelectNodes(u"A/B"_s); }},
        {"an absolute path", [](ISXMLDocument&, ISXMLNode& n) { n.SelectNode(u"/Root"_s); }},
        {"a predicate", [](ISXMLDocument&, ISXMLNode& n) { n.GetChildNodeText(u"A[@x=1]"_s, QString()); }},
        {"parsing", [](ISXMLDocument& d, ISXMLNode&) { d.SetXML(u"<A/>"_s); }},
        {"parsing bytes", [](ISXMLDocument& d, ISXMLNode&) { d.SetXMLUTF8("<A/>"); }},
        {"a processing instruction", [](ISXMLDocument& d, ISXMLNode&) { d.AddProcessingInstructions(u"x"_s, u"y"_s); }},
        {"selection namespaces", [](ISXMLDocument& d, ISXMLNode&) { d.SetSelectionNamespaces(u"xmlns:a=\"urn:a\""_s); }},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.Name);
        // A new document for each case, since a mark left by an earlier one would let the check of
        // Refused pass by itself.
        Ref<ISXMLWriteDocument> d = CreateXMLWriteDoc();
        Ref<ISXMLNode> root = d->CreateElement(u"Root"_s);
        d->SetDocumentElement(root.get());
        EXPECT_THROW(test.Ask(*d, *root), ESXMLError);
        // The exception has already been caught here, so the mark has to outlast it.
        EXPECT_TRUE(d->Refused());
    }
}

class WrittenPlaylistTest : public ::testing::Test {
protected:
    TInstance fInstance;
};

// A playlist with one item of every kind the program registers, each with texts that need
// escaping, characters beyond ASCII and a control character, empty and set values, saved as a
// playlist file: the file holds exactly the bytes the full document writes of the same playlist,
// and the document that is only written took the whole playlist without refusing anything.
TEST_F(WrittenPlaylistTest, EveryItemKindIsWrittenAsTheFullDocumentWritesIt)
{
    const QString awkward = u"<Title> & \"quotes\" \u0141\u00F3d\u017A \U0001F3B5\r\nline\t\x02"_s;
    Ref<IPlaylist> playlist = fInstance.factory()->CreatePlaylist();
    playlist->SetTitle(awkward);
    QStringList kinds;
    for (const Ref<IFactoryClass>& kind : fInstance.factory()->GetClasses(IID_IPlaylistItem)) {
        // A class whose instance does not offer the playlist item interface is skipped and not
        // counted in kinds.
        auto item = QueryRef<IPlaylistItem>(kind->CreateInstance(fInstance.get()));
        if (!item)
            continue;
        kinds << kind->GetClassID();
        item->SetTitle(awkward + kind->GetClassID());
        // The class ID was added just before, so the first item sees a size of 1 and gets an empty
        // artist and a duration of 11.25, the second gets the awkward artist and 12.25.
        item->SetArtist(kinds.size() % 2 ? QString() : awkward);
        item->SetComment(u"comment\r\nsecond line"_s);
        item->SetDuration(10 + kinds.size() + 0.25);
        item->GetAttributes()->SetValue(u"Genre"_s, awkward);
        item->GetAttributes()->SetValue(u"Empty"_s, QString());
        playlist->Add(item.get());
    }
    // Without this lower bound the test would still pass if hardly any classes were registered.
    ASSERT_GE(kinds.size(), 8) << kinds.join(u',').toStdString();
    Ref<IPlaylistItem> file = fInstance.FileItem(fInstance.Wav(u"audio/tone.wav"_s, 1.5));
    file->SetTitle(awkward);
    playlist->Add(file.get());
    auto container = fInstance.Make<IContainerPlaylistItem>("Container");
    container->GetPlaylist()->Add(fInstance.Titled("Silence", awkward, 1.5).get());
    container->GetPlaylist()->Add(fInstance.Titled("Silence", QString(), 3).get());
    playlist->Add(container.get());
    // The container's length settles at 1.5 + 3 = 4.5 seconds with some delay. The playlist is
    // saved three times below, and a container still changing in between could make the results
    // differ.
    ASSERT_TRUE(WaitUntil([&] { return std::abs(container->GetDuration() - 4.5) < 1e-9; }))
        << container->GetDuration();

    Ref<ISXMLDocument> full = CreateXMLDoc();
    // SaveAsXML creates its nodes with the document it is given, so the result has to go into that
    // same document.
    full->SetDocumentElement(playlist->SaveAsXML(full.get(), 0).get());
    const QByteArray expected = full->GetXMLUTF8(true);
    Ref<ISXMLWriteDocument> written = CreateXMLWriteDoc();
    written->SetDocumentElement(playlist->SaveAsXML(written.get(), 0).get());
    // The file comparison below cannot replace this check: a refused save goes the long way and
    // would still produce the expected bytes.
    EXPECT_FALSE(written->Refused());
    EXPECT_EQ(written->GetXMLUTF8(true).toStdString(), expected.toStdString());

    SavePlaylistToFile(playlist.get(), fInstance.File(u"every.qvp"_s));
    const QByteArray saved = ReadBytes(fInstance.File(u"every.qvp"_s));
    ASSERT_GT(saved.size(), 1000);
    EXPECT_EQ(saved.toStdString(), expected.toStdString());
    // Matching bytes say nothing about loading, so the file is also read back and compared by
    // structure.
    Ref<IPlaylist> loaded = CreatePlaylistFromFile(fInstance.get(), fInstance.File(u"every.qvp"_s), nullptr);
    EXPECT_EQ(Structure(loaded.get()), Structure(playlist.get()));
}

}  // namespace
