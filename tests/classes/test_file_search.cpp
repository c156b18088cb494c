// The recursive file search on a generated tree: hidden and read-only files, upper-case
// extensions, skipped folders, pipes and broken links, and symbolic-link loops.
#include "classes/files/file_search.h"
#include "classes/xml/strings.h"
#include "test_file_tools.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Each test gets its own tree in a fresh temporary folder. If an assertion fails while SetUp
// builds it, gtest skips the test body, so a test runs only on a complete tree.
class FileSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        // The trailing slash lets masks and file names be appended directly. The folder itself
        // does not exist yet; the first mkpath below creates it along with its subfolder.
        fRoot = fDir.path() + u"/library/"_s;
        for (const QString& folder : {u"sub1/deeper"_s, u"sub2"_s, u"$RECYCLE.BIN"_s, u".AppleDouble"_s, u"Empty"_s})
            ASSERT_TRUE(QDir().mkpath(fRoot + folder));
        // B.MP3 and d.Mp3 check that case is ignored, while g.mp3 and h.mp3 match by name but sit
        // in folders the search must skip.
        for (const QString& file : {u"a.mp3"_s, u"B.MP3"_s, u".hidden.mp3"_s, u"c.wav"_s, u"notes.txt"_s,
                                    u"readonly.mp3"_s, u"sub1/d.Mp3"_s, u"sub1/deeper/e.mp3"_s, u"sub2/f.mp3"_s,
                                    u"$RECYCLE.BIN/g.mp3"_s, u".AppleDouble/h.mp3"_s, u"noext"_s})
            Touch(fRoot + file);
        // This has to follow Touch, which needs to open the file for writing.
        ASSERT_TRUE(QFile::setPermissions(fRoot + u"readonly.mp3"_s, QFile::ReadOwner));
        // A loop back to the top, and a second way into a folder already searched.
        ASSERT_TRUE(QFile::link(fRoot, fRoot + u"sub1/loop"_s));
        // If this link were followed, d.Mp3 would turn up a second time as sub2/again/d.Mp3.
        ASSERT_TRUE(QFile::link(fRoot + u"sub1"_s, fRoot + u"sub2/again"_s));
        // A link to a file counts as the file; a dangling one and a pipe are no files to play.
        ASSERT_TRUE(QFile::link(fRoot + u"a.mp3"_s, fRoot + u"linked.mp3"_s));
        // gone.mp3 is never created. The link can still be made, because a symbolic link does not
        // need an existing target.
        ASSERT_TRUE(QFile::link(fRoot + u"gone.mp3"_s, fRoot + u"dangling.mp3"_s));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fRoot + u"pipe.mp3"_s).constData(), 0600), 0);
    }

    // Opening for writing is enough to create an empty file, and the QFile destructor closes it.
    // The return type must be void because ASSERT_TRUE returns without a value.
    static void Touch(const QString& iPath)
    {
        QFile file(iPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << iPath.toStdString();
    }

    QStringList Find(const QString& iMask, bool iRecursive) const
    {
        return FindFilesRecursive(fRoot + iMask, iRecursive)->ToStringArray();
    }

    // Keeps the order of the names, which matters because comparing two QStringLists also compares
    // their order.
    QStringList Rooted(const QStringList& iNames) const
    {
        QStringList result;
        for (const QString& name : iNames)
            result.append(fRoot + name);
        return result;
    }

    QTemporaryDir fDir;
    QString fRoot;
};

}  // namespace

TEST_F(FileSearchTest, RecursiveSearchIsBreadthFirstAndEndsDespiteLinkLoops)
{
    // The top folder comes first, then sub1 and sub2, and only then sub1/deeper. Within a folder
    // case does not affect the order, so a.mp3 precedes B.MP3.
    EXPECT_EQ(Find(u"*.mp3"_s, true), Rooted({u".hidden.mp3"_s, u"a.mp3"_s, u"B.MP3"_s, u"linked.mp3"_s,
                                             u"readonly.mp3"_s, u"sub1/d.Mp3"_s, u"sub2/f.mp3"_s,
                                             u"sub1/deeper/e.mp3"_s}));
}

TEST_F(FileSearchTest, FlatSearchAndMasks)
{
    EXPECT_EQ(Find(u"*.mp3"_s, false),
              Rooted({u".hidden.mp3"_s, u"a.mp3"_s, u"B.MP3"_s, u"linked.mp3"_s, u"readonly.mp3"_s}));
    // The question mark stands for exactly one character, so .hidden.mp3 and linked.mp3 drop out.
    EXPECT_EQ(Find(u"?.MP3"_s, false), Rooted({u"a.mp3"_s, u"B.MP3"_s}));
    // The mask *.* also takes noext, which has no dot. The dangling link and the pipe stay out
    // even here.
    EXPECT_EQ(Find(u"*.*"_s, false), Rooted({u".hidden.mp3"_s, u"a.mp3"_s, u"B.MP3"_s, u"c.wav"_s, u"linked.mp3"_s,
                                             u"noext"_s, u"notes.txt"_s, u"readonly.mp3"_s}));
    EXPECT_EQ(Find(u"notes.txt"_s, true), Rooted({u"notes.txt"_s}));
    EXPECT_TRUE(Find(u"*.ogg"_s, true).isEmpty());
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(FindFilesRecursive(fRoot + u"missing/*.mp3"_s, true)->ToStringArray().isEmpty());
    // The search needs no working directory of its own: a pattern without folder is relative.
    EXPECT_TRUE(QDir::setCurrent(fRoot + u"sub2"_s));
    // The result is as relative as the pattern: f.mp3 comes back without a folder.
    EXPECT_EQ(FindFilesRecursive(u"*.mp3"_s, false)->ToStringArray(), (QStringList{u"f.mp3"_s}));
    QDir::setCurrent(fDir.path());
}

TEST(FileMasks, MatchLikeTheFileDialogsWithoutRegardToCase)
{
    struct TRow {
        const char16_t* Name;
        const char16_t* Mask;
        bool Matches;
    };
    // A mask must cover the whole name, so a.mp3.bak fails *.mp3 and abc fails ab. The umlaut row
    // needs case folding beyond ASCII. In the last row the many stars can split the run of a's in
    // a vast number of ways before the missing c settles it, which a matcher that tries every
    // split would take very long to find.
    const TRow rows[] = {
        {u"a.mp3", u"*.mp3", true},    {u"A.MP3", u"*.mp3", true},    {u"a.mp3.bak", u"*.mp3", false},
        {u"noext", u"*.*", true},      {u"x", u"*", true},            {u"ab.mp3", u"?.mp3", false},
        {u"a.mp3", u"a*3", true},      {u"aXbXc", u"a*b*c", true},    {u"aXbXd", u"a*b*c", false},
        {u"\u00c4rger.mp3", u"\u00e4*", true}, {u"abc", u"abc", true}, {u"abc", u"ab", false},
        {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*c", false},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(MatchesFileMask(QString::fromUtf16(row.Name), QString::fromUtf16(row.Mask)), row.Matches)
            << QString::fromUtf16(row.Name).toStdString() << " ~ " << QString::fromUtf16(row.Mask).toStdString();
}

TEST_F(FileSearchTest, AudioFilesAreTheFilesTheFactoryAccepts)
{
    Ref<TFileTestInstance> instance = MakeRef<TFileTestInstance>();
    instance->AudioExtensions = {u"mp3"_s, u"wav"_s};
    // notes.txt and noext match the mask but have neither of the two extensions, so they are left
    // out.
    EXPECT_EQ(FindAudioFiles(instance.get(), fRoot + u"*.*"_s, false)->ToStringArray(),
              Rooted({u".hidden.mp3"_s, u"a.mp3"_s, u"B.MP3"_s, u"c.wav"_s, u"linked.mp3"_s, u"readonly.mp3"_s}));
    Ref<TTestInstance> withoutFactory = MakeRef<TTestInstance>();
    EXPECT_EQ(FindAudioFiles(withoutFactory.get(), fRoot + u"*.*"_s, false)->GetCount(), 0);
}
