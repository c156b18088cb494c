// A playlist on the clipboard: its own forms for another playlist, its local audio files as a
// file drop for other programs (with their export names), and files dropped by other programs
// pasted as the import makes them.
#include "classes/persist/clipboard.h"
#include "playlist/playlist/playlist_clipboard.h"

#include "playlistio_test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

using namespace playlistiotest;
using namespace Qt::StringLiterals;

namespace {

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallQtClipboard();
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override { SetPlaylistExportNamer({}); }

    // The names of a "FileNameMapW" block: zero-terminated, one more zero at the end.
    static QStringList NameMap()
    {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        const QByteArray block = data->data(ClipboardFormatMimeType(u"FileNameMapW"_s));
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(block.constData()),
                                                block.size() / qsizetype(sizeof(char16_t)));
        EXPECT_TRUE(text.endsWith(QString(2, QChar(0)))) << "the list ends with an empty name";
        QStringList names = text.split(QChar(0));
        while (!names.isEmpty() && names.last().isEmpty())
            names.removeLast();
        return names;
    }
    static QStringList DroppedFiles()
    {
        QStringList files;
        for (const QUrl& url : QGuiApplication::clipboard()->mimeData()->urls())
            files << url.toLocalFile();
        return files;
    }

    TInstance fInstance;
};

TEST_F(ClipboardTest, ACopyCarriesThePlaylistAndItsLocalFilesWithTheirExportNames)
{
    const QString a = fInstance.Wav(u"music/Artist - One.wav"_s, 1);
    const QString b = fInstance.Wav(u"music/Two.wav"_s, 1);
    Ref<IPlaylist> source = fInstance.Playlist({fInstance.FileItem(a), fInstance.Titled("Dummy", u"Note"_s, 3),
                                                fInstance.FileItem(u"http://example.invalid/live.mp3"_s),
                                                fInstance.FileItem(b)});
    const int httpIndex = 2;
    ASSERT_TRUE(source->GetItem(httpIndex)->AsFile()) << Structure(source.get()).toStdString();

    struct TCase {
        const char* Name;
        bool Namer;
        QStringList Names;
    };
    const TCase cases[] = {
        {"the files' own names", false, {u"Artist - One.wav"_s, u"Two.wav"_s}},
        // Numbered among the exported files only: the dummy and the address count for nothing.
        {"the installed namer", true, {u"1 Artist - One.wav"_s, u"2 Two.wav"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Namer)
            SetPlaylistExportNamer([](IInstanceData*, IPlaylistItem* iItem, std::int32_t iIndex) {
                return u"%1 %2"_s.arg(iIndex).arg(QFileInfo(iItem->AsFile()->GetFilename()).fileName());
            });
        source->CopyToClipboard();
        EXPECT_EQ(DroppedFiles(), (QStringList{a, b}));
        EXPECT_EQ(NameMap(), c.Names);

        // Another playlist takes the object form, not the files: every item as it was.
        Ref<IPlaylist> pasted = fInstance.factory()->CreatePlaylist();
        EXPECT_TRUE(pasted->CanPasteFromClipboard());
        ASSERT_TRUE(pasted->PasteFromClipboard(nullptr));
        EXPECT_EQ(pasted->GetHash(0), source->GetHash(0));
        EXPECT_EQ(Structure(pasted.get()), Structure(source.get()));
    }

    // Without a local file there is no drop list.
    Ref<IPlaylist> noFiles = fInstance.Playlist({fInstance.Titled("Dummy", u"Note"_s, 3)});
    noFiles->CopyToClipboard();
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasUrls());
}

TEST_F(ClipboardTest, FilesDroppedByAnotherProgramPasteAsImportedItems)
{
    const QString a = fInstance.Wav(u"drop/a.wav"_s, 2);
    const QString b = fInstance.Wav(u"drop/b.wav"_s, 1);
    Ref<IPlaylist> target = fInstance.Playlist({fInstance.Titled("Dummy", u"Old"_s, 1)});

    // Plain text is nothing a playlist takes: it stays as it was.
    QGuiApplication::clipboard()->setText(u"just words"_s);
    EXPECT_FALSE(target->CanPasteFromClipboard());
    EXPECT_FALSE(target->PasteFromClipboard(nullptr));
    EXPECT_EQ(Structure(target.get()), u"Dummy(Old|1)"_s);

    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    QGuiApplication::clipboard()->setMimeData(data);
    EXPECT_TRUE(target->CanPasteFromClipboard());
    ASSERT_TRUE(target->PasteFromClipboard(nullptr));
    EXPECT_EQ(Structure(target.get()), u"File(%1) File(%2)"_s.arg(a, b)) << "the content is replaced";
    EXPECT_NEAR(target->GetItem(0)->GetDuration(), 2, 0.01) << "imported with the default tasks";
}

}  // namespace
