// Mapping the tags of a file onto the item, family by family in a fixed order. A family fills
// only what is still wanted where it asks, and gives up what it supplied, so an earlier family
// wins wherever both speak.
#include "analysis/tags/native_tags.h"

#include "analysis/tags/tag_bytes.h"
#include "classes/texts/value_text.h"

#include <QRegularExpression>

#include <taglib/id3v1genres.h>

#include <cmath>

namespace {

using TP = TTagPart;

// Converts whole-number text and gives 0 when the trimmed text is not entirely an integer, so
// "128" gives 128 but "128.5" and "3/12" both give 0. Callers therefore cannot tell a bad value
// from a real zero.
int IntDef(const QString& iText)
{
    bool ok = false;
    const int value = iText.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// Attribute names pass through the target's translation when they are used, which is why the
// tables below can keep plain literals.
QString Tr(ITagTarget& t, const char* iName) { return t.Translate(QString::fromLatin1(iName)); }

const TId3v2Frame* FirstFrame(const TNativeTagData& iData, const char* iId)
{
    for (const TId3v2Frame& f : iData.id3v2)
        if (f.id == iId)
            return &f;
    return nullptr;
}

// Collects the entries of the first matching frame and drops empty ones. A missing frame gives an
// empty list, so callers test isEmpty() before they index it.
QStringList FrameList(const TNativeTagData& iData, const char* iId)
{
    const TId3v2Frame* f = FirstFrame(iData, iId);
    QStringList result;
    if (f)
        for (const QString& v : f->values)
            if (!v.isEmpty())
                result << v;
    return result;
}

// Joins all entries of the first matching frame with a slash, so a title frame holding "A" and "B"
// reads "A/B". Unlike FrameList it keeps empty entries, and a missing frame gives an empty string.
QString FrameText(const TNativeTagData& iData, const char* iId)
{
    const TId3v2Frame* f = FirstFrame(iData, iId);
    return f ? f->values.join(QLatin1Char('/')) : QString();
}

// A genre entry of the content-type convention: "(17)", "(17)Rock", "17", "((text" for a
// literal parenthesis, "(RX)" remix, "(CR)" cover.
QString DecodeGenre(const QString& iEntry)
{
    QString text = iEntry;
    QStringList parts;
    // Each pass takes one leading "(...)" reference and cuts it off, so the loop ends when plain
    // text, a doubled parenthesis or an unclosed one is left. "(4)Eurodisco" first yields Disco,
    // then leaves "Eurodisco" for the refinement step below, giving "Disco, Eurodisco".
    while (text.startsWith(QLatin1Char('(')) && !text.startsWith(QLatin1String("(("))) {
        const int close = text.indexOf(QLatin1Char(')'));
        // Without a closing parenthesis the rest is no reference, and it is kept whole as literal
        // text.
        if (close < 0)
            break;
        const QString ref = text.mid(1, close - 1);
        bool ok = false;
        const int number = ref.toInt(&ok);
        if (ok)
            parts << QString::fromStdString(TagLib::ID3v1::genre(number).to8Bit(true));
        else if (ref == QLatin1String("RX"))
            parts << QStringLiteral("Remix");
        else if (ref == QLatin1String("CR"))
            parts << QStringLiteral("Cover");
        else
            parts << ref;
        text = text.mid(close + 1);
    }
    // The doubled parenthesis is an escape, so dropping one character turns "((Live)" into
    // "(Live)".
    if (text.startsWith(QLatin1String("((")))
        text.remove(0, 1);
    if (!text.isEmpty()) {
        bool ok = false;
        const int number = text.toInt(&ok);
        // A refinement repeats the name of the reference it follows.
        const QString name = ok ? QString::fromStdString(TagLib::ID3v1::genre(number).to8Bit(true)) : text;
        // For "(17)Rock" the reference has already added Rock and the refinement says Rock again,
        // so the result is a single "Rock".
        if (parts.isEmpty() || parts.back() != name)
            parts << name;
    }
    // Genre numbers outside TagLib's table and an empty "()" leave empty parts, which would
    // otherwise show up as stray commas.
    parts.removeAll(QString());
    return parts.join(QLatin1String(", "));
}

// Runs first, so what it gives up here is closed to the later families that ask for it. Tag parts
// are handled one by one, then the cue positions from user text frames, and last the combined cue
// list of the MUSICIP PUID frame, which overrides the cues set before it.
void ApplyId3v2(const TNativeTagData& d, ITagTarget& t)
{
    if (t.Wants(TP::General)) {
        const QStringList artists = FrameList(d, "TPE1");
        if (!artists.isEmpty()) {
            // Each artist is prepared separately and then joined, so the separator itself does not
            // go through PrepareText.
            QString artist = t.PrepareText(artists[0]);
            for (int i = 1; i < artists.size(); ++i)
                artist += QLatin1String(", ") + t.PrepareText(artists[i]);
            t.SetArtist(artist);
        }
        const QString title = FrameText(d, "TIT2");
        if (!title.isEmpty())
            t.SetTitle(t.PrepareText(title));
        // General is given up as a whole, even if only the artist or only the title was present.
        t.Supplied(TP::General);
    }
    if (t.Wants(TP::Comment) && t.Options().Contains(fioImportComment)) {
        // A described comment belongs to some program's own bookkeeping, not to the listener.
        for (const TId3v2Frame& f : d.id3v2)
            if (f.kind == TId3v2Frame::Comment && f.description.isEmpty()) {
                t.SetComment(t.PrepareText(f.values.value(0)));
                break;
            }
        t.Supplied(TP::Comment);
    }
    if (t.Wants(TP::Attributes) && t.Options().Contains(fioImportTags)) {
        t.Supplied(TP::Attributes);
        t.SetItemAttribute(Tr(t, "Album"), FrameText(d, "TALB"));
        t.AddItemAttributeNumber(Tr(t, "BPM"), IntDef(FrameText(d, "TBPM")));
        t.SetItemAttributeList(Tr(t, "Composer"), FrameList(d, "TCOM"));
        t.SetItemAttribute(Tr(t, "Copyright"), FrameText(d, "TCOP"));
        t.SetItemAttributeList(Tr(t, "Language"), FrameList(d, "TLAN"));
        t.SetItemAttribute(Tr(t, "Publisher"), FrameText(d, "TPUB"));
        int year = IntDef(FrameText(d, "TYER"));
        // The year comes from TYER, or from the first four characters of TDRC when TYER is
        // missing, zero or not a number: "2004-05-01" gives 2004.
        if (year == 0)
            year = IntDef(FrameText(d, "TDRC").left(4));
        t.AddItemAttributeNumber(Tr(t, "Year"), year);
        t.SetItemAttribute(Tr(t, "Track"), FrameText(d, "TRCK"));
        t.SetItemAttribute(QStringLiteral("ISRC"), FrameText(d, "TSRC"));
        QStringList genres;
        // A content-type frame may hold several entries, and each entry may itself decode to
        // several genres. Entries that decode to nothing are left out before joining.
        for (const QString& entry : FrameList(d, "TCON")) {
            const QString genre = DecodeGenre(entry);
            if (!genre.isEmpty())
                genres << genre;
        }
        t.SetItemAttribute(Tr(t, "Genre"), genres.join(QLatin1String(", ")));
        t.SetItemAttribute(Tr(t, "Album Artist"), FrameText(d, "TPE2"));
        t.SetItemAttributeList(Tr(t, "Lyricist"), FrameList(d, "TEXT"));
        t.SetItemAttribute(Tr(t, "Mix Artist"), FrameText(d, "TPE4"));
        // A rating byte of 0 sets no attribute. The other values fall into five bands: 1 gives one
        // star, 64 two, 128 three, 196 four and 255 five.
        if (const TId3v2Frame* popm = FirstFrame(d, "POPM"); popm && popm->rating > 0) {
            const int r = popm->rating;
            const int stars = r < 32 ? 1 : r < 96 ? 2 : r < 160 ? 3 : r < 224 ? 4 : 5;
            t.SetItemAttribute(Tr(t, "Rating"), QString::number(stars));
        }
    }
    if (t.Wants(TP::Normalization) && t.Options().Contains(fioImportReplayGain)) {
        // User text frames are rewritten as "description=value" so that ApplyReplayGain can treat
        // them like the list-shaped tags.
        QStringList pairs;
        for (const TId3v2Frame& f : d.id3v2)
            if (f.kind == TId3v2Frame::UserText)
                pairs << f.description + QLatin1Char('=') + f.values.value(0);
        // The part is given up only when a gain was really set, so a later family can still supply
        // one.
        if (ApplyReplayGain(pairs, t))
            t.Supplied(TP::Normalization);
    }
    // These two are only collected in the loop and used after it, because the "NO FADE" frame may
    // come before or after "SEC TONE" and decides which cue the latter sets.
    double segue = 0;
    bool noFade = false;
    for (const TId3v2Frame& f : d.id3v2) {
        if (f.kind != TId3v2Frame::UserText)
            continue;
        const QString name = f.description.toUpper();
        const QString value = f.values.value(0);
        // Values are whole milliseconds, so "12500" becomes 12.5 seconds. The cue is given up once
        // it is set, which lets the first frame win if a name is repeated.
        auto cue = [&](TCuePositionType iType) {
            if (t.WantsCue(iType)) {
                t.SetCuePosition(iType, IntDef(value) / 1000.0);
                t.CueSupplied(iType);
            }
        };
        if (name == QLatin1String("INTRO"))
            cue(ptRamp1);
        else if (name == QLatin1String("HOOK START"))
            cue(ptHookIn);
        else if (name == QLatin1String("HOOK END"))
            cue(ptHookOut);
        else if (name == QLatin1String("SEC TONE"))
            segue = IntDef(value) / 1000.0;
        else if (name == QLatin1String("NO FADE"))
            noFade = value != QLatin1String("0");
    }
    // The stored time counts back from the end of the item: with a duration of 200 seconds, "3000"
    // places the cue at 197. It becomes the start of the next item when fading is switched off,
    // and a fade-out otherwise.
    if (segue > 0) {
        const TCuePositionType type = noFade ? ptStartNext : ptFadeOut;
        if (t.WantsCue(type)) {
            t.SetCuePosition(type, t.GetDuration() - segue);
            t.CueSupplied(type);
        }
    }
    // This frame packs its cues into one text such as "sta=1.5&int=12&xta=180". The numbers are
    // used directly as seconds, with either decimal separator, whereas the frames above hold
    // milliseconds.
    for (const TId3v2Frame& f : d.id3v2) {
        if (f.kind != TId3v2Frame::UserText || f.description.toUpper() != QLatin1String("MUSICIP PUID"))
            continue;
        QHash<QString, double> values;
        for (const QString& pair : f.values.value(0).split(QLatin1Char('&'))) {
            const int eq = pair.indexOf(QLatin1Char('='));
            // A piece with no name before the equals sign, or without one, is ignored; a number
            // that cannot be read counts as 0.
            if (eq > 0)
                values.insert(pair.left(eq), StrToDoubleAnySepDef(pair.mid(eq + 1), 0));
        }
        // Without one usable pair the cues stay as they are; otherwise absent names would set them
        // all to 0.
        if (values.isEmpty())
            continue;
        const double cueIn = values.value(QStringLiteral("sta"));
        const double startNext = values.value(QStringLiteral("xta"));
        // These positions are set without asking WantsCue, so they replace what the frames above
        // supplied. A name missing from the text reads as 0.
        t.SetCuePosition(ptCueIn, cueIn);
        t.SetCuePosition(ptRamp1, values.value(QStringLiteral("int")));
        t.SetCuePosition(ptHookIn, values.value(QStringLiteral("hin")));
        t.SetCuePosition(ptHookFade, values.value(QStringLiteral("hou")));
        t.SetCuePosition(ptStartNext, startNext);
        t.SetCuePosition(ptCueOut, values.value(QStringLiteral("end")));
        // The fade lengths are relative: with sta=1.5 and fin=2 the fade-in ends up at 3.5. The
        // fade-out is likewise counted from the start of the next item, so it needs a positive
        // xta.
        if (values.value(QStringLiteral("fin")) > 0)
            t.SetCuePosition(ptFadeIn, cueIn + values.value(QStringLiteral("fin")));
        if (values.value(QStringLiteral("fou")) > 0 && startNext > 0)
            t.SetCuePosition(ptFadeOut, startNext + values.value(QStringLiteral("fou")));
        // The list describes the cues as a set, so the remaining wanted cues are dropped too.
        // Later families ask WantsCue first and so do not mix their own positions into it.
        t.ClearWantedCues();
    }
}

// Cuts fixed-width fields out of the 128-byte block: three bytes of marker, then title, artist and
// album of 30 bytes each, four of year and 30 of comment. The offsets follow from those widths (3,
// 33, 63, 93, 97), so changing one length shifts all that follow.
void ApplyId3v1(const TNativeTagData& d, ITagTarget& t)
{
    const QByteArray& b = d.id3v1;
    auto field = [&](int iOffset, int iLength) { return tagbytes::FixedText(b, iOffset, iLength).trimmed(); };
    if (t.Wants(TP::General)) {
        t.SetArtist(field(33, 30));
        t.SetTitle(field(3, 30));
        t.Supplied(TP::General);
    }
    if (t.Wants(TP::Comment) && t.Options().Contains(fioImportComment)) {
        t.SetComment(field(97, 30));
        t.Supplied(TP::Comment);
    }
    if (t.Wants(TP::Attributes) && t.Options().Contains(fioImportTags)) {
        t.SetItemAttribute(Tr(t, "Album"), field(63, 30));
        t.SetItemAttribute(Tr(t, "Year"), field(93, 4));
        t.Supplied(TP::Attributes);
    }
}

// Takes cue positions and the category from the name=value list; artist, title and the other
// attributes are not read here.
void ApplyApe(const TNativeTagData& d, ITagTarget& t)
{
    // Succeeds only for a whole number above zero, so "0", an absent name and unreadable text all
    // leave the cue wanted for a later family. oSeconds is written even on failure and must be
    // used only after a true result.
    auto ms = [&](const char* iName, double& oSeconds) {
        bool ok = false;
        const int value = d.Value(QString::fromLatin1(iName)).trimmed().toInt(&ok);
        oSeconds = value / 1000.0;
        return ok && value > 0;
    };
    double s = 0;
    if (t.WantsCue(ptCueIn) && ms("Cue", s)) {
        t.SetCuePosition(ptCueIn, s);
        t.CueSupplied(ptCueIn);
    }
    if (t.WantsCue(ptRamp1) && ms("Intro", s)) {
        // The intro length counts from the cue-in, so this step must follow the one for "Cue":
        // Cue=500 and Intro=12000 place the ramp at 12.5 seconds. Outro and Segue are used as
        // absolute positions.
        t.SetCuePosition(ptRamp1, t.GetCuePosition(ptCueIn) + s);
        t.CueSupplied(ptRamp1);
    }
    if (t.WantsCue(ptOutro) && ms("Outro", s)) {
        t.SetCuePosition(ptOutro, s);
        t.CueSupplied(ptOutro);
    }
    if (t.WantsCue(ptFadeOut) && ms("Segue", s)) {
        t.SetCuePosition(ptFadeOut, s);
        t.CueSupplied(ptFadeOut);
    }
    // The category is copied whenever the tag names it, without asking what is wanted.
    if (d.Contains(QStringLiteral("Category")))
        t.SetItemAttributeExact(QStringLiteral("Category"), d.Value(QStringLiteral("Category")));
}

// DATE or YEAR: four digits are a year; a text that holds (or, for MP4, begins with) four
// digits gives the year and keeps the whole text as the date.
void ApplyDate(ITagTarget& t, const QString& iValue, bool iAnywhere)
{
    static const QRegularExpression exact(QStringLiteral("^(\\d\\d\\d\\d)$"));
    static const QRegularExpression anywhere(QStringLiteral("(\\d\\d\\d\\d)"));
    static const QRegularExpression leading(QStringLiteral("^(\\d\\d\\d\\d)"));
    if (exact.match(iValue).hasMatch()) {
        t.SetItemAttribute(Tr(t, "Year"), iValue);
        return;
    }
    // With iAnywhere, "May 2004" gives the year 2004 and the date "May 2004"; without it the same
    // text sets only the date. "2004-05-01" gives both either way.
    const auto m = (iAnywhere ? anywhere : leading).match(iValue);
    if (m.hasMatch())
        t.SetItemAttribute(Tr(t, "Year"), m.captured(1));
    t.SetItemAttribute(Tr(t, "Date"), iValue);
}

void ApplyGainFromList(const TNativeTagData& d, ITagTarget& t)
{
    // ApplyReplayGain must stay last in this condition because it changes the item: it may run
    // only when normalization is wanted and the option is set.
    if (t.Wants(TP::Normalization) && t.FactoryOptions().Contains(fioImportReplayGain) && ApplyReplayGain(d.tagData, t))
        t.Supplied(TP::Normalization);
}

// Walks the list once and sends each line to the title, the artist, a known attribute or a special
// case. Wanting either General or Attributes is enough to process the whole list, and both are
// given up afterwards.
void ApplyVorbis(const TNativeTagData& d, ITagTarget& t)
{
    if (t.Wants(TP::General) || t.Wants(TP::Attributes)) {
        static const QList<QPair<const char*, const char*>> simple = {
            {"ALBUM", "Album"},         {"TRACKNUMBER", "Track"}, {"PERFORMER", "Performer"},
            {"COPYRIGHT", "Copyright"}, {"LICENSE", "License"},   {"ORGANIZATION", "Organization"},
            {"GENRE", "Genre"},         {"LANGUAGE", "Language"}, {"YEAR", "Year"},
            {"LOCATION", "Location"},   {"CONTACT", "Contact"},
        };
        for (const QString& line : d.tagData) {
            // Only the first equals sign separates name and value, so a value may contain more of
            // them. Lines without one are skipped.
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            // Comparison uses the upper-case name, but an unknown field becomes an attribute under
            // the spelling found in the file.
            const QString spelled = line.left(eq);
            const QString name = spelled.toUpper();
            const QString value = line.mid(eq + 1);
            if (name == QLatin1String("TITLE")) {
                t.SetTitle(value);
                continue;
            }
            if (name == QLatin1String("ARTIST")) {
                t.SetArtist(value);
                continue;
            }
            bool done = false;
            for (const auto& [key, attribute] : simple)
                if (name == QLatin1String(key)) {
                    t.SetItemAttribute(Tr(t, attribute), value);
                    done = true;
                    break;
                }
            if (done)
                continue;
            if (name == QLatin1String("DESCRIPTION") && t.FactoryOptions().Contains(fioImportComment)) {
                t.SetComment(value);
            } else if (name == QLatin1String("DATE")) {
                // With the option set, ApplyDate may search the whole text for a year; otherwise
                // the text is stored unchanged as the date.
                if (t.FactoryOptions().Contains(fioVorbisDateAsYear))
                    ApplyDate(t, value, true);
                else
                    t.SetItemAttribute(Tr(t, "Date"), value);
            } else if (name == QLatin1String("ISRC")) {
                t.SetItemAttribute(QStringLiteral("ISRC"), value);
            } else if (name.startsWith(QLatin1String("SERATO_")) || name == QLatin1String("METADATA_BLOCK_PICTURE")
                       || name == QLatin1String("COVERART")) {
            } else {
                t.SetItemAttribute(spelled, value);
            }
        }
        t.Supplied(TP::General);
        t.Supplied(TP::Attributes);
    }
    ApplyGainFromList(d, t);
}

// Turns frame-counted markers into cue positions in seconds: frame 500 at 0.024 seconds per frame
// gives 12.0. If a type occurs twice, the first usable marker wins because its cue is then no
// longer wanted.
void ApplyDigas(const TNativeTagData& d, ITagTarget& t)
{
    for (const TDigasLocInfo& r : d.digas) {
        if (r.frame == 0x80000000u)
            continue;
        TCuePositionType type;
        switch (r.type) {
        case 1:
            type = ptRamp1;
            break;
        case 2:
            type = ptRamp2;
            break;
        case 3:
            type = ptRamp3;
            break;
        case 4:
            // The same marker type serves as fade-out or outro depending on a factory option, so
            // the wanted check below must use the chosen type.
            type = t.FactoryOptions().Contains(fioMP2OutroAsFadeOut) ? ptFadeOut : ptOutro;
            break;
        default:
            // Inside the switch, continue applies to the enclosing loop, so an unknown type skips
            // the record and type is never read uninitialized.
            continue;
        }
        if (t.WantsCue(type)) {
            t.SetCuePosition(type, r.frame * d.digasFrameLength);
            t.CueSupplied(type);
        }
    }
}

// Works like ApplyVorbis on the same kind of list, but a name it does not know is dropped instead
// of becoming an attribute.
void ApplyMp4(const TNativeTagData& d, ITagTarget& t)
{
    if (t.Wants(TP::General) || t.Wants(TP::Attributes)) {
        static const QList<QPair<const char*, const char*>> simple = {
            {"ALBUM", "Album"},         {"DISC", "Disc"}, {"TRACK", "Track"}, {"GENRE", "Genre"},
            {"COPYRIGHT", "Copyright"}, {"TEMPO", "BPM"}, {"RATE", "Rating"},
        };
        for (const QString& line : d.tagData) {
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const QString name = line.left(eq).toUpper();
            const QString value = line.mid(eq + 1);
            if (name == QLatin1String("TITLE")) {
                t.SetTitle(value);
            } else if (name == QLatin1String("ARTIST")) {
                t.SetArtist(value);
            } else if (name == QLatin1String("COMMENT")) {
                if (t.FactoryOptions().Contains(fioImportComment))
                    t.SetComment(value);
            } else if (name == QLatin1String("YEAR") || name == QLatin1String("DATE")) {
                // Only a year at the very start of the text counts here, hence false.
                ApplyDate(t, value, false);
            } else {
                for (const auto& [key, attribute] : simple)
                    if (name == QLatin1String(key)) {
                        t.SetItemAttribute(Tr(t, attribute), value);
                        break;
                    }
            }
        }
        t.Supplied(TP::General);
        t.Supplied(TP::Attributes);
    }
    ApplyGainFromList(d, t);
}

// Looks each name up in the list instead of walking it, so of repeated entries only the first is
// used, and a missing one is passed on as empty text.
void ApplyWma(const TNativeTagData& d, ITagTarget& t)
{
    if (t.Wants(TP::General)) {
        t.SetTitle(d.Value(QStringLiteral("Title")));
        t.SetArtist(d.Value(QStringLiteral("Author")));
        t.Supplied(TP::General);
    }
    if (t.Wants(TP::Attributes)) {
        static const QList<QPair<const char*, const char*>> names = {
            {"WM/Genre", "Genre"}, {"WM/AlbumTitle", "Album"},  {"WM/TrackNumber", "Track"},
            {"WM/Year", "Year"},   {"WM/Composer", "Composer"}, {"WM/Publisher", "Publisher"},
        };
        for (const auto& [key, attribute] : names)
            t.SetItemAttribute(Tr(t, attribute), d.Value(QString::fromLatin1(key)));
        t.Supplied(TP::Attributes);
    }
}

// Uses the description as title and the originator as artist. An empty field is not passed on, so
// it cannot blank what the item already holds.
void ApplyBext(const TNativeTagData& d, ITagTarget& t)
{
    if (!t.Wants(TP::General))
        return;
    if (!d.bext.description.isEmpty())
        t.SetTitle(d.bext.description);
    if (!d.bext.originator.isEmpty())
        t.SetArtist(d.bext.originator);
    t.Supplied(TP::General);
}

void ApplyRiffInfo(const TNativeTagData& d, ITagTarget& t)
{
    auto v = [&](const char* iName) { return d.Value(QString::fromLatin1(iName)); };
    if (t.Wants(TP::General)) {
        QString title = v("INAM");
        // The display text has to stand in here: General is given up just below, so the separate
        // display-text step in ApplyNativeTags would no longer use it.
        if (title.isEmpty() && d.Has(TTagDataType::RiffDisp))
            title = d.riffDisp;
        if (!title.isEmpty())
            t.SetTitle(title);
        t.SetArtist(v("IART"));
        t.SetEndType(v("BEND"));
        t.Supplied(TP::General);
    }
    if (t.Wants(TP::Comment)) {
        t.SetComment(v("ICMT"));
        t.Supplied(TP::Comment);
    }
    if (!v("IMED").isEmpty()) {
        // This time counts back from the end in milliseconds: "2500" in an item of 180 seconds
        // gives 177.5. The hook times below count from the start instead.
        const double fromEnd = IntDef(v("IMED")) / 1000.0;
        const TCuePositionType type = v("BFAD") == QLatin1String("-1") ? ptStartNext : ptFadeOut;
        if (t.WantsCue(type)) {
            t.SetCuePosition(type, t.GetDuration() - fromEnd);
            t.CueSupplied(type);
        }
    }
    if (!v("HKST").isEmpty() && t.WantsCue(ptHookIn)) {
        t.SetCuePosition(ptHookIn, IntDef(v("HKST")) / 1000.0);
        t.CueSupplied(ptHookIn);
    }
    if (!v("HKEN").isEmpty() && t.WantsCue(ptHookFade)) {
        t.SetCuePosition(ptHookFade, IntDef(v("HKEN")) / 1000.0);
        t.CueSupplied(ptHookFade);
    }
    if (t.Wants(TP::Attributes)) {
        const bool dateAsYear = t.FactoryOptions().Contains(fioVorbisDateAsYear);
        // Not static, unlike the tables of the other families, because the target of ICRD depends
        // on an option of this call; a static table would keep the choice made on the first one.
        const QList<QPair<const char*, const char*>> names = {
            {"IALB", "Album"},
            {"IBPM", "BPM"},
            {"ICOM", "Composer"},
            {"IENG", "Engineer"},
            {"IGRE", "Genre"},
            {"IPUB", "Publisher"},
            {"ISRC", "ISRC"},
            {"ITCH", "Technician"},
            {"ITRK", "Track"},
            {"IYER", "Year"},
            {"ICRD", dateAsYear ? "Year" : "Date"},
            {"BCPR", "Copyright"},
            {"BERG", "Energy"},
            {"BKEY", "Key"},
            {"BTPO", "Tempo"},
            {"BTXR", "Texture"},
            {"ICOP", "Copy"},
            {"ISFT", "Account"},
            {"IURL", "URL"},
            {"IPRD", "Album"},
        };
        for (const auto& [key, attribute] : names)
            t.SetItemAttribute(Tr(t, attribute), v(key));
        t.Supplied(TP::Attributes);
    }
}

// Converts the header's counters to seconds and places the cues from them. Fade-out and overlap
// are lengths measured back from the cut end, the other values are positions.
void ApplyRadiohost(const TNativeTagData& d, ITagTarget& t)
{
    // Counters start at 1 and step by 0.05 seconds, so 201 means 10.0, and both 0 and 1 mean 0.
    // The conversion to double must come before the subtraction, since an unsigned 0 minus 1 would
    // wrap to a huge value.
    auto seconds = [](std::uint32_t iValue) { return std::max(0.0, (double(iValue) - 1) * 0.05); };
    const double cutStart = seconds(d.radiohost.CutStart());
    const double end = seconds(d.radiohost.CutEnd());
    // A wanted cue is given up even when iApply is false, so a zero fade or overlap counts as an
    // answer and sets no position. With a cut end of 3601 (180 seconds) and a fade-out of 61 (3
    // seconds), the fade-out cue lands at 177.
    auto set = [&](TCuePositionType iType, double iSeconds, bool iApply) {
        if (!t.WantsCue(iType))
            return;
        if (iApply)
            t.SetCuePosition(iType, iSeconds);
        t.CueSupplied(iType);
    };
    set(ptCueIn, cutStart, true);
    set(ptCueOut, end, true);
    set(ptFadeIn, cutStart, true);
    set(ptFadeOut, end - seconds(d.radiohost.FadeOut()), seconds(d.radiohost.FadeOut()) > 0);
    set(ptStartNext, end - seconds(d.radiohost.Overlap()), seconds(d.radiohost.Overlap()) > 0);
    set(ptRamp1, d.radiohostIntro, true);
}

// Cart chunks come last: their title and artist fill in only when no other family gave them.
void ApplyCart(const TNativeTagData& d, ITagTarget& t)
{
    // With neither title nor artist the chunk has nothing to offer, and General stays wanted.
    if (!t.Wants(TP::General) || (d.cart.title.isEmpty() && d.cart.artist.isEmpty()))
        return;
    if (!d.cart.title.isEmpty())
        t.SetTitle(t.PrepareText(d.cart.title));
    if (!d.cart.artist.isEmpty())
        t.SetArtist(t.PrepareText(d.cart.artist));
    t.Supplied(TP::General);
}

}  // namespace

// The tests are independent, since one file can carry several families. Their order is the order
// of precedence: moving a call changes which family wins when two hold the same information.
void ApplyNativeTags(const TNativeTagData& iData, ITagTarget& iTarget)
{
    for (const QString& warning : iData.warnings)
        iTarget.Warning(warning);
    if (iData.Has(TTagDataType::ID3v2))
        ApplyId3v2(iData, iTarget);
    if (iData.Has(TTagDataType::ID3v1))
        ApplyId3v1(iData, iTarget);
    if (iData.Has(TTagDataType::APE))
        ApplyApe(iData, iTarget);
    if (iData.Has(TTagDataType::Ogg))
        ApplyVorbis(iData, iTarget);
    if (iData.Has(TTagDataType::Digas))
        ApplyDigas(iData, iTarget);
    if (iData.Has(TTagDataType::MP4))
        ApplyMp4(iData, iTarget);
    if (iData.Has(TTagDataType::WMA))
        ApplyWma(iData, iTarget);
    if (iData.Has(TTagDataType::BEXT))
        ApplyBext(iData, iTarget);
    if (iData.Has(TTagDataType::RiffInfo))
        ApplyRiffInfo(iData, iTarget);
    if (iData.Has(TTagDataType::RiffDisp) && iTarget.Wants(TTagPart::General)) {
        iTarget.SetTitle(iData.riffDisp);
        iTarget.Supplied(TTagPart::General);
    }
    if (iData.Has(TTagDataType::Radiohost))
        ApplyRadiohost(iData, iTarget);
    if (iData.Has(TTagDataType::Cart))
        ApplyCart(iData, iTarget);
}

// When the file has ID3v2 tags only its frames are searched, even if a list-shaped tag also holds
// the name.
bool GetNativeTagValue(const TNativeTagData& iData, const QString& iTag, QString& oValue)
{
    if (iData.Has(TTagDataType::ID3v2)) {
        static const QRegularExpression withDescription(QStringLiteral("^(.*),(.*)$"));
        QString id = iTag;
        QString description;
        // "COMM,Notes" is split into the ID COMM and the description Notes. Without a comma the
        // description stays empty, so plain "COMM" finds only comments that have none.
        if (const auto m = withDescription.match(iTag); m.hasMatch()) {
            id = m.captured(1);
            description = m.captured(2);
        }
        bool found = false;
        // The search does not stop at a match, so when several frames fit, the last one determines
        // oValue.
        for (const TId3v2Frame& f : iData.id3v2) {
            if (QString::fromLatin1(f.id) != id)
                continue;
            switch (f.kind) {
            case TId3v2Frame::Text:
                oValue = f.values.join(QLatin1Char('/'));
                break;
            case TId3v2Frame::UserText:
            case TId3v2Frame::PlayCounter:
            case TId3v2Frame::TermsOfUse:
            case TId3v2Frame::Url:
            case TId3v2Frame::UserUrl:
                oValue = f.values.value(0);
                break;
            case TId3v2Frame::Popularimeter:
                oValue = QString::number(f.rating);
                break;
            case TId3v2Frame::Comment:
            case TId3v2Frame::Lyrics:
                // This continue leaves the switch and moves on to the next frame, so a comment
                // with another description neither changes oValue nor counts as found.
                if (f.description != description)
                    continue;
                oValue = f.values.value(0);
                break;
            case TId3v2Frame::Other:
                // A frame that is not interpreted still counts as found, and the caller receives
                // this message as its value.
                oValue = QStringLiteral("Unsupported ID3v2 frame type: %1, %2").arg(iTag, f.className);
                break;
            }
            found = true;
        }
        return found;
    }
    if (iData.Has(TTagDataType::Ogg) || iData.Has(TTagDataType::MP4) || iData.Has(TTagDataType::WMA)) {
        // A name absent from the list still returns true here, with oValue set to an empty string.
        oValue = iData.Value(iTag);
        return true;
    }
    return false;
}

bool ParseGainValue(const QString& iText, double& oValue)
{
    static const QRegularExpression form(QStringLiteral("^(.*\\d)(\\s*dB)?$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = form.match(iText.trimmed());
    // The pattern cuts an optional unit after the last digit, so "-6.20 dB" leaves "-6.20" and
    // "1,5 dB" leaves "1,5". Text that does not fit is handed on unchanged, and the conversion
    // decides whether it is a number.
    QString number = m.hasMatch() ? m.captured(1) : iText;
    if (number.startsWith(QLatin1Char('+')))
        number.remove(0, 1);
    return TryStrToDoubleAnySep(number, oValue);
}

// Reads all pairs before choosing, so their order does not matter. Values that do not parse are
// ignored, and a repeated name takes the last value that does.
bool ApplyReplayGain(const QStringList& iPairs, ITagTarget& iTarget)
{
    double trackGain = 0, albumGain = 0, trackPeak = 0;
    bool hasTrack = false, hasAlbum = false, hasPeak = false;
    for (const QString& pair : iPairs) {
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = pair.left(eq).toUpper();
        const QString value = pair.mid(eq + 1);
        double parsed = 0;
        if (name == QLatin1String("REPLAYGAIN_TRACK_GAIN") && ParseGainValue(value, parsed)) {
            trackGain = parsed;
            hasTrack = true;
        } else if (name == QLatin1String("REPLAYGAIN_ALBUM_GAIN") && ParseGainValue(value, parsed)) {
            albumGain = parsed;
            hasAlbum = true;
        } else if (name == QLatin1String("REPLAYGAIN_TRACK_PEAK") && ParseGainValue(value, parsed)) {
            trackPeak = parsed;
            hasPeak = true;
        }
    }
    double gain = 0;
    // Album gain has no fallback: if it is selected but absent, nothing is set, even when a track
    // gain exists. The track gain is used only if neither option set asks for the album gain.
    if (iTarget.Options().Contains(fioReplayGainAlbum)) {
        if (!hasAlbum)
            return false;
        gain = albumGain;
    } else if (!iTarget.FactoryOptions().Contains(fioReplayGainAlbum) && hasTrack) {
        gain = trackGain;
    } else {
        return false;
    }
    if (iTarget.Options().Contains(fioReplayGainPreventClipping) && hasPeak) {
        const float factor = trackPeak > 0 ? float(1.0 / trackPeak) : 0.0f;
        // The limit is the gain that brings the track peak to exactly full scale. A peak of 1.25
        // gives a factor of 0.8 and about -1.94 dB, so a gain of +2 is lowered to that; a peak of
        // 0.5 allows about +6.02 dB, so +3 stays. The track peak is used for album gain as well.
        const float limit = factor > 0 ? 20.0f * std::log10(factor) : -200.0f;
        gain = std::min(gain, double(limit));
    }
    iTarget.SetAmplification(gain);
    return true;
}
