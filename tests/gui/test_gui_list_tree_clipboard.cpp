// Copy, cut and paste of the list trees through the real X clipboard (run under xvfb-run on the
// xcb platform): what the tree puts there is read back by another program (xclip) as the list's
// XML in its clipboard formats, and pasted into another tree as copies in front of the focused
// row, or at the end without one; text another program put there is no list to paste.
#include "list_tree_bed.h"

#include "classes/lists/serializable_list.h"
#include "classes/persist/clipboard.h"
#include "classes/xml/sxml.h"

#include <gtest/gtest.h>
#include <QtCore/QProcess>
#include <QtGui/QGuiApplication>

using namespace listtreetest;

namespace {

class ListTreeClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "needs an X server: run under xvfb-run -a with QT_QPA_PLATFORM=xcb";
    }

    std::unique_ptr<TSerializableListTreeView> Tree(IBaseList* iList)
    {
        auto tree = std::make_unique<TSerializableListTreeView>(fBed.Instance());
        tree->resize(300, 200);
        tree->AttachList(iList);
        tree->show();
        return tree;
    }

    // What xclip reads from the clipboard (iTarget: the X target to ask for). The events run
    // meanwhile: this process owns the clipboard and answers xclip's request itself.
    QByteArray ReadClipboard(const QString& iTarget)
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                              QStringLiteral("clipboard"), QStringLiteral("-t"), iTarget});
        EXPECT_TRUE(xclip.waitForStarted(10000)) << "xclip is needed (scripts/deps/gui.txt)";
        EXPECT_TRUE(guitest::PumpUntil([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
        return xclip.readAllStandardOutput();
    }

    // The list an XML text holds, read as a list of iKind's class.
    Ref<IBaseList> ListOfXML(IBaseList* iKind, const QString& iXML)
    {
        Ref<IBaseList> result = iKind->CreateEmpty();
        const Ref<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
        result->LoadFromXML(document->GetDocumentElement().get());
        return result;
    }

    TListBed fBed;
};

TEST_F(ListTreeClipboardTest, CopyCutAndPasteGoThroughTheXClipboard)
{
    Ref<IBaseList> rules = fBed.RuleList("ABC");
    Ref<IBaseList> target = fBed.RuleList("XY");
    dynamic_cast<IConfigObject*>(fBed.Object('C'))->SetEnabled(false);
    auto from = Tree(rules.get());
    auto to = Tree(target.get());
    auto* serializable = dynamic_cast<ISerializableList*>(rules.get());
    ASSERT_TRUE(serializable);

    // Copy: another program sees the list's formats and reads the selection's XML.
    fBed.Select(*from, "AC");
    from->CopySelection();
    const QString targets = QString::fromUtf8(ReadClipboard(QStringLiteral("TARGETS")));
    EXPECT_TRUE(targets.contains(SerializableListMimeType(serializable))) << targets.toStdString();
    const QString text = QString::fromUtf8(ReadClipboard(QStringLiteral("UTF8_STRING")));
    const Ref<IBaseList> copied = ListOfXML(rules.get(), text);
    ASSERT_EQ(copied->GetCount(), 2) << text.toStdString();
    EXPECT_TRUE(dynamic_cast<IConfigObject*>(copied->GetListItem(0).get())->GetEnabled());
    EXPECT_FALSE(dynamic_cast<IConfigObject*>(copied->GetListItem(1).get())->GetEnabled());
    EXPECT_EQ(fBed.Letters(rules.get()), "ABC") << "a copy leaves the list alone";

    // Paste in front of the focused row, then with nothing focused at the end: copies each time.
    to->UpdatePopupMenu();
    EXPECT_TRUE(to->PasteAction()->isEnabled());
    fBed.Select(*to, "Y");
    to->PasteAction()->trigger();
    EXPECT_EQ(fBed.Letters(target.get()), "X??Y");
    EXPECT_FALSE(dynamic_cast<IConfigObject*>(target->GetListItem(2).get())->GetEnabled());
    ASSERT_TRUE(TListBed::WaitForRows(*to));
    fBed.Select(*to, "");
    to->Paste();
    EXPECT_EQ(fBed.Letters(target.get()), "X??Y??");

    // Cut: the items leave the list and are what the clipboard holds.
    ASSERT_TRUE(TListBed::WaitForRows(*from));
    fBed.Select(*from, "B");
    from->CutAction()->trigger();
    EXPECT_EQ(fBed.Letters(rules.get()), "AC");
    EXPECT_EQ(ListOfXML(rules.get(), QString::fromUtf8(ReadClipboard(QStringLiteral("UTF8_STRING"))))->GetCount(), 1);

    // Text of another program is nothing this list can paste.
    QProcess owner;
    owner.start(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-quiet")});
    ASSERT_TRUE(owner.waitForStarted(10000));
    owner.write("just some text");
    owner.closeWriteChannel();
    EXPECT_TRUE(guitest::PumpUntil([&] { return !to->CanPaste(); }, std::chrono::seconds(30)));
    to->UpdatePopupMenu();
    EXPECT_FALSE(to->PasteAction()->isEnabled());
    const int before = target->GetCount();
    to->Paste();
    EXPECT_EQ(target->GetCount(), before);
    if (owner.state() != QProcess::NotRunning) {
        owner.kill();
        owner.waitForFinished(10000);
    }
}

}  // namespace
