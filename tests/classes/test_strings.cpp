/*
 * Exercises the string list interface IStrings through its adapter TStringsAdapter, and partly the
 * plain TStringList beneath it. Two helpers build input: Lines turns UTF-8 literals into a
 * QStringList and NewList puts such lines into a fresh adapter, so most tests fill a list, run one
 * operation and compare ToStringArray with the expected lines. Tables of cases cover name=value
 * lines, comma text, files and natural sorting. Locking is checked from a second thread through
 * FreeForOtherThreads, which needs a mutex the test handed to the adapter. The last tests wrap a
 * list owned by the test, subclass the adapter, and change lists from four threads at once.
 */
#include "classes/threads/mutex.h"
#include "classes/xml/strings.h"
#include "classes/xml/strings_text.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <array>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

// Decodes each literal as UTF-8, so expected lines with umlauts or accents compare equal to what
// the lists hold.
QStringList Lines(std::initializer_list<const char*> iLines)
{
    QStringList lines;
    for (const char* line : iLines)
        lines.append(QString::fromUtf8(line));
    return lines;
}

// Goes through AddStringArray, so the list has default settings: unsorted and comparing without
// case. Tests that need other settings change them after the lines are in.
Ref<IStrings> NewList(const QStringList& iLines = {})
{
    Ref<IStrings> list = MakeRef<TStringsAdapter>();
    list->AddStringArray(iLines);
    return list;
}

// Whether another thread can take the mutex right now.
bool FreeForOtherThreads(IMutex* iMutex)
{
    bool taken = false;
    // The attempt runs on a thread of its own because some mutexes let the thread that holds them
    // in again, which would hide a lock the caller still has. The join comes before the read of
    // taken, so a plain bool is enough. A mutex that was taken is given back at once, leaving its
    // state as it was.
    std::thread([&] {
        taken = iMutex->TryLock();
        if (taken)
            iMutex->Unlock();
    }).join();
    return taken;
}

// ---------------------------------------------------------------------------------------------
// Names and values

struct TNameValueCase {
    const char* fName;
    QStringList fBefore;
    // Receives a fresh list holding fBefore and changes it in place; the whole list is then
    // compared with fAfter, so the order of lines counts as well.
    std::function<void(IStrings&)> fOperation;
    QStringList fAfter;
};

TEST(StringsNameValue, Operations)
{
    // An empty value means deletion in SetValue, which is why AddValueOrEmpty exists: given x=1,
    // y=2 and an empty x, the old line goes and "x=" is appended, giving y=2, x=. MergeValues also
    // ends with the merged name last, so a=1, b=2 merged with a=9 becomes b=2, a=9, while a plain
    // SetValue keeps the line's place.
    const TNameValueCase cases[] = {
        {"SetValue replaces the first line of the name", Lines({"a=1", "b=2", "a=3"}),
         [](IStrings& s) { s.SetValue(QStringLiteral("a"), QStringLiteral("9")); }, Lines({"a=9", "b=2", "a=3"})},
        {"SetValue matches names regardless of case and writes the given name", Lines({"Volume=1"}),
         [](IStrings& s) { s.SetValue(QStringLiteral("volume"), QStringLiteral("2")); }, Lines({"volume=2"})},
        {"SetValue appends a new name", Lines({"a=1"}),
         [](IStrings& s) { s.SetValue(QStringLiteral("b"), QStringLiteral("2")); }, Lines({"a=1", "b=2"})},
        {"SetValue with an empty value deletes the first line only", Lines({"a=1", "b=2", "a=3"}),
         [](IStrings& s) { s.SetValue(QStringLiteral("a"), QString()); }, Lines({"b=2", "a=3"})},
        {"SetValue with an empty value of a missing name changes nothing", Lines({"a=1"}),
         [](IStrings& s) { s.SetValue(QStringLiteral("x"), QString()); }, Lines({"a=1"})},
        {"AddValueOrEmpty keeps the name listed", Lines({"x=1", "y=2"}),
         [](IStrings& s) { s.AddValueOrEmpty(QStringLiteral("x"), QString()); }, Lines({"y=2", "x="})},
        {"AddValueOrEmpty with a value is SetValue", Lines({"x=1"}),
         [](IStrings& s) { s.AddValueOrEmpty(QStringLiteral("x"), QStringLiteral("5")); }, Lines({"x=5"})},
        {"AddValue chains", Lines({}),
         [](IStrings& s) { s.AddValue(QStringLiteral("a"), QStringLiteral("1"))->AddValue(QStringLiteral("b"), QStringLiteral("2")); },
         Lines({"a=1", "b=2"})},
        {"MergeValues moves merged names to the end", Lines({"a=1", "b=2"}),
         [](IStrings& s) { s.MergeValues(NewList(Lines({"a=9"})).get()); }, Lines({"b=2", "a=9"})},
        {"SetValueFromIndex with the same value changes nothing", Lines({"a=1"}),
         [](IStrings& s) { s.SetValueFromIndex(0, QStringLiteral("1")); }, Lines({"a=1"})},
        {"SetValueFromIndex replaces the value", Lines({"a=1", "b=2"}),
         [](IStrings& s) { s.SetValueFromIndex(1, QStringLiteral("x=y")); }, Lines({"a=1", "b=x=y"})},
        {"SetValueFromIndex with an empty value deletes the line", Lines({"a=1", "b=2"}),
         [](IStrings& s) { s.SetValueFromIndex(0, QString()); }, Lines({"b=2"})},
        {"values may hold equals signs", Lines({"url=a=b"}),
         [](IStrings& s) { s.SetValue(QStringLiteral("url"), s.GetValue(QStringLiteral("url")) + QStringLiteral("=c")); },
         Lines({"url=a=b=c"})},
    };
    for (const TNameValueCase& c : cases) {
        Ref<IStrings> list = NewList(c.fBefore);
        // The list is built anew for each case, so no case sees what an earlier one left behind.
        c.fOperation(*list);
        EXPECT_EQ(list->ToStringArray(), c.fAfter) << c.fName;
    }
}

TEST(StringsNameValue, Reading)
{
    Ref<IStrings> list = NewList(Lines({"Name=Value", "plain", "=novalue", "Empty=", "Name=second"}));
    EXPECT_EQ(list->GetValue(QStringLiteral("name")), QStringLiteral("Value"));
    EXPECT_EQ(list->GetValue(QStringLiteral("missing")), QString());
    EXPECT_EQ(list->GetName(1), QString());
    EXPECT_EQ(list->GetValueFromIndex(1), QString());
    EXPECT_EQ(list->GetName(2), QString());
    EXPECT_EQ(list->GetValueFromIndex(2), QStringLiteral("novalue"));
    // A negative index yields an empty value here instead of an exception, so the result of a
    // failed IndexOfName can be passed straight on.
    EXPECT_EQ(list->GetValueFromIndex(-1), QString());
    EXPECT_EQ(list->IndexOfName(QStringLiteral("EMPTY")), 3);
    EXPECT_EQ(list->IndexOf(QStringLiteral("PLAIN")), 1);
    EXPECT_TRUE(list->Contains(QStringLiteral("name=value")));
    // There is one value for each line, with an empty string for the line that has none, so
    // positions match those of the source list.
    EXPECT_EQ(list->GetAllValues()->ToStringArray(), Lines({"Value", "", "novalue", "", "second"}));

    // The switch acts on lines already in the list: "name" no longer finds "Name=Value", and
    // neither does "PLAIN" find "plain".
    list->SetCaseSensitive(true);
    EXPECT_TRUE(list->GetCaseSensitive());
    EXPECT_EQ(list->GetValue(QStringLiteral("name")), QString());
    EXPECT_EQ(list->GetValue(QStringLiteral("Name")), QStringLiteral("Value"));
    EXPECT_EQ(list->IndexOf(QStringLiteral("PLAIN")), -1);
}

TEST(StringsNameValue, NonAsciiNamesCompareWithoutCase)
{
    // Folding must reach beyond ASCII, so É matches é. It must not strip accents, which is why
    // "ete" finds nothing.
    Ref<IStrings> list = NewList(Lines({"Größe=1", "ÉTÉ=2"}));
    EXPECT_EQ(list->GetValue(QString::fromUtf8("größe")), QStringLiteral("1"));
    EXPECT_EQ(list->GetValue(QString::fromUtf8("été")), QStringLiteral("2"));
    EXPECT_EQ(list->GetValue(QString::fromUtf8("ete")), QString());
}

// ---------------------------------------------------------------------------------------------
// Comma text

TEST(StringsCommaText, RoundTrips)
{
    // A list with one empty line is written as a pair of quotes, since an empty text already
    // stands for a list with no lines. With two or more lines the commas suffice: two empty lines
    // give a single comma. Quotes inside a line are doubled, and spaces, tabs, line breaks and
    // commas force quoting.
    const std::pair<QStringList, const char*> cases[] = {
        {Lines({"a b", "c", ""}), "\"a b\",c,"},
        {Lines({""}), "\"\""},
        {Lines({}), ""},
        {Lines({"", "a"}), ",a"},
        {Lines({"", ""}), ","},
        {Lines({"a\"b"}), "\"a\"\"b\""},
        {Lines({"a,b", "c"}), "\"a,b\",c"},
        {Lines({"x", "tab\there", "new\nline"}), "x,\"tab\there\",\"new\nline\""},
        {Lines({"\"", "Ünï"}), "\"\"\"\",Ünï"},
        {Lines({"one", "two", "three"}), "one,two,three"},
    };
    for (const auto& [lines, text] : cases) {
        Ref<IStrings> list = NewList(lines);
        EXPECT_EQ(list->GetCommaText(), QString::fromUtf8(text)) << text;
        // The stale line shows that SetCommaText replaces the content and does not append to it.
        Ref<IStrings> back = NewList(Lines({"stale"}));
        back->SetCommaText(QString::fromUtf8(text));
        EXPECT_EQ(back->ToStringArray(), lines) << text;
    }
}

TEST(StringsCommaText, Reading)
{
    // Unquoted blanks separate lines just as commas do, and blanks around a comma add nothing, so
    // "a, ,b" holds one empty line between a and b. A closing quote ends its line even with no
    // separator after it. A comma at the very end yields a last empty line, but "a, " with a blank
    // behind the comma gives just a.
    const std::pair<const char*, QStringList> cases[] = {
        {"a b", Lines({"a", "b"})},
        {"  a ,  b  ", Lines({"a", "b"})},
        {"a,,b", Lines({"a", "", "b"})},
        {"a, ,b", Lines({"a", "", "b"})},
        {"\"unterminated", Lines({"unterminated"})},
        {"\"a\"b", Lines({"a", "b"})},
        {"\"a b\" c", Lines({"a b", "c"})},
        {"a,", Lines({"a", ""})},
        {"a, ", Lines({"a"})},
        {"\t\r\n", Lines({})},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(LinesFromCommaText(QString::fromUtf8(text)), lines) << text;
    // A U+0000 ends the text instead of stopping the reader in its tracks.
    const QString withNul = QStringLiteral("a,b") + QChar(0) + QStringLiteral(",c");
    EXPECT_EQ(LinesFromCommaText(withNul), Lines({"a", "b"}));
}

// ---------------------------------------------------------------------------------------------
// Text and text files

TEST(StringsText, LinesAndLineBreaks)
{
    Ref<IStrings> list = NewList();
    // Mixes the three kinds of line break. A CR followed by LF counts as one break, so the doubled
    // pair before e gives one empty line and not three.
    list->SetText(QStringLiteral("a\r\nb\nc\rd\r\n\r\ne"));
    EXPECT_EQ(list->ToStringArray(), Lines({"a", "b", "c", "d", "", "e"}));
    // A break at the end closes the last line and does not open another. GetText writes a CR LF
    // after each line, the last one included, so this rule lets a text be read back without
    // growing.
    list->SetText(QStringLiteral("only\r\n"));
    EXPECT_EQ(list->ToStringArray(), Lines({"only"}));
    list->SetText(QString());
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->GetText(), QString());
    EXPECT_EQ(NewList(Lines({"a", "", "b"}))->GetText(), QStringLiteral("a\r\n\r\nb\r\n"));
    EXPECT_EQ(NewList(Lines({"a", "b"}))->Join(QStringLiteral(", ")), QStringLiteral("a, b"));
}

struct TFileCase {
    const char* fName;
    QByteArray fOnDisk;
    QStringList fLines;
    // The bytes expected after loading fOnDisk, adding a line "z" and saving to the same path.
    // They show which mark and encoding the list remembered from loading, and that each line is
    // written with CR LF whatever breaks were read.
    QByteArray fSavedAfterAddingZ;
};

TEST(StringsText, FilesKeepByteOrderMarksAndReadLegacyBytes)
{
    const QString unicode = QString::fromUtf8("Ünï ✓ 日本");
    const QByteArray utf8 = unicode.toUtf8();
    QByteArray utf16le("\xFF\xFE"), utf16be("\xFE\xFF");
    // Splits each UTF-16 unit into its two bytes, low byte first for little endian and high byte
    // first for big endian. The character 日 is U+65E5, so it becomes E5 65 in one array and 65 E5
    // in the other.
    for (QChar c : unicode + QStringLiteral("\r\n")) {
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    auto withZ16 = [](QByteArray bytes, bool little) {
        // The length 6 is passed because the literals contain zero bytes, at which a call without
        // a length would stop. The parameter is a copy, so utf16le and utf16be themselves keep
        // their bytes for the fOnDisk column.
        return little ? bytes.append("z\0\r\0\n\0", 6) : bytes.append("\0z\0\r\0\n", 6);
    };
    // Bytes that are not valid UTF-8 are read as Windows-1252, where 0x80 is the euro sign, and
    // are saved as UTF-8; a mark found in front is kept. The literal before "caf" is split because
    // a hex escape takes every hex digit that follows, and c, a and f would be read as part of it.
    const TFileCase cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8 + "\r\n", {unicode}, "\xEF\xBB\xBF" + utf8 + "\r\nz\r\n"},
        {"UTF-8 without mark", utf8 + "\n", {unicode}, utf8 + "\r\nz\r\n"},
        {"UTF-16 LE", utf16le, {unicode}, withZ16(utf16le, true)},
        {"UTF-16 BE", utf16be, {unicode}, withZ16(utf16be, false)},
        {"Windows-1252 is read and written back as UTF-8", "caf\xE9 \x80 \x93x\x94\n",
         {QString::fromUtf8("café € “x”")}, QString::fromUtf8("café € “x”\r\nz\r\n").toUtf8()},
        {"Windows-1252 behind a UTF-8 mark keeps every byte", QByteArray("\xEF\xBB\xBF" "caf\xE9 \x80 \x93x\x94\n"),
         {QString::fromUtf8("café € “x”")}, "\xEF\xBB\xBF" + QString::fromUtf8("café € “x”\r\nz\r\n").toUtf8()},
        {"ASCII", "a=1\r\nb=2", Lines({"a=1", "b=2"}), "a=1\r\nb=2\r\nz\r\n"},
        {"empty file", "", {}, "z\r\n"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("list.txt"));
    for (const TFileCase& c : cases) {
        {
            // The inner block closes the file, which flushes the bytes to disk before LoadFromFile
            // opens it. Opening with WriteOnly also truncates what the previous case saved under
            // the same path.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.fOnDisk);
        }
        Ref<IStrings> list = NewList();
        list->LoadFromFile(path);
        EXPECT_EQ(list->ToStringArray(), c.fLines) << c.fName;
        list->Add(QStringLiteral("z"));
        list->SaveToFile(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.fSavedAfterAddingZ) << c.fName;
    }
    // A list never loaded writes UTF-8 without a mark, whatever it holds.
    Ref<IStrings> fresh = NewList({unicode});
    fresh->SaveToFile(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), utf8 + "\r\n");
    // After all these saves the folder holds just the one file, so saving must leave no temporary
    // or backup file beside it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList({QStringLiteral("list.txt")}));
}

TEST(StringsText, FileErrorsLeaveTheListAsItWas)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Both the failed load and the failed save must leave this line in place; a load that cleared
    // the list before opening the file would lose it.
    Ref<IStrings> list = NewList(Lines({"keep"}));
    EXPECT_THROW(list->LoadFromFile(folder.filePath(QStringLiteral("missing.txt"))), EStringListError);
    EXPECT_THROW(list->SaveToFile(folder.filePath(QStringLiteral("no/folder/x.txt"))), EStringListError);
    EXPECT_EQ(list->ToStringArray(), Lines({"keep"}));
}

// ---------------------------------------------------------------------------------------------
// Lists, sorting and settings

TEST(StringsList, IndexErrorsLeaveListAndLockUntouched)
{
    Ref<IMutex> mutex = NewMutex();
    Ref<IStrings> list = TStringsAdapter::CreateWithMutex(mutex.get());
    list->AddStringArray(Lines({"a", "b"}));
    // With two lines in the list, valid indexes are 0 and 1; Insert accepts 2 as well, meaning
    // append, so its first invalid index is 3.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"GetItem", [&] { list->GetItem(2); }},
        {"SetItem", [&] { list->SetItem(-1, QStringLiteral("x")); }},
        {"Delete", [&] { list->Delete(2); }},
        {"Insert", [&] { list->Insert(3, QStringLiteral("x")); }},
        {"GetData", [&] { list->GetData(5); }},
        {"GetName", [&] { list->GetName(2); }},
        {"SetValueFromIndex", [&] { list->SetValueFromIndex(2, QStringLiteral("v")); }},
    };
    for (const auto& [name, operation] : operations) {
        try {
            operation();
            ADD_FAILURE() << name;
        } catch (const EStringListError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("List index out of bounds ("))) << name;
        }
        // An exception that left the list's lock held would block every other thread from then on,
        // so the mutex is tried after each failure.
        EXPECT_TRUE(FreeForOtherThreads(mutex.get())) << name;
    }
    try {
        list->GetItem(7);
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (7)"));
    }
    // Inserting at the line count appends and inserting at 0 prepends. The result also proves that
    // none of the failed calls above changed the list.
    list->Insert(2, QStringLiteral("end"));
    list->Insert(0, QStringLiteral("start"));
    EXPECT_EQ(list->ToStringArray(), Lines({"start", "a", "b", "end"}));
}

TEST(StringsList, SortedLists)
{
    Ref<IStrings> list = NewList(Lines({"c", "a", "B"}));
    list->SetSorted(true);
    EXPECT_TRUE(list->GetSorted());
    EXPECT_EQ(list->ToStringArray(), Lines({"a", "B", "c"}));
    // Adding "b" has no effect because "B" is already there and the comparison ignores case; "aa"
    // is new and goes to its sorted place between a and B.
    list->Add(QStringLiteral("b"));
    list->Add(QStringLiteral("aa"));
    EXPECT_EQ(list->ToStringArray(), Lines({"a", "aa", "B", "c"}));
    EXPECT_EQ(list->IndexOf(QStringLiteral("C")), 3);

    // Both operations would put a line at a place the caller chooses, which could break the order,
    // so a sorted list refuses them even where the line might fit.
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { list->SetItem(0, QStringLiteral("z")); },
             [&] { list->Insert(0, QStringLiteral("z")); },
         }) {
        try {
            operation();
            ADD_FAILURE();
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Operation not allowed on sorted list"));
        }
    }
    Ref<IStrings> pairs = NewList(Lines({"b=2", "a=1"}));
    pairs->SetSorted(true);
    // Giving an existing name a new value means replacing a line in place, which is refused. A new
    // name is added at its sorted position and an empty value deletes the line, so those two calls
    // succeed.
    EXPECT_THROW(pairs->SetValue(QStringLiteral("a"), QStringLiteral("9")), EStringListError);
    pairs->SetValue(QStringLiteral("c"), QStringLiteral("3"));
    pairs->SetValue(QStringLiteral("b"), QString());
    EXPECT_EQ(pairs->ToStringArray(), Lines({"a=1", "c=3"}));

    // Natural sort and shuffle leave a sorted list alone.
    list->SortNatural();
    list->Shuffle();
    EXPECT_EQ(list->ToStringArray(), Lines({"a", "aa", "B", "c"}));
    list->SetSorted(false);
    // Once sorting is off, duplicates are accepted again: the four lines and a second "a" make
    // five.
    list->Add(QStringLiteral("a"));
    EXPECT_EQ(list->GetCount(), 5);
}

TEST(StringsList, NaturalSort)
{
    // Runs of digits compare as numbers, so item2 comes before item10. For equal numbers the one
    // with fewer leading zeros goes first, as in "track 9" before "track 09". The 20 and 21 digit
    // numbers do not fit in 64 bits, so digits must be compared without converting them to an
    // integer type.
    const std::pair<QStringList, QStringList> cases[] = {
        {Lines({"item10", "item2", "Item1"}), Lines({"Item1", "item2", "item10"})},
        {Lines({"a10", "a2", "a1"}), Lines({"a1", "a2", "a10"})},
        {Lines({"B", "a", "C", "b"}), Lines({"a", "B", "b", "C"})},
        {Lines({"track 010.mp3", "track 9.mp3", "track 100.mp3", "track 09.mp3"}),
         Lines({"track 9.mp3", "track 09.mp3", "track 010.mp3", "track 100.mp3"})},
        {Lines({"x9", "x", "x10", "x1"}), Lines({"x", "x1", "x9", "x10"})},
        {Lines({"2024-10-1", "2024-9-30", "2024-10-01"}), Lines({"2024-9-30", "2024-10-1", "2024-10-01"})},
        {Lines({"99999999999999999999b", "100000000000000000000a"}),
         Lines({"99999999999999999999b", "100000000000000000000a"})},
        {Lines({"", "0", "a"}), Lines({"", "0", "a"})},
    };
    for (const auto& [input, expected] : cases) {
        Ref<IStrings> list = NewList(input);
        list->SortNatural();
        EXPECT_EQ(list->ToStringArray(), expected) << input.join(QLatin1Char('|')).toStdString();
    }
}

TEST(StringsList, SortsKeepDataValues)
{
    Ref<IStrings> list = NewList();
    // Each data value equals the number in its line, or 1 for "a", so a sort that moved the text
    // without its data would show at once.
    list->AddObject(QStringLiteral("b10"), 10);
    list->AddObject(QStringLiteral("b2"), 2);
    list->AddObject(QStringLiteral("a"), 1);
    list->SortNatural();
    EXPECT_EQ(list->ToStringArray(), Lines({"a", "b2", "b10"}));
    EXPECT_EQ(list->GetData(0), 1u);
    EXPECT_EQ(list->GetData(1), 2u);
    EXPECT_EQ(list->GetData(2), 10u);
    EXPECT_EQ(list->Clone()->GetData(2), 10u);
}

TEST(StringsList, CustomSortSurvivesInconsistentComparisons)
{
    Ref<IStrings> list = NewList();
    for (int i = 0; i < 200; ++i)
        list->Add(QString::number(i));
    int calls = 0;
    list->CustomSort([&](IStrings* iList, int a, int b) {
        ++calls;
        // A comparison that contradicts itself and reads the list it is given.
        EXPECT_GE(iList->GetItem(a).toInt(), 0);
        EXPECT_GE(iList->GetItem(b).toInt(), 0);
        // Cycles through 0, 1 and -1 whatever the two lines are, so no consistent order exists.
        // The sort must still finish, and stay within the list while it does.
        return (calls % 3) - 1;
    });
    QStringList lines = list->ToStringArray();
    // Sorting a copy by number and comparing it with 0 to 199 proves that the custom sort lost no
    // line and doubled none, whatever order it left.
    std::sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(lines[i], QString::number(i));

    // The arguments are positions, not texts, and a negative result puts the first one earlier.
    // Subtracting a's number from b's therefore sorts in descending order, with 199 in front.
    list->CustomSort([](IStrings* iList, int a, int b) { return iList->GetItem(b).toInt() - iList->GetItem(a).toInt(); });
    EXPECT_EQ(list->GetItem(0), QStringLiteral("199"));
    EXPECT_EQ(list->GetItem(199), QStringLiteral("0"));
}

TEST(StringsList, ShuffleIsUniformAndNeverRepeatsFromTheClock)
{
    const QStringList lines = Lines({"a", "b", "c", "d"});
    std::map<QString, std::array<int, 4>> positions;
    constexpr int kRounds = 4000;
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts from the same order, so a shuffle that favours a line's starting place
        // shows up as uneven counts.
        Ref<IStrings> list = NewList(lines);
        list->Shuffle();
        QStringList shuffled = list->ToStringArray();
        ASSERT_EQ(shuffled.size(), 4);
        for (int i = 0; i < 4; ++i)
            ++positions[shuffled[i]][size_t(i)];
    }
    // Each line lands at each place about a quarter of the time; 1000 +- 200 is seven standard
    // deviations wide, so an unbiased shuffle does not fail here.
    for (const auto& [line, counts] : positions)
        for (int count : counts)
            EXPECT_NEAR(count, kRounds / 4, 200) << line.toStdString();

    // Two lists shuffled in the same instant get different orders (a clock-seeded generator
    // gives both the same one).
    QStringList many;
    // Twelve lines have 479001600 possible orders, so two independent shuffles practically never
    // agree by chance.
    for (int i = 0; i < 12; ++i)
        many.append(QString::number(i));
    Ref<IStrings> first = NewList(many);
    Ref<IStrings> second = NewList(many);
    first->Shuffle();
    second->Shuffle();
    EXPECT_NE(first->ToStringArray(), second->ToStringArray());
}

TEST(StringsList, UnionAndIntersect)
{
    // Results come out sorted, as b, a joined with a, c gives a, b, c. The temporary lists passed
    // by raw pointer live until the end of the whole expression, which is long enough for the
    // call.
    EXPECT_EQ(NewList(Lines({"b", "a"}))->Union(NewList(Lines({"a", "c"})).get())->ToStringArray(), Lines({"a", "b", "c"}));
    // Union keeps duplicates of the first list, so b stays twice, and adds from the second list
    // just what is not there yet: B matches b without regard to case and is left out.
    EXPECT_EQ(NewList(Lines({"b", "a", "b"}))->Union(NewList(Lines({"B", "c"})).get())->ToStringArray(),
              Lines({"a", "b", "b", "c"}));
    EXPECT_EQ(NewList(Lines({"b", "a", "b"}))->Intersect(NewList(Lines({"b"})).get())->ToStringArray(), Lines({"b", "b"}));
    // A null list counts as empty, so the intersection is a new empty list.
    EXPECT_EQ(NewList(Lines({"b", "a"}))->Intersect(nullptr)->GetCount(), 0);

    // Membership follows the other list's comparison.
    Ref<IStrings> strict = NewList(Lines({"A"}));
    strict->SetCaseSensitive(true);
    EXPECT_EQ(NewList(Lines({"a", "A"}))->Intersect(strict.get())->ToStringArray(), Lines({"A"}));
    // The results are new lists; the sources are untouched and unsorted.
    Ref<IStrings> source = NewList(Lines({"z", "y"}));
    Ref<IStrings> result = source->Union(NewList().get());
    result->Add(QStringLiteral("x"));
    EXPECT_EQ(source->ToStringArray(), Lines({"z", "y"}));
    EXPECT_FALSE(result->GetSorted());
}

TEST(StringsList, AssignAndAddStringsCopyDataAndTolerateThemselves)
{
    Ref<IStrings> source = NewList();
    source->AddObject(QStringLiteral("a"), 7);
    Ref<IStrings> target = NewList(Lines({"old"}));
    target->Assign(source.get());
    EXPECT_EQ(target->ToStringArray(), Lines({"a"}));
    EXPECT_EQ(target->GetData(0), 7u);
    // Assigning a list to itself must not clear it before its lines are read.
    target->Assign(target.get());
    EXPECT_EQ(target->ToStringArray(), Lines({"a"}));
    // Adding a list to itself must take its lines before appending, or the walk would chase its
    // own growing end. One line becomes two, and the data value 7 is copied along.
    target->AddStrings(target.get());
    EXPECT_EQ(target->ToStringArray(), Lines({"a", "a"}));
    EXPECT_EQ(target->GetData(1), 7u);
    target->MergeValues(NewList(Lines({"k=v"})).get());
    // Merging removes and appends lines by name, so merging a list with itself changes the very
    // lines it reads; k must still have its value afterwards.
    target->MergeValues(target.get());
    EXPECT_EQ(target->GetValue(QStringLiteral("k")), QStringLiteral("v"));
    target->Assign(nullptr);
    EXPECT_EQ(target->GetCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Wrapped lists and locking

class TCountingList : public TStringList {
public:
    int fNotifications = 0;
    TCountingList()
    {
        // The callback captures this, so the object must stay where it was constructed. The
        // counter is a plain int, so the exact total in the threaded test depends on notifications
        // running one at a time.
        SetOnChange([this] { ++fNotifications; });
    }
};

TEST(StringsWrapped, WrappedListsAnswerForTheOwnerAndNotifyOncePerChange)
{
    // Declared before the adapter, which keeps a pointer to it: the wrapped list has to outlive
    // its wrapper. It is still read after the inner block, so the adapter must not delete it.
    TCountingList owned;
    owned.SetSorted(true);
    Ref<IMutex> mutex = NewMutex();
    {
        Ref<IStrings> list = MakeRef<TStringsAdapter>(&owned, mutex.get());
        // The adapter reports its own settings, not those of the wrapped list, and setting them
        // through the adapter leaves the owner's settings alone.
        EXPECT_FALSE(list->GetSorted());
        EXPECT_FALSE(list->GetCaseSensitive());
        list->SetSorted(false);
        list->SetCaseSensitive(true);
        EXPECT_TRUE(owned.Sorted());
        EXPECT_FALSE(owned.CaseSensitive());

        list->AddStringArray(Lines({"c", "a", "b"}));
        // Three lines added in one call make one notification. The count of 2 after Clear further
        // down also shows that neither the skipped shuffle nor the refused SetItem sent one.
        EXPECT_EQ(owned.fNotifications, 1);
        EXPECT_EQ(list->ToStringArray(), Lines({"a", "b", "c"}));
        // The wrapped list stays sorted: reordering and replacing in place are refused or skipped.
        list->Shuffle();
        EXPECT_EQ(list->ToStringArray(), Lines({"a", "b", "c"}));
        EXPECT_THROW(list->SetItem(0, QStringLiteral("x")), EStringListError);
        list->Clear();
        EXPECT_EQ(owned.fNotifications, 2);
        // The shared mutex is the list's lock.
        list->BeginWrite();
        EXPECT_FALSE(FreeForOtherThreads(mutex.get()));
        list->EndWrite();
        EXPECT_TRUE(FreeForOtherThreads(mutex.get()));
    }
    EXPECT_EQ(owned.Count(), 0);
}

TEST(StringsWrapped, EnumeratorHoldsTheLockForTheWalk)
{
    Ref<IMutex> mutex = NewMutex();
    Ref<IStrings> list = TStringsAdapter::CreateWithMutex(mutex.get());
    list->AddStringArray(Lines({"a", "b"}));
    QStringList seen;
    {
        // The lock is taken when the enumerator is created, not at the first MoveNext, and is
        // released when the last reference to it goes at the end of this block. A reference kept
        // for longer keeps other threads out of the list.
        Ref<IStringsEnumerator> walk = list->GetEnumerator();
        EXPECT_FALSE(FreeForOtherThreads(mutex.get()));
        while (walk->MoveNext())
            seen.append(walk->GetCurrent());
    }
    EXPECT_TRUE(FreeForOtherThreads(mutex.get()));
    EXPECT_EQ(seen, Lines({"a", "b"}));
}

TEST(StringsWrapped, ClonesAreIndependentAndKeepSettings)
{
    TStringList plain;
    plain.SetCaseSensitive(true);
    // Added in the wrong order on purpose, so that the data values have to follow their lines when
    // the list is sorted.
    plain.Add(QStringLiteral("b"), 2);
    plain.Add(QStringLiteral("a"), 1);
    plain.SetSorted(true);
    // The copy takes over lines, data values and both settings. The changes below, to the clone
    // and then to the clone's clone, check that neither reaches back to its source.
    Ref<IStrings> clone = TStringsAdapter::CreateCloned(plain);
    EXPECT_TRUE(clone->GetSorted());
    EXPECT_TRUE(clone->GetCaseSensitive());
    EXPECT_EQ(clone->ToStringArray(), Lines({"a", "b"}));
    EXPECT_EQ(clone->GetData(1), 2u);
    clone->Add(QStringLiteral("c"));
    EXPECT_EQ(plain.Count(), 2);
    Ref<IStrings> second = clone->Clone();
    second->Delete(0);
    EXPECT_EQ(clone->GetCount(), 3);
}

// A subclass that reacts to every finished change, as configuration lists do.
class TPurgingList : public TStringsAdapter {
public:
    int fEnds = 0;

protected:
    void EndChange() override
    {
        ++fEnds;
        // Walks from the end so that a deletion does not shift the lines still to be visited. It
        // edits the inner list directly; the adapter's own Delete would finish another change and
        // enter EndChange again.
        for (int i = Strings().Count() - 1; i >= 0; --i)
            if (!Strings().Get(i).contains(QLatin1Char('=')))
                Strings().Delete(i);
        // The base method must still be called, after the purge, so that the change is closed with
        // the purged content.
        TStringsAdapter::EndChange();
    }
};

TEST(StringsWrapped, SubclassesSeeEveryFinishedChange)
{
    Ref<TPurgingList> list = MakeRef<TPurgingList>();
    list->SetText(QStringLiteral("a=1\r\njunk\r\nb=2"));
    EXPECT_EQ(list->ToStringArray(), Lines({"a=1", "b=2"}));
    // Setting the whole text counts as one change, and the purge of "junk" inside it does not
    // count as another.
    EXPECT_EQ(list->fEnds, 1);
    EXPECT_THROW(list->Delete(5), EStringListError);
    // A change that fails with an exception is finished too, so an override of EndChange also runs
    // when nothing was changed.
    EXPECT_EQ(list->fEnds, 2);
}

// ---------------------------------------------------------------------------------------------
// Threads

TEST(StringsThreads, ConcurrentChangesOfOneList)
{
    TCountingList owned;
    // No shared mutex is passed, so keeping the four threads apart is left to the adapter itself.
    Ref<IStrings> list = MakeRef<TStringsAdapter>(&owned, nullptr);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The name holds the thread and the round, so it is new each time and SetValue
                // appends a line.
                list->SetValue(QStringLiteral("t%1_%2").arg(t).arg(i), QString::number(i));
                list->Add(QStringLiteral("scratch"));
                list->Delete(list->IndexOf(QStringLiteral("scratch")));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Each round adds two lines and deletes one, a net gain of one: 4 threads times 500 rounds
    // leave 2000 lines.
    EXPECT_EQ(list->GetCount(), kThreads * kPerThread);
    // One notification per change, none lost to a race on the update bracket.
    EXPECT_EQ(owned.fNotifications, kThreads * kPerThread * 3);
}

TEST(StringsThreads, ConcurrentChangesAndCrosswiseMerges)
{
    Ref<IStrings> a = NewList();
    Ref<IStrings> b = NewList();
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Odd threads write to a and even ones to b, so each list has two writers while the
            // other two threads merge from it.
            Ref<IStrings> mine = (t % 2) ? a : b;
            Ref<IStrings> other = (t % 2) ? b : a;
            for (int i = 0; i < kPerThread; ++i) {
                mine->SetValue(QStringLiteral("t%1_%2").arg(t).arg(i), QString::number(i));
                // Runs at rounds 0, 50, 100 and 150, often enough for merges in both directions to
                // overlap.
                if (i % 50 == 0) {
                    // A into B while B into A: copies are taken before locking, so no deadlock.
                    mine->MergeValues(other.get());
                    mine->Union(other.get());
                    mine->Intersect(other.get());
                    NewList()->AddStrings(other.get());
                }
                // Since i / 2 is never above i, this asks for a name the thread has already
                // written.
                mine->GetValue(QStringLiteral("t%1_%2").arg(t).arg(i / 2));
                // Most rounds leave after the first line, and rounds 0 and 100 walk the whole
                // list. The enumerator belongs to the loop, so leaving early also releases the
                // lock it holds.
                for (Ref<IStringsEnumerator> walk = mine->GetEnumerator(); walk->MoveNext();)
                    if (i % 100 != 0)
                        break;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t) {
        Ref<IStrings> mine = (t % 2) ? a : b;
        // A name is written with one value only, its round number, so merging an older copy back
        // cannot change it. Every name must therefore still be in its thread's own list with that
        // value.
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(mine->GetValue(QStringLiteral("t%1_%2").arg(t).arg(i)), QString::number(i));
    }
}

} // namespace
