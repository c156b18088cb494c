/*
 * Supplies the global functions that station scripts call, from playout and databases to files,
 * text and web transfers. The factory creates the library as a script plug-in; when a script
 * compiles, OnCompile adds each function as a heading with a C++ lambda behind it, and a later
 * call runs that lambda. Most lambdas reach the station through the library object, which also
 * remembers the playlist and database a script has selected, so selections last from one call to
 * the next. The headings name types from the program's binding units, which must therefore be
 * declared first.
 */
#include "scripting/core/core_library.h"

#include "app/factory/module_registry.h"
#include "app/http/ftp_client.h"
#include "app/http/http_client.h"
#include "app/instance/database_intf.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "audio/cardmixer/sound_card_mixer.h"
#include "classes/files/file_search.h"
#include "classes/system/system_info.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "classes/texts/text_encoding.h"
#include "classes/xml/strings.h"
#include "playlist/playlist/playlist.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "script/host/object_binding.h"
#include "script/host/script_host.h"
#include "script/library/system_unit.h"
#include "tools/expand/expand_variables.h"
#include "tools/itemops/item_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace script;

namespace {
// One pointer per thread, null when nothing is captured: scripts running on other threads at the
// same time do not end up in this list.
thread_local QStringList* tSystemLogCapture = nullptr;
} // namespace

// Acts on the calling thread only, so it must be the one the script runs on. The list stays the
// caller's; pass null before it goes away, or the next SystemLog would write to a dead object.
void SetScriptSystemLogCapture(QStringList* iTexts) { tSystemLogCapture = iTexts; }

namespace {

// Marked noreturn so that a lambda can end with it, or go on after it knowing the pointer it
// tested is not null.
[[noreturn]] void ModuleNotFound()
{
    throw EModuleError(u"Module not found"_s);
}

// Expects KiB, not bytes: the kernel's VmData figure already is in that unit, the block size is
// divided before the call.
QString KiBText(qint64 iKiB)
{
    return u"%1 KB"_s.arg(iKiB);
}

// The data the process has allocated (its data segment and heaps), from the kernel's account.
QString AllocatedMemoryText()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return u"unknown"_s;
    // Files under /proc report a size of zero, so the content is read in one go and split
    // afterwards. A line such as "VmData:   1234 kB" loses its first seven characters and is
    // trimmed, and the first word gives "1234 KB".
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmData:"))
            return KiBText(line.mid(7).trimmed().split(' ').value(0).toLongLong());
    return u"unknown"_s;
}

// The largest gap between the mappings of the process's address space.
QString LargestFreeBlockText()
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return u"unknown"_s;
    // Counting starts at 64 KiB, so the lowest addresses are not taken for a free block.
    quint64 previousEnd = 0x10000, largest = 0;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // A line begins with its range in hexadecimal, such as "7f10a000-7f10c000 r-xp"; the part
        // before the first blank is split at the hyphen. The empty text after the last line break
        // gives one part and is skipped.
        const QList<QByteArray> range = line.split(' ').value(0).split('-');
        if (range.size() != 2)
            continue;
        bool ok1 = false, ok2 = false;
        const quint64 start = range[0].toULongLong(&ok1, 16), end = range[1].toULongLong(&ok2, 16);
        if (!ok1 || !ok2)
            continue;
        // Only the space in front of a mapping is looked at: with the previous end at 0x20000 and
        // the next start at 0x30000 the gap is 0x10000, or 64 KB. What lies behind the last
        // mapping is not counted.
        if (start > previousEnd)
            largest = std::max(largest, start - previousEnd);
        // The maximum keeps the end from moving backwards; otherwise a range lying inside an
        // earlier one would make a gap appear that is not there.
        previousEnd = std::max(previousEnd, end);
    }
    return KiBText(qint64(largest / 1024));
}

// Breaks a line at blanks, hyphens or tabs into lines of at most iMaxCol characters; a word
// longer than that stays whole on its own line.
QString WrapLine(const QString& iLine, int iMaxCol)
{
    // A limit of zero or less switches wrapping off, and a line that fits comes back untouched,
    // with its trailing blanks.
    if (iMaxCol <= 0 || iLine.size() <= iMaxCol)
        return iLine;
    QStringList lines;
    QString rest = iLine;
    // Each pass takes at least one character off the rest, so the loop ends.
    while (rest.size() > iMaxCol) {
        qsizetype cut = -1;
        // Searches backwards for the last break character within the limit. The cut is a character
        // count and includes the break: "hello world foo" with a limit of 8 finds the blank at
        // index 5, cuts 6 characters, and ends as "hello", "world" and "foo".
        for (qsizetype i = std::min<qsizetype>(iMaxCol, rest.size() - 1); i > 0; --i) {
            const QChar c = rest[i - 1];
            if (c == u' ' || c == u'-' || c == u'\t') {
                cut = i;
                break;
            }
        }
        // No break within the limit: go forward to the end of the word and take the break
        // character along. "abcdefgh ij" with a limit of 5 gives "abcdefgh" and "ij".
        if (cut <= 0) {
            cut = iMaxCol;
            while (cut < rest.size() && rest[cut] != u' ' && rest[cut] != u'-' && rest[cut] != u'\t')
                ++cut;
            if (cut < rest.size())
                ++cut;
        }
        QString piece = rest.left(cut);
        // Blanks and tabs at the break are dropped, a hyphen stays at the end of its line.
        while (piece.endsWith(u' ') || piece.endsWith(u'\t'))
            piece.chop(1);
        lines << piece;
        rest = rest.mid(cut);
    }
    // The rest is empty when the last cut reached the end of the text; without the test an empty
    // line would follow.
    if (!rest.isEmpty())
        lines << rest;
    // The break is CR and LF on any platform.
    return lines.join(u"\r\n"_s);
}

// The lambdas below capture this object, so it has to stay alive for as long as the script can
// call its functions.
class TCoreScriptLibrary : public TInterfacedObject, public IScriptPlugin {
public:
    // A null or different kind of instance is accepted here and becomes a null pointer; functions
    // that go through Instance() raise only when called. A null playlist is normal and decides
    // which CurrentPlaylist gets declared.
    TCoreScriptLibrary(IInstanceData* iInstance, IInterface* iCurrentPlaylist)
        : fInstance(dynamic_cast<TInstanceData*>(iInstance)), fCurrentPlaylist(dynamic_cast<IPlaylist*>(iCurrentPlaylist))
    {
    }
    void OnCreate(IScript&) override {}
    void Finalize() override
    {
        // Lets go of the playlist objects held here; the instance is a plain pointer and needs no
        // release. The CurrentPlaylist lambda has a reference of its own that this does not touch.
        fSelectedPlaybackControl = nullptr;
        fCurrentPlaylist = nullptr;
    }
    void OnCompile(IScript& iScript) override
    {
        // Without a registry there is nowhere to declare anything, and the script gets none of
        // these functions.
        TRegistry* r = iScript.Declarations();
        if (!r)
            return;
        DeclareSystem(iScript);
        DeclarePlayout(iScript);
        DeclareInstance(iScript, *r);
        DeclareFilesAndText(iScript);
        DeclareNetwork(iScript);
    }

private:
    // The way to the station for functions that need one: a script run without it gets an
    // exception it can handle, not a null pointer.
    TInstanceData& Instance()
    {
        if (!fInstance)
            throw Exception(u"The script runs without a station"_s);
        return *fInstance;
    }
    // Asked for at each use and not stored, so the library keeps no engine alive between calls.
    Ref<IPlayoutEngine> Engine() { return GetPlayoutEngine(fInstance); }
    // The database list's entry iIndex, unchecked below (the list raises for a bad index).
    Ref<IDatabase> DatabaseAt(int iIndex) { return QueryRef<IDatabase>(Instance().GetDatabases()->GetItem(iIndex)); }
    // The control chosen by SelectPlaylist, or number 0 as long as none has been chosen.
    Ref<IPlaybackControl> CurrentPlaybackControl()
    {
        return fSelectedPlaybackControl ? fSelectedPlaybackControl : Engine()->GetPlaybackControl(0);
    }

    void DeclareSystem(IScript& s)
    {
        s.AddFunction(u"procedure SystemLog(iMessage: string);"_s,
                      [this](const QString& m) {
                          // The capture comes before the log, so the text is kept even when there
                          // is no station and Instance() raises on the next line.
                          if (tSystemLogCapture)
                              tSystemLogCapture->append(m);
                          Instance().GetSystemLog()->Log(SendalonTypes::lcInfo, m);
                      });
        s.AddFunction(u"procedure ExecuteCommand(iCommand: string);"_s,
                      [this](const QString& c) { Instance().GetRemoteController()->ExecuteCommand(c); });
        // Travels as a remote command, the text behind the command word: ShowMessage('Hello')
        // executes "SHOWMESSAGE Hello".
        s.AddFunction(u"procedure ShowMessage(const iMessage: string);"_s,
                      [this](const QString& m) { Instance().GetRemoteController()->ExecuteCommand(u"SHOWMESSAGE "_s + m); });
        // Through the scripting module, with no current playlist; "Module not found" without it.
        s.AddFunction(u"procedure RunScript(iFilename: string);"_s, [this](const QString& f) { RunScriptFile(fInstance, f, nullptr); });
        s.AddFunction(u"procedure ShellExecute(iProgram, iParameters: string);"_s,
                      [](const QString& p, const QString& a) { ShellOpen(p, a); });
        s.AddFunction(u"procedure ShellExecuteHidden(iProgram, iParameters: string);"_s,
                      [](const QString& p, const QString& a) { ShellOpenHidden(p, a); });
        // From 0 to one below the range: Random(6) gives 0 to 5. The generator needs a positive
        // bound, so zero and negative ranges give 0 without asking it.
        s.AddFunction(u"function Random(iRange: integer): integer;"_s,
                      [](int range) { return range > 0 ? int(QRandomGenerator::global()->bounded(range)) : 0; });
    }

    void DeclarePlayout(IScript& s)
    {
        s.AddFunction(u"function PlayoutEngine: IPlayoutEngine;"_s, [this]() { return Engine(); });
        s.AddFunction(u"function PlaylistCount: integer;"_s, [this]() { return Engine()->GetPlaybackControlCount(); });
        s.AddFunction(u"function SelectPlaylist(iIndex: integer): boolean;"_s, [this](int i) {
            Ref<IPlayoutEngine> engine = Engine();
            // An index at or beyond the count gives false and leaves the earlier selection in
            // force.
            if (i >= engine->GetPlaybackControlCount())
                return false;
            // Holds the control itself, not its number, so the selection stays on the same object
            // until the next one or Finalize.
            fSelectedPlaybackControl = engine->GetPlaybackControl(i);
            return true;
        });
        s.AddFunction(u"function Playlist(iIndex: integer): IPlaybackControl;"_s, [this](int i) { return Engine()->GetPlaybackControl(i); });
        // Decided once, when the script compiles, and the result type differs: a script started
        // for a playlist sees that one as IPlaylist, whatever it selects later, while others see
        // the selected playback control with the added methods of IPlaybackControl.
        if (fCurrentPlaylist) {
            // A copy for the lambda, independent of the member that Finalize clears.
            Ref<IPlaylist> current = fCurrentPlaylist;
            s.AddFunction(u"function CurrentPlaylist: IPlaylist;"_s, [current]() { return current; });
        } else
            s.AddFunction(u"function CurrentPlaylist: IPlaybackControl;"_s, [this]() { return CurrentPlaybackControl(); });
        // The same as Playlist under a second name; a change to one belongs in both.
        s.AddFunction(u"function PlaybackControl(iIndex: integer): IPlaybackControl;"_s,
                      [this](int i) { return Engine()->GetPlaybackControl(i); });
        s.AddFunction(u"function CurrentPlaybackControl: IPlaybackControl;"_s, [this]() { return CurrentPlaybackControl(); });
        s.AddFunction(u"function Cartwall: ICartwallControl;"_s, [this]() { return Engine()->GetCartwallControl(); });
        // iItem, then the items after it among playback control 0's upcoming ones whose type is
        // in the set, with their expected start times; iItem alone otherwise.
        s.Declarations()->AddRoutine(u"function GetNextItems(iItem: IPlaylistItem; iIncludeItemTypes: TPlaylistItemTypes): IPlaylist;"_s,
                                     [this](TCallContext& ctx) {
                                         // This routine reads its arguments from the call context
                                         // itself, in the order of the heading, because a script
                                         // set has no C++ parameter type here.
                                         IPlaylistItem* item = binding::HostInterface<IPlaylistItem>(ctx.Arg(0));
                                         const Value& set = ctx.Arg(1);
                                         // A set value can come without an object, which counts as
                                         // empty. Otherwise bit n stands for the item type with
                                         // ordinal n, so a set of the ordinals 0 and 3 gives 9;
                                         // only the first word is passed on, which covers the
                                         // ordinals 0 to 63.
                                         const std::uint64_t types = set.o ? static_cast<SetObj*>(set.o)->bits[0] : 0;
                                         ctx.result = MakeProgramValue(Ref<IInterface>(GetFollowingItems(fInstance, item, types)));
                                     });
        // Recursively: the playlist's own traversal (every item, and inside containers their
        // sub-items, under the playlist's read lock); otherwise the top-level items in order.
        // An exception of the callback ends the walk and travels on.
        s.AddFunction(u"procedure TraversePlaylist(iItems: IPlaylist; iRecursively: boolean; iCallback: TTraversePlaylistCallback);"_s,
                      [](const Ref<IPlaylist>& items, bool recursively, const TScriptProc& callback) {
                          // Without a playlist or a callback there is nothing to do, and the
                          // script gets no error.
                          if (!items || !callback.Assigned())
                              return;
                          // Wraps each item in a counted reference before the script sees it. The
                          // callback is captured by reference, so this helper must not outlive the
                          // call.
                          auto visit = [&callback](IPlaylistItem* iItem) { callback({MakeProgramValue(Ref<IInterface>(iItem))}); };
                          if (recursively) {
                              // Only TPlaylist has a traversal of its own; other playlists are
                              // walked by index, and each item then visits its sub-items.
                              if (auto* playlist = dynamic_cast<TPlaylist*>(items.get())) {
                                  playlist->Traverse(visit);
                                  return;
                              }
                              // The count is asked for again on each pass because the callback may
                              // change the list. The reference in the condition keeps the item
                              // alive while it is traversed, and an empty entry is skipped.
                              for (int i = 0; i < items->GetCount(); ++i)
                                  if (Ref<IPlaylistItem> item = items->GetItem(i))
                                      item->Traverse(visit, true);
                              return;
                          }
                          // The reference returned by GetItem lives until the end of the
                          // statement, so the plain pointer stays valid during the callback. Items
                          // the callback appends are visited as well.
                          for (int i = 0; i < items->GetCount(); ++i)
                              visit(items->GetItem(i).get());
                      });
    }

    void DeclareInstance(IScript& s, TRegistry& r)
    {
        s.AddFunction(u"function DatabaseCount: integer;"_s, [this]() { return Instance().GetDatabases()->GetCount(); });
        s.AddFunction(u"function SelectDatabase(iIndex: integer): boolean;"_s, [this](int i) {
            if (i >= Instance().GetDatabases()->GetCount())
                return false;
            // Stores the number, not the object as SelectPlaylist does: CurrentDatabase looks it
            // up again at each call and gives whatever stands at that place by then.
            fSelectedDatabase = i;
            return true;
        });
        s.AddFunction(u"function Database(iIndex: integer): IDatabase;"_s, [this](int i) { return DatabaseAt(i); });
        s.AddFunction(u"function CurrentDatabase: IDatabase;"_s, [this]() { return DatabaseAt(fSelectedDatabase); });
        s.AddFunction(u"function Factory: IFactory;"_s, [this]() { return Ref<IFactory>(Instance().GetFactory()); });
        s.AddFunction(u"function Config: IConfiguration;"_s, [this]() { return Ref<IConfiguration>(Instance().GetConfig()); });
        s.AddFunction(u"function Instance: IInstanceData;"_s, [this]() { return Ref<IInstanceData>(&Instance()); });
        // The station's own clock; the four functions below start from it too, so they agree with
        // each other when it differs from the computer's time.
        s.AddFunction(u"function FakeNow: TDateTime;"_s, [this]() { return Instance().FakeNow(); });
        // Times count in days, so multiplying by 24 gives hours to cut off. 45000.4 is 09:36:
        // times 24 is 1080009.6, cut to 1080009, and divided by 24 gives 45000.375, which is
        // 09:00.
        s.AddFunction(u"function ThisHour: TDateTime;"_s, [this]() { return std::trunc(Instance().FakeNow() * 24) / 24; });
        // One hour is added before cutting, so 09:36 gives 10:00, and exactly 10:00 gives 11:00.
        // After 23:00 the result falls on the next day by itself.
        s.AddFunction(u"function NextHour: TDateTime;"_s, [this]() { return std::trunc(Instance().FakeNow() * 24 + 1) / 24; });
        s.AddFunction(u"function Today: TDateTime;"_s, [this]() { return std::trunc(Instance().FakeNow()); });
        s.AddFunction(u"function Tomorrow: TDateTime;"_s, [this]() { return std::trunc(Instance().FakeNow()) + 1; });
        // Blocks the thread the script runs on, not just the script.
        s.AddFunction(u"procedure Sleep(milliseconds: Cardinal);"_s, [](quint32 ms) { QThread::msleep(ms); });
        s.AddFunction(u"function GetRuntimeData(iKey: string): string;"_s, [this](const QString& k) { return Instance().GetRuntimeData(k); });
        s.AddFunction(u"procedure SetRuntimeData(iKey: string; iValue: string);"_s,
                      [this](const QString& k, const QString& v) { Instance().SetRuntimeData(k, v); });
        s.AddFunction(u"procedure SendMail(iTo, iSubject, iBody: string);"_s,
                      [this](const QString& to, const QString& subject, const QString& body) {
                          SendConfiguredEmail(fInstance, to, subject, body);
                      });
        // The instance's shared port of that name; "Module not found" for an instance made
        // without serial ports, the manager's "Invalid serial port" for a name it does not list.
        s.AddFunction(u"function ComPort(iPort: string): IComPort;"_s, [this](const QString& iPort) {
            ISerialPortManager* ports = Instance().GetSerialPortManager();
            if (!ports)
                ModuleNotFound();
            return ports->GetPort(iPort);
        });
        // Asked again at each call: a card plugged in meanwhile counts.
        s.AddFunction(u"function MixerCount: integer;"_s, []() { return GetMixerCount(); });
        // A mixer object of the script's own; "Invalid mixer index" out of range.
        s.AddFunction(u"function Mixer(iIndex: integer): IMixer;"_s, [](int iIndex) { return CreateMixer(iIndex); });
        // Bound now; the GUI module that offers it is not reachable from here yet.
        r.AddRoutine(u"function AlbumArtService: IAlbumArtService;"_s, [](TCallContext&) { ModuleNotFound(); });
    }

    void DeclareFilesAndText(IScript& s)
    {
        s.AddFunction(u"function FileAge(const FileName: string; out FileDateTime: TDateTime): Boolean;"_s,
                      [](const QString& f, double& age) {
                          const QFileInfo info(f);
                          // For a missing file the result is false and the out parameter is not
                          // set.
                          if (!info.exists())
                              return false;
                          age = ScriptDateTime(info.lastModified());
                          return true;
                      });
        // An existing target is refused before anything is touched. QFile::rename can also move
        // between file systems, where it copies the file and removes the original.
        s.AddFunction(u"function MoveFile(const OldName, NewName: string): boolean;"_s, [](const QString& a, const QString& b) {
            return !QFileInfo::exists(b) && QFile::rename(a, b);
        });
        s.AddFunction(u"function CopyFile(const iSource, iDestination: string; iOverwrite: boolean): boolean;"_s,
                      [](const QString& a, const QString& b, bool overwrite) {
                          // QFile::copy does not replace an existing file, so with overwriting
                          // allowed the target is removed first; if that fails the function gives
                          // false without copying.
                          if (QFileInfo::exists(b)) {
                              if (!overwrite || !QFile::remove(b))
                                  return false;
                          }
                          return QFile::copy(a, b);
                      });
        s.AddFunction(u"function FindFiles(const iPattern: string; iRecursive: boolean): IStrings;"_s,
                      [](const QString& p, bool recursive) { return FindFilesRecursive(p, recursive); });
        s.AddFunction(u"function FindAudioFiles(iPattern: string; iRecursive: boolean): IStrings;"_s,
                      [this](const QString& p, bool recursive) { return FindAudioFiles(fInstance, p, recursive); });
        s.AddFunction(u"function FileSize(iFilename: string): int64;"_s, [](const QString& f) {
            QFile file(f);
            // Opened only to learn whether it can be: the script gets an exception with the reason
            // for a missing or unreadable file, where QFileInfo would report a size of 0.
            if (!file.open(QIODevice::ReadOnly))
                throw Exception(u"Cannot open file \"%1\". %2"_s.arg(f, file.errorString()));
            return qint64(file.size());
        });
        // True for files only; a folder of that name gives false, though MoveFile and CopyFile
        // count it as an existing target.
        s.AddFunction(u"function FileExists(const FileName: string): Boolean;"_s, [](const QString& f) { return QFileInfo(f).isFile(); });
        s.AddFunction(u"function ExtractFileName(const FileName: string): string;"_s, [](const QString& f) {
            // Both kinds of slash and the drive colon separate, so paths written for Windows work
            // as well: "C:\music\a.mp3" gives "a.mp3". Without a separator the position is -1 and
            // the whole text is returned.
            const qsizetype at = std::max({f.lastIndexOf(u'/'), f.lastIndexOf(u'\\'), f.lastIndexOf(u':')});
            return f.mid(at + 1);
        });
        s.AddFunction(u"function ExtractFileExt(const FileName: string): string;"_s, [](const QString& f) {
            const qsizetype dot = f.lastIndexOf(u'.');
            // The dot counts only behind the last separator: "/a.b/c" has no extension and gives
            // an empty text, "/a/c.mp3" gives ".mp3" with its dot.
            const qsizetype at = std::max({f.lastIndexOf(u'/'), f.lastIndexOf(u'\\'), f.lastIndexOf(u':')});
            return dot > at ? f.mid(dot) : QString();
        });
        s.AddFunction(u"function ChangeFileExt(const FileName, Extension: string): string;"_s, [](const QString& f, const QString& e) {
            // The new extension is appended as given, so it has to bring its dot: "song.wav" with
            // ".mp3" gives "song.mp3". A name without an extension gets one, and an empty
            // extension removes the old.
            const qsizetype dot = f.lastIndexOf(u'.');
            const qsizetype at = std::max({f.lastIndexOf(u'/'), f.lastIndexOf(u'\\'), f.lastIndexOf(u':')});
            return (dot > at ? f.left(dot) : f) + e;
        });
        s.AddFunction(u"function DeleteFile(const FileName: string): Boolean;"_s, [](const QString& f) { return QFile::remove(f); });
        s.AddFunction(u"function preg_match(iPattern, iString: string; out oMatches: IStrings): boolean;"_s,
                      [](const QString& pattern, const QString& text, Ref<IStrings>& matches) {
                          // A new list before anything can go wrong, so after a failed match the
                          // script holds an empty list and not nil or an older result.
                          matches = Ref<IStrings>(new TStringsAdapter);
                          const QRegularExpression re(pattern);
                          // A broken pattern raises instead of giving false, which would look like
                          // a text that does not match.
                          if (!re.isValid())
                              throw Exception(u"Invalid regular expression '%1': %2"_s.arg(pattern, re.errorString()));
                          const QRegularExpressionMatch m = re.match(text);
                          if (!m.hasMatch())
                              return false;
                          // Entry 0 is the whole match, the groups follow. The list ends at the
                          // last group that took part: "(a)(b)?" on "a" gives two entries, not
                          // three. A skipped group further in gives an empty text and keeps the
                          // numbering.
                          for (int i = 0; i <= m.lastCapturedIndex(); ++i)
                              matches->Add(m.captured(i));
                          return true;
                      });
        s.AddFunction(u"function StringReplace(iText, iSearch, iReplace: string): string;"_s,
                      [](const QString& t, const QString& f, const QString& r) {
                          // An empty search text changes nothing; it must also not reach the
                          // division in the next step.
                          if (f.isEmpty())
                              return t;
                          // Checks the worst case before the memory is taken. For 10 characters, a
                          // search of 2 and a replacement of 5 that is 10 + (10 / 2 + 1) * 3 = 28
                          // characters, times two bytes each. A shorter replacement adds nothing.
                          CheckScriptMemory((t.size() + (t.size() / f.size() + 1) * std::max<qsizetype>(r.size() - f.size(), 0)) * 2);
                          return QString(t).replace(f, r, Qt::CaseSensitive);
                      });
        s.AddFunction(u"function WrapText(const Line: string; MaxCol: Integer): string;"_s, [](const QString& l, int n) { return WrapLine(l, n); });
        s.AddFunction(u"function URLEncodeAnsi(const iString: string): string;"_s, [](const QString& t) { return PercentEncodeAnsi(t); });
        s.AddFunction(u"function URLEncodeUTF8(const iString: string): string;"_s, [](const QString& t) { return PercentEncodeUTF8(t); });
        // The plain name encodes as URLEncodeAnsi does; scripts that need UTF-8 have to say so.
        s.AddFunction(u"function URLEncode(const iString: string): string;"_s, [](const QString& t) { return PercentEncodeAnsi(t); });
        // ISO weeks start on Monday and can belong to the neighbouring year: 1 January 2021 gives
        // 53.
        s.AddFunction(u"function ISOWeek(DateTime: TDateTime): integer;"_s, [](double v) { return FromScriptDateTime(v).date().weekNumber(); });
        // Scripts calculate in double, the heading promises single; the step through float gives
        // the result that precision.
        s.AddFunction(u"function DBToLinear(iValue: single): single;"_s, [](double db) { return double(DBToLinear(float(db))); });
        s.AddFunction(u"function LinearToDB(iValue: single): single;"_s, [](double x) { return double(LinearToDB(float(x))); });
        s.AddFunction(u"function SecondsToTimeValue(iSeconds: double): TTimeValue;"_s, [](double v) { return v; });
        s.AddFunction(u"function TimeValueToSeconds(iValue: TTimeValue): double;"_s, [](double v) { return v; });
        // Seconds to days: 43200 becomes 0.5, which is noon. DateTimeToTimeValue is the reverse.
        s.AddFunction(u"function TimeValueToDateTime(iValue: TTimeValue): TDateTime;"_s, [](double v) { return v / 86400.0; });
        s.AddFunction(u"function DateTimeToTimeValue(iDateTime: TDateTime): TTimeValue;"_s, [](double v) { return v * 86400.0; });
        // The script passes the value first, the C++ function takes it last, behind the two flags.
        s.AddFunction(u"function DateTimeToISO8601(iValue: TDateTime; iEmptyIfZero: boolean; iWithMilliseconds: boolean): string;"_s,
                      [](double v, bool empty, bool ms) { return DateTimeToISOString(empty, ms, v); });
        s.AddFunction(u"function TryISO8601ToDateTime(const iValue: string; var oValue: TDateTime): boolean;"_s,
                      [](const QString& t, double& v) { return TryISOStringToDateTime(t, v); });
        s.AddFunction(u"function ISO8601ToDateTime(const iValue: string; iDefault: TDateTime): TDateTime;"_s,
                      [](const QString& t, double d) { return ISOStringToDateTimeDef(t, d); });
        s.AddFunction(u"function FormatTimeValue(const iFormat: string; iTruncate: boolean; iValue: TTimeValue): string;"_s,
                      [](const QString& f, bool truncate, double v) { return FormatSeconds(f, truncate, v); });
        // The two numbers change places: the script gives the scale first, the curve function
        // wants the overhead first. Both are floats, so a mix-up would compile; DBToScale does the
        // same.
        s.AddFunction(u"function ScaleToDB(iScale: single; iOverhead: single): single;"_s,
                      [](double scale, double overhead) { return double(FaderCurvePositionToDB(float(overhead), float(scale))); });
        s.AddFunction(u"function DBToScale(iDB: single; iOverhead: single): single;"_s,
                      [](double db, double overhead) { return double(FaderCurveDBToPosition(float(overhead), float(db))); });
        s.AddFunction(u"function GetAllocatedMemory: string;"_s, []() { return AllocatedMemoryText(); });
        s.AddFunction(u"function GetLargestFreeBlock: string;"_s, []() { return LargestFreeBlockText(); });
        s.AddFunction(u"function GetTickCount64: int64;"_s, []() {
            static QElapsedTimer since = [] {
                QElapsedTimer t;
                t.start();
                return t;
            }();
            return qint64(since.msecsSinceReference());
        });
    }

    // Transfers with the instance's HTTP settings; failures of the synchronous ones reach the
    // script, the asynchronous ones report to the system log.
    void DeclareNetwork(IScript& s)
    {
        // The posting functions take their form data as a string list, so the script's text is put
        // into one. The lambda captures nothing and is copied into those that use it.
        auto lines = [](const QString& iData) {
            Ref<IStrings> form(new TStringsAdapter);
            form->SetText(iData);
            return form;
        };
        s.AddFunction(u"function HTTPGet(iURL: string): string;"_s, [this](const QString& url) { return TIdHTTPEx::GetSync(fInstance, url); });
        // The header list is lent as a plain pointer; the reference in the parameter keeps it
        // alive until the transfer returns.
        s.AddFunction(u"function HTTPGetEx(iURL: string; iCustomHeaders: IStrings): string;"_s,
                      [this](const QString& url, const Ref<IStrings>& headers) { return TIdHTTPEx::GetSync(fInstance, url, headers.get()); });
        s.AddFunction(u"procedure HTTPGetAsync(iURL: string);"_s, [this](const QString& url) { TIdHTTPEx::GetAsync(fInstance, url, 0); });
        // The result is declared but carries nothing: the file is what the caller wants.
        s.AddFunction(u"function HTTPGetFile(iURL, iTargetFilename: string): string;"_s, [this](const QString& url, const QString& file) {
            TIdHTTPEx::GetFileSync(fInstance, url, file);
            return QString();
        });
        // The temporary list lives until the end of the statement, so it is there for the whole
        // synchronous transfer.
        s.AddFunction(u"function HTTPPost(iURL: string; iData: string): string;"_s,
                      [this, lines](const QString& url, const QString& data) { return TIdHTTPEx::PostSync(fInstance, url, lines(data).get()); });
        // Here the list is released as soon as PostAsync returns, while the transfer may still be
        // running; the callee must have taken what it needs by then.
        s.AddFunction(u"procedure HTTPPostAsync(iURL: string; iData: string);"_s, [this, lines](const QString& url, const QString& data) {
            TIdHTTPEx::PostAsync(fInstance, url, lines(data).get(), QStringConverter::Utf8, 0);
        });
        // RawByteString arrives as a QByteArray, so binary data is not converted to text. The
        // heading has the content type before the data, the C++ call has it after.
        s.AddFunction(u"function HTTPPostRaw(iURL: string; iContentType: string; iData: RawByteString): string;"_s,
                      [this](const QString& url, const QString& type, const QByteArray& data) {
                          return TIdHTTPEx::PostRawSync(fInstance, url, data, type);
                      });
        s.AddFunction(u"procedure HTTPPostRawAsync(iURL: string; iContentType: string; iData: RawByteString)"_s,
                      [this](const QString& url, const QString& type, const QByteArray& data) {
                          TIdHTTPEx::PostRawAsync(fInstance, url, data, type, 0);
                      });
        s.AddFunction(u"function HTTPPutRaw(iURL: string; iContentType: string; iData: AnsiString; iCustomHeaders: IStrings): string;"_s,
                      [this](const QString& url, const QString& type, const QByteArray& data, const Ref<IStrings>& headers) {
                          return TIdHTTPEx::PutRawSync(fInstance, url, data, type, headers.get());
                      });
        // The order changes on the way: the script gives user and password before the file names,
        // FTPDownloadFile takes them last, and the port goes over as text. As these are all
        // strings, the compiler would not notice a swap.
        s.AddFunction(u"procedure FTPGet(iHost: string; iPort: integer; iUser, iPassword, iFilename, iLocalFile: string)"_s,
                      [this](const QString& host, int port, const QString& user, const QString& password, const QString& file,
                             const QString& local) { FTPDownloadFile(fInstance, host, QString::number(port), file, local, user, password); });
    }

    TInstanceData* fInstance;                   // a back link: the instance outlives its hosts
    Ref<IPlaylist> fCurrentPlaylist;            // may be null
    // Null until SelectPlaylist succeeds; the reference keeps the control alive until Finalize.
    Ref<IPlaybackControl> fSelectedPlaybackControl;
    // Starts at the first database. Checked against the count only when it is set, so the list's
    // own error is what a script sees if the entry has since gone.
    int fSelectedDatabase = 0;
};

} // namespace

// Makes the library available through the factory under its interface id, so code that creates it
// needs no access to the class, which is local to its source.
void RegisterScriptingClasses(IFactory* iFactory)
{
    iFactory->RegisterClass(IID_ICoreScriptLibrary, new TScriptPluginClass<TCoreScriptLibrary>(u"CoreScriptLibrary"_s), 0);
}

// Gathers what a script host needs to run scripts for a station: the instance, the playlist it was
// started for, which may be null, and the root folder.
script::TScriptHostOptions InstanceScriptHostOptions(IInstanceData* iInstance, Ref<IInterface> iCurrentPlaylist)
{
    script::TScriptHostOptions options;
    options.instance = iInstance;
    options.currentPlaylist = std::move(iCurrentPlaylist);
    // Only the program's own instance class knows its root folder; with null or another kind the
    // option keeps its default.
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        options.rootFolder = instance->GetRootFolder();
    return options;
}
