// Side files of other broadcast systems. Each reader swallows its own failures with a warning:
// a broken side file must not stop the import of its audio file.
#include "analysis/tags/side_files.h"

#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <stdexcept>

namespace {

// Side files are a few kilobytes; anything far larger is not one of them.
constexpr qint64 MAX_SIDE_FILE_SIZE = 16 * 1024 * 1024;

// Carries the tail of the warning that Guarded builds, so its text is a clause about the file, as
// in "Side file x.xml was not read: it has no document element".
class ESideFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns the whole file or throws ESideFile, so callers run it inside Guarded.
QByteArray LoadBytes(const QString& iFileName)
{
    QFile file(iFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ESideFile(QStringLiteral("cannot open it: %1").arg(file.errorString()).toStdString());
    // The size is checked before reading, so an oversized file costs no memory. The limit itself,
    // 16777216 bytes, is still accepted.
    if (file.size() > MAX_SIDE_FILE_SIZE)
        throw ESideFile(QStringLiteral("it has %1 bytes, more than a side file may have (%2)")
                            .arg(file.size())
                            .arg(MAX_SIDE_FILE_SIZE)
                            .toStdString());
    // The read is capped as well, in case the file grows after the size check.
    return file.read(MAX_SIDE_FILE_SIZE);
}

// UTF-8 when the bytes are valid UTF-8, else the single-byte code page.
QString DecodeText(const QByteArray& iBytes)
{
    // Stateless treats the input as complete, so a multi-byte sequence cut off at the end counts
    // as an error instead of waiting for more bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy proxy. Converting it to QString here does the decoding, and only
    // then does hasError() mean anything.
    QString text = utf8.decode(iBytes);
    // One bad sequence switches the whole text to Latin-1: a lone byte E9 is invalid UTF-8 but
    // reads as "é" there.
    if (utf8.hasError())
        text = QString::fromLatin1(iBytes);
    // A byte order mark left in front would become part of the first name or field.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// Stops at the first CR or LF, so it copes with all the usual line endings. Text that starts with
// a line break gives an empty line.
QString FirstLine(const QString& iText)
{
    const int end = iText.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    return end >= 0 ? iText.left(end) : iText;
}

// Accepts whole numbers only: " 1500 " gives 1500, while "12.5", an empty text or a value too
// large for int gives 0. A missing field and a zero are therefore the same to callers, and
// negative numbers pass through.
int MsDef(const QString& iText)
{
    bool ok = false;
    const int value = iText.trimmed().toInt(&ok);
    return ok ? value : 0;
}

double TimeText(const QString& iText, double iDefault)
{
    return TimeStrToSecondsDef(nullptr, iText.trimmed(), iDefault);
}

// name=value lines, names compared without regard to case, the first line of a name wins.
class TValues {
public:
    void Add(const QString& iName, const QString& iValue)
    {
        const QString key = iName.toUpper();
        // QHash::insert would replace an existing value, so this check is what lets the first line
        // of a name win.
        if (!fValues.contains(key))
            fValues.insert(key, iValue);
    }
    // An unknown name gives an empty string and adds no entry, so readers can ask for fields
    // without testing for them first.
    QString operator[](const char* iName) const { return fValues.value(QString::fromLatin1(iName).toUpper()); }

private:
    // Keys are upper case. Add and operator[] must fold names in the same way or lookups miss.
    QHash<QString, QString> fValues;
};

// ---- XML -------------------------------------------------------------------------------------

struct TXmlDocDeleter {
    // Frees the whole tree, so every xmlNode pointer taken from the document ends with it.
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct TXPathContextDeleter {
    // Frees the context but not its document. The document has to outlive the context, which is
    // why readers declare the TXmlDoc before the TXPath.
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
using TXmlDoc = std::unique_ptr<xmlDoc, TXmlDocDeleter>;

// No network, no DTD loading, no entity substitution; a document that declares a document
// type at all is refused, so no declared entity can ever be expanded.
TXmlDoc ParseXml(const QByteArray& iBytes)
{
    // The last two flags keep libxml2 from printing its messages; a malformed document shows up
    // only as a null result below.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // The cast to int cannot overflow, because LoadBytes limits the size to 16 MiB. With no
    // encoding given, libxml2 works it out from the document.
    TXmlDoc doc(xmlReadMemory(iBytes.constData(), int(iBytes.size()), nullptr, nullptr, options));
    if (!doc)
        throw ESideFile("it is not well-formed XML");
    // A bare <!DOCTYPE x> without any entities already creates an internal subset and is refused
    // too.
    if (doc->intSubset || doc->extSubset)
        throw ESideFile("it declares a document type (DTD); such documents are not read");
    // Readers use the root element without checking it, relying on this test.
    if (!xmlDocGetRootElement(doc.get()))
        throw ESideFile("it has no document element");
    return doc;
}

// Runs XPath queries against one document through a shared context. No namespace prefixes are
// registered, so plain names match only elements that are in no namespace. Returned nodes still
// belong to the document.
class TXPath {
public:
    explicit TXPath(xmlDoc* iDoc) : fContext(xmlXPathNewContext(iDoc))
    {
        if (!fContext)
            throw ESideFile("no XPath context");
    }
    // An invalid expression, or one that yields a number or string such as count(x), gives an
    // empty list rather than an exception.
    QList<xmlNode*> Select(const QString& iExpression, xmlNode* iContext)
    {
        // The context keeps its node between calls, so it is set each time. Relative paths start
        // at this node, while paths beginning with // search from the document root whatever node
        // is passed.
        fContext->node = iContext;
        const QByteArray expression = iExpression.toUtf8();
        xmlXPathObject* result
            = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.constData()), fContext.get());
        QList<xmlNode*> nodes;
        if (result) {
            // libxml2 may represent an empty result as a null nodesetval, hence the second test.
            if (result->type == XPATH_NODESET && result->nodesetval)
                for (int i = 0; i < result->nodesetval->nodeNr; ++i)
                    nodes << result->nodesetval->nodeTab[i];
            // Releases the result and its set. Element and attribute nodes are owned by the
            // document, so the pointers copied above stay valid.
            xmlXPathFreeObject(result);
        }
        return nodes;
    }
    // Returns null when nothing matches. NodeText accepts null, so the two can be chained for
    // optional elements.
    xmlNode* First(const QString& iExpression, xmlNode* iContext)
    {
        const QList<xmlNode*> nodes = Select(iExpression, iContext);
        return nodes.isEmpty() ? nullptr : nodes.first();
    }

private:
    std::unique_ptr<xmlXPathContext, TXPathContextDeleter> fContext;
};

// A null node gives an empty string, which makes a missing element look like an empty one.
QString NodeText(xmlNode* iNode)
{
    if (!iNode)
        return QString();
    // Collects the text of all descendants into a newly allocated string, which has to be released
    // with xmlFree.
    xmlChar* content = xmlNodeGetContent(iNode);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

QString NodeName(xmlNode* iNode) { return QString::fromUtf8(reinterpret_cast<const char*>(iNode->name)); }

// Skips the whitespace text and comments that libxml2 keeps as siblings between the elements.
QList<xmlNode*> ChildElements(xmlNode* iNode)
{
    QList<xmlNode*> result;
    for (xmlNode* c = iNode->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            result << c;
    return result;
}

// Shared by the two XML layouts that use the same field names, one with attributes and one with
// child elements. The file gives lengths of consecutive sections in milliseconds; the cue
// positions are running sums of them in seconds.
void ApplyTitleRowData(const TValues& v, ITagTarget& t)
{
    t.SetTitle(v["TITITELTHEMA"]);
    t.SetArtist(v["TIINTERPRET"]);
    t.SetExternalID(v["TIARCHIVNR"]);
    t.SetEndType(v["TIOUTROCHAR"]);
    t.SetComment(v["TITEXT"]);
    const QList<QPair<const char*, const char*>> attributes = {
        {"TIJAHRGANG", "Year"},
        {"TIAUTOR", "Author"},
        {"TIKOMPONIST", "Composer"},
        {"TIISRC", "ISRC"},
        {"TIALBUMNAME", "Album"},
        {"TIKATALOGNR", "Catalog"},
        {"TIVERLAG", "Publishing Company"},
        {"LACODE", "Label Code"},
        {"LANAME", "Label"},
    };
    // Missing fields are passed on as empty strings, not skipped.
    for (const auto& [name, attribute] : attributes)
        t.SetItemAttribute(t.Translate(QString::fromLatin1(attribute)), v[name]);
    if (v["TITYP"] == QLatin1String("M"))
        t.SetItemType(pitMusic);
    // Negative lengths count as 0, so the sums below can never run backwards.
    auto seconds = [&](const char* iName) { return std::max(0, MsDef(v[iName])) / 1000.0; };
    const double pre = seconds("TIVORLAUF"), fadeIn = seconds("TIFADEIN"), middle = seconds("TIMITTELTEIL");
    const double fadeOut = seconds("TIFADEOUT"), post = seconds("TINACHLAUF"), next = seconds("TISTARTNEXT");
    // With sections of 500, 1000, 180000, 3000 and 200 ms the duration is 184.7 s, cue-in lies at
    // 0.5, fade-in at 1.5, fade-out at 181.5 and cue-out at 184.5.
    t.SetDuration(pre + fadeIn + middle + fadeOut + post);
    t.SetCuePosition(ptCueIn, pre);
    // A section of zero length sets no mark of its own, since it would only coincide with a
    // neighbouring one.
    if (fadeIn > 0)
        t.SetCuePosition(ptFadeIn, pre + fadeIn);
    if (fadeOut > 0)
        t.SetCuePosition(ptFadeOut, pre + fadeIn + middle);
    if (post > 0)
        t.SetCuePosition(ptCueOut, pre + fadeIn + middle + fadeOut);
    // TISTARTNEXT counts from the cue-in, not from the start of the file: 178000 after a lead of
    // 500 ms gives 178.5 s.
    if (next > 0)
        t.SetCuePosition(ptStartNext, pre + next);
    t.SetCuePosition(ptRamp1, seconds("TIINTRO1"));
    t.SetCuePosition(ptRamp2, seconds("TIINTRO2"));
    t.SetCuePosition(ptRamp3, seconds("TIINTRO3"));
    t.Supplied(TTagPart::General);
    t.Supplied(TTagPart::Attributes);
    t.Supplied(TTagPart::Duration);
    t.Supplied(TTagPart::CueData);
    t.ClearWantedCues();
}

void ReadOpenRadio(TXPath& x, xmlNode* m, ITagTarget& t)
{
    // Paths are relative to the Morceau element, so other entries in the document are not picked
    // up.
    auto child = [&](const char* iPath) { return x.First(QString::fromLatin1(iPath), m); };
    if (xmlNode* title = child("Morceau_Lib"))
        t.SetTitle(NodeText(title));
    t.SetCuePosition(ptRamp1, std::max(0, MsDef(NodeText(child("Morceau_Intro")))));
    t.SetItemAttribute(t.Translate(QStringLiteral("Year")), NodeText(child("Morceau_Annee")));
    if (xmlNode* artiste = child("Artiste")) {
        if (xmlNode* name = x.First(QStringLiteral("Artiste_Lib"), artiste))
            t.SetArtist(NodeText(name));
        t.SetItemAttribute(QStringLiteral("Open Radio Category"),
                           NodeText(x.First(QStringLiteral("Categorie/Categorie_Lib"), artiste)));
    }
    if (xmlNode* p = child("Pointeurs")) {
        // Negative values are not clamped here; the tests for values above 0 below filter them
        // out.
        auto ms = [&](const char* iName) { return MsDef(NodeText(x.First(QString::fromLatin1(iName), p))) / 1000.0; };
        const double fadeInAt = ms("Ptx_FadeIn_Position");
        if (fadeInAt > 0)
            t.SetCuePosition(ptCueIn, fadeInAt);
        // The mark is where the fade ends: position 500 and duration 1500 give 2.0 s. Without a
        // position the duration counts from 0.
        if (ms("Ptx_FadeIn_Duration") > 0)
            t.SetCuePosition(ptFadeIn, fadeInAt + ms("Ptx_FadeIn_Duration"));
        // A positive value here replaces the ramp already set from Morceau_Intro.
        if (ms("Ptx_Intro_Position") > 0)
            t.SetCuePosition(ptRamp1, ms("Ptx_Intro_Position"));
        if (ms("Ptx_StartNext_Position") > 0)
            t.SetCuePosition(ptStartNext, ms("Ptx_StartNext_Position"));
        // Each row turns a position and a length into a start and an end mark: a hook at 60000
        // lasting 15000 gives 60 s and 75 s.
        const QList<std::tuple<const char*, const char*, TCuePositionType, TCuePositionType>> spans = {
            {"Ptx_FadeOut_Position", "Ptx_FadeOut_Duration", ptFadeOut, ptFadeEnd},
            {"Ptx_Hook_Position", "Ptx_Hook_Duration", ptHookIn, ptHookFade},
            {"Ptx_Loop_Position", "Ptx_Loop_Duration", ptLoopIn, ptLoopOut},
        };
        for (const auto& [position, duration, start, end] : spans) {
            const double at = ms(position);
            // Without a position the length has nothing to count from, so the row is dropped even
            // if a duration is present.
            if (at <= 0)
                continue;
            t.SetCuePosition(start, at);
            if (ms(duration) > 0)
                t.SetCuePosition(end, at + ms(duration));
        }
    }
    // The target supplies pairs of attribute name and XPath. They run after the built-in
    // attributes, so a pair that reuses one of those names is set later. A path that is invalid or
    // finds nothing yields an empty value, not a failure.
    for (const auto& [name, path] : t.OpenRadioImportFields())
        if (!name.isEmpty() && !path.isEmpty())
            t.SetItemAttribute(name, NodeText(x.First(path, m)));
    t.Supplied(TTagPart::General);
    t.Supplied(TTagPart::Attributes);
    t.Supplied(TTagPart::CueData);
    t.ClearWantedCues();
}

void ReadExportTake(TXPath& x, xmlNode* take, ITagTarget& t)
{
    auto text = [&](const char* iPath) { return NodeText(x.First(QString::fromLatin1(iPath), take)); };
    // Title and artist are set only when the file has them, so an empty element does not wipe what
    // the target holds. The attributes below are set even when empty.
    if (const QString title = text("GENERIC/GENE_TITLE"); !title.isEmpty())
        t.SetTitle(title);
    t.SetItemAttribute(QStringLiteral("ISRC"), text("GENERIC/GENE_ISRC"));
    t.SetItemAttribute(t.Translate(QStringLiteral("Album")), text("GENERIC/GENE_ALBUM"));
    t.SetItemAttribute(t.Translate(QStringLiteral("Label")), text("GENERIC/GENE_LABEL"));
    t.SetItemAttribute(t.Translate(QStringLiteral("Publisher")), text("GENERIC/GENE_PUBLISHER"));
    t.SetItemAttribute(t.Translate(QStringLiteral("Track")), text("GENERIC/GENE_TRACK"));
    // The pattern is anchored and wants date and time: "2019-05-03T12:00:00" gives the year 2019,
    // while a bare date or a trailing "Z" does not match and leaves the year alone.
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3})?$"));
    if (const auto m = iso.match(text("GENERIC/GENE_PUB_TIME")); m.hasMatch())
        t.SetItemAttribute(t.Translate(QStringLiteral("Year")), m.captured(1));
    // Joins the names of all persons with the given function, so performers A and B become "A, B";
    // nobody found gives an empty string.
    auto persons = [&](const char* iFunction) {
        QStringList names;
        // iFunction ends up inside a double-quoted XPath literal and must not contain a double
        // quote itself.
        const QString path = QStringLiteral("TAKE_PERSONS/PERSON[PMAP_SUBFUNC/text()=\"PERSON_FUNC$%1\"]/PERSON_NAME")
                                 .arg(QString::fromLatin1(iFunction));
        for (xmlNode* n : x.Select(path, take))
            names << NodeText(n);
        return names.join(QLatin1String(", "));
    };
    if (const QString artist = persons("PERFORMER#Main Artist"); !artist.isEmpty())
        t.SetArtist(artist);
    t.SetItemAttribute(t.Translate(QStringLiteral("Composer")), persons("COMPOSER#Composer"));
    t.Supplied(TTagPart::General);
    t.Supplied(TTagPart::CueData);
}

void ReadAudioMetadata(TXPath& x, xmlNode* source, ITagTarget& t)
{
    // Pairs the element name with the default target handed to ApplyMappedField. Order matters
    // where targets repeat: TrackGenre stands after ProductGenre, so the genre of the track is
    // applied last.
    const QList<QPair<const char*, QString>> fields = {
        {"LMID", QStringLiteral("LMID")},
        {"ProductTitle", t.Translate(QStringLiteral("Album"))},
        {"ProductArtist", t.Translate(QStringLiteral("Album Artist"))},
        {"ProductReleaseYear", t.Translate(QStringLiteral("Album Year"))},
        {"ProductGenre", t.Translate(QStringLiteral("Genre"))},
        {"ProductLabel", t.Translate(QStringLiteral("Label"))},
        {"EAN", QStringLiteral("EAN")},
        {"TrackNo", t.Translate(QStringLiteral("Track"))},
        {"TrackTitle", QStringLiteral("$TITLE")},
        {"TrackArtist", QStringLiteral("$ARTIST")},
        {"TrackReleaseYear", t.Translate(QStringLiteral("Year"))},
        {"TrackGenre", t.Translate(QStringLiteral("Genre"))},
        {"ISRC", QStringLiteral("ISRC")},
        {"MusicalWork", QStringLiteral("Musical Work")},
        {"Composer", t.Translate(QStringLiteral("Composer"))},
        {"Publisher", t.Translate(QStringLiteral("Publisher"))},
        {"Tunecode", QStringLiteral("Tunecode")},
        {"ISWC", QStringLiteral("ISWC")},
        {"MechanicalRightsOwners", t.Translate(QStringLiteral("Copyright"))},
        {"PerformingRightsOwners", QStringLiteral("Performing Rights Owners")},
    };
    for (const auto& [field, target] : fields) {
        const QString name = QString::fromLatin1(field);
        t.ApplyMappedField(QStringLiteral("ILikeMusic"), name, NodeText(x.First(name, source)), target);
    }
    t.Supplied(TTagPart::Attributes);
}

// Recognises the layout by its content. The first three layouts end the reading when found; the
// last three are tried one after another and may all apply. A document that matches none changes
// nothing and is not an error.
void ReadXmlDocument(const QByteArray& iBytes, ITagTarget& t)
{
    TXmlDoc doc = ParseXml(iBytes);
    TXPath x(doc.get());
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (xmlNode* title = x.First(QStringLiteral("//titleContent//title"), root)) {
        auto child = [&](const char* iName) { return x.First(QString::fromLatin1(iName), title); };
        if (xmlNode* n = child("artist"))
            t.SetArtist(NodeText(n));
        if (xmlNode* n = child("name"))
            t.SetTitle(NodeText(n));
        if (xmlNode* n = child("itemCode"))
            t.SetExternalID(NodeText(n));
        bool ok = false;
        // Milliseconds. A missing or non-numeric duration leaves the target's duration untouched,
        // whereas "215000" sets 215 s.
        const qint64 ms = NodeText(child("duration")).trimmed().toLongLong(&ok);
        if (ok) {
            t.SetDuration(ms / 1000.0);
            t.Supplied(TTagPart::Duration);
        }
        return;
    }
    if (xmlNode* row = x.First(QStringLiteral("//DATAPACKET/ROWDATA/ROW"), root)) {
        TValues values;
        // In this layout the fields are attributes of the ROW element.
        for (xmlAttr* a = row->properties; a; a = a->next) {
            // Returns an allocated string with entity references resolved inline, or null for an
            // empty attribute; both fromUtf8 and xmlFree accept null.
            xmlChar* value = xmlNodeListGetString(doc.get(), a->children, 1);
            values.Add(QString::fromUtf8(reinterpret_cast<const char*>(a->name)),
                       QString::fromUtf8(reinterpret_cast<const char*>(value)));
            xmlFree(value);
        }
        ApplyTitleRowData(values, t);
        return;
    }
    if (xmlNode* titel = x.First(QStringLiteral("//dabisxml/titel"), root)) {
        TValues values;
        // Here the fields are child elements, named like the attributes of the row layout.
        for (xmlNode* c : ChildElements(titel))
            values.Add(NodeName(c).toUpper(), NodeText(c));
        ApplyTitleRowData(values, t);
        return;
    }
    if (xmlNode* m = x.First(QStringLiteral("//OR/Morceau"), root))
        ReadOpenRadio(x, m, t);
    if (xmlNode* take = x.First(QStringLiteral("//EXPORT/TAKE"), root))
        ReadExportTake(x, take, t);
    if (xmlNode* source = x.First(QStringLiteral("//AudioMetadata/SourceFile"), root))
        ReadAudioMetadata(x, source, t);
}

// Runs one reader, turning every failure into a warning.
template <class F>
bool Guarded(const QString& iFileName, ITagTarget& iTarget, F&& iRead)
{
    // Nothing is rolled back: values that the reader set before it threw stay in the target.
    try {
        iRead();
        return true;
    } catch (const std::exception& e) {
        // The two-argument arg() replaces both places in one pass, so a "%2" in a file name is not
        // taken for a placeholder. The message is UTF-8 because toStdString() produced it.
        iTarget.Warning(QStringLiteral("Side file %1 was not read: %2").arg(iFileName, QString::fromUtf8(e.what())));
    } catch (...) {
        iTarget.Warning(QStringLiteral("Side file %1 was not read").arg(iFileName));
    }
    return false;
}

// Puts each wildcard character into a character set of its own, so the directory filter takes it
// literally: "Mix [1].DBE" becomes "Mix [[]1].DBE". A closing bracket outside a set is literal
// already.
QString EscapeWildcards(const QString& iName)
{
    QString result;
    for (QChar c : iName) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            result += QLatin1Char('[') + c + QLatin1Char(']');
        else
            result += c;
    }
    return result;
}

}  // namespace

// Tries the exact name first and searches the directory without regard to case only if that fails.
// For Song.wav and ".DBE" it looks for Song.DBE, or for Song.wav.DBE if the extension is not
// replaced. An empty string means none was found.
QString FindSideFile(const QString& iAudioFile, const QString& iExtension, bool iReplaceExtension)
{
    const QFileInfo audio(iAudioFile);
    QString name = audio.fileName();
    if (iReplaceExtension) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        // A name without a dot, or with its only dot in front such as ".wav", is kept whole and
        // just gets the extension appended.
        if (dot > 0)
            name.truncate(dot);
    }
    name += iExtension;
    const QDir dir = audio.dir();
    const QString exact = dir.filePath(name);
    if (QFileInfo(exact).isFile())
        return exact;
    // The name filter matches without regard to case unless told otherwise.
    const QStringList matches = dir.entryList({EscapeWildcards(name)}, QDir::Files | QDir::Hidden, QDir::Name);
    // The name is compared again in full, so the result does not rest on the wildcard match alone.
    // Sorting by name keeps the choice stable if several spellings exist.
    for (const QString& match : matches)
        if (match.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(match);
    return QString();
}

bool ReadDigasSideFile(const QString& iFileName, ITagTarget& t)
{
    return Guarded(iFileName, t, [&] {
        QString line = FirstLine(DecodeText(LoadBytes(iFileName)));
        // Turns "[TITLE]Song[PERFORMER]Ann" into the lines "TITLE=Song" and "PERFORMER=Ann".
        line.replace(QLatin1Char('['), QLatin1Char('\n'));
        line.replace(QLatin1Char(']'), QLatin1Char('='));
        // Characters 2 and 3 stand for real brackets within values. They must be restored after
        // the two replacements above, or they would be taken for field delimiters.
        line.replace(QChar(2), QLatin1Char('['));
        line.replace(QChar(3), QLatin1Char(']'));
        TValues v;
        for (const QString& entry : line.split(QLatin1Char('\n'))) {
            const int eq = entry.indexOf(QLatin1Char('='));
            // Drops the empty piece before the first field and entries without a name. Only the
            // first equals sign separates, so values may contain more of them.
            if (eq > 0)
                v.Add(entry.left(eq), entry.mid(eq + 1));
        }
        t.SetTitle(v["TITLE"]);
        t.SetArtist(v["PERFORMER"]);
        // Without a usable LENGTH the duration known to the handler is the default.
        t.SetDuration(TimeText(v["LENGTH"], t.GetHandlerDuration()));
        t.SetComment(v["INFO"]);
        t.SetEndType(v["RAMPOUT"]);
        static const QList<QPair<const char*, TPlaylistItemType>> classes = {
            {"Music", pitMusic}, {"News", pitNews},     {"Commercial", pitAdvertising},
            {"Cart", pitJingle}, {"Magazine", pitShow}, {"Promotion", pitPromo},
        };
        // The class is compared with regard to case, and one that is not listed leaves the item
        // type as it was.
        for (const auto& [name, type] : classes)
            if (v["CLASS"] == QLatin1String(name))
                t.SetItemType(type);
        // MUSICID takes precedence over MOTIVE; if both are empty, the external ID is not touched.
        if (!v["MUSICID"].isEmpty())
            t.SetExternalID(v["MUSICID"]);
        else if (!v["MOTIVE"].isEmpty())
            t.SetExternalID(v["MOTIVE"]);
        t.SetAmplification(StrToDoubleAnySepDef(v["PLAYOUTGAIN"], 0));
        t.SetCuePosition(ptRamp1, TimeText(v["INTRO"], 0));
        t.SetCuePosition(ptRamp2, TimeText(v["INTRO2"], 0));
        t.SetCuePosition(ptCueIn, TimeText(v["MARKIN"], 0));
        t.SetCuePosition(ptCueOut, TimeText(v["MARKOUT"], 0));
        const double fadeIn = TimeText(v["FADEIN"], 0);
        // FADEIN is a length from the cue-in, which must therefore be set before: MARKIN 2 s and
        // FADEIN 1.5 s give 3.5 s.
        if (fadeIn > 0)
            t.SetCuePosition(ptFadeIn, t.GetCuePosition(ptCueIn) + fadeIn);
        const double cueOut = t.GetCuePosition(ptCueOut);
        // FADEOUT and LINKOUT are lengths counted back from the cue-out, or from the end of the
        // audio if there is none. With a cue-out at 200 s, 5 s and 3 s give marks at 195 and 197.
        const double end = cueOut > 0 ? cueOut : t.GetHandlerDuration();
        const double fadeOut = TimeText(v["FADEOUT"], 0);
        if (fadeOut > 0)
            t.SetCuePosition(ptFadeOut, end - fadeOut);
        const double linkOut = TimeText(v["LINKOUT"], 0);
        if (linkOut > 0)
            t.SetCuePosition(ptStartNext, end - linkOut);
        t.SetItemAttribute(t.Translate(QStringLiteral("Album")), v["ALBUM"]);
        t.SetItemAttribute(QStringLiteral("Correspondent"), v["CORRESPONDENT"]);
        for (TTagPart part : {TTagPart::General, TTagPart::Comment, TTagPart::Attributes, TTagPart::Duration,
                              TTagPart::CueData, TTagPart::Loudness, TTagPart::Normalization, TTagPart::Artwork})
            t.Supplied(part);
        t.ClearWantedCues();
    });
}

bool ReadXmlSideFile(const QString& iFileName, ITagTarget& t)
{
    // Loading happens inside the guarded call, so an unreadable file also ends in a warning.
    return Guarded(iFileName, t, [&] { ReadXmlDocument(LoadBytes(iFileName), t); });
}

bool ReadPfmdSideFile(const QString& iFileName, ITagTarget& t)
{
    return Guarded(iFileName, t, [&] {
        TXmlDoc doc = ParseXml(LoadBytes(iFileName));
        TXPath x(doc.get());
        xmlNode* root = xmlDocGetRootElement(doc.get());
        // Element names are matched with regard to case; others are ignored. The values go to the
        // target as they are, without the division by 1000 used for millisecond formats.
        static const QList<QPair<const char*, TCuePositionType>> names = {
            {"cueIn", ptCueIn}, {"fullLevel", ptFadeIn}, {"ramp", ptRamp1},     {"ramp2", ptRamp2},
            {"outro", ptOutro}, {"fadeOut", ptFadeOut},  {"next", ptStartNext}, {"cueOut", ptCueOut},
        };
        for (xmlNode* n : x.Select(QStringLiteral("/MediaEntry/cuePoints/*"), root)) {
            const QString name = NodeName(n);
            for (const auto& [key, type] : names)
                if (name == QLatin1String(key))
                    t.SetCuePosition(type, StrToDoubleAnySepDef(NodeText(n).trimmed(), 0));
        }
        for (xmlNode* group : x.Select(QStringLiteral("/MediaEntry/otherCuePoints"), root)) {
            // Starts empty for each group, so a name never carries over to the next one.
            QString groupName;
            for (xmlNode* c : ChildElements(group)) {
                const QString name = NodeName(c);
                if (name == QLatin1String("name")) {
                    groupName = NodeText(c).trimmed();
                    continue;
                }
                // The name element has to come before the positions: those read while the group is
                // still unnamed are skipped, like those of groups other than HOOK.
                if (groupName != QLatin1String("HOOK"))
                    continue;
                const double seconds = StrToDoubleAnySepDef(NodeText(c).trimmed(), 0);
                if (name == QLatin1String("cueIn"))
                    t.SetCuePosition(ptHookIn, seconds);
                else if (name == QLatin1String("fadeOut"))
                    t.SetCuePosition(ptHookFade, seconds);
                else if (name == QLatin1String("cueOut"))
                    t.SetCuePosition(ptHookOut, seconds);
            }
        }
        t.ClearWantedCues();
    });
}

bool ReadTextSideFile(const QString& iFileName, ITagTarget& t)
{
    const TFileImportOptions options = t.Options();
    return Guarded(iFileName, t, [&] {
        const QStringList f = FirstLine(DecodeText(LoadBytes(iFileName))).split(QLatin1Char(';'));
        // This layout wins if both text options are set, because the branch always returns.
        if (options.Contains(fioUkimediaText)) {
            // A line that is too short is passed over silently here, while the other layout
            // reports it.
            if (f.size() >= 4 && t.Wants(TTagPart::General)) {
                t.SetExternalID(f[0]);
                t.SetArtist(f[1]);
                // The fields "7;Ann;Live;Song" give the title "Song - Live".
                t.SetTitle(f[3] + QLatin1String(" - ") + f[2]);
                t.Supplied(TTagPart::General);
            }
            return;
        }
        // Checked before anything is set, so a short line leaves the target unchanged. It also
        // covers the fixed indexes up to 9 used below.
        if (f.size() < 11)
            throw ESideFile(
                QStringLiteral("its line has %1 fields, at least 11 are needed").arg(f.size()).toStdString());
        if (t.Wants(TTagPart::General)) {
            t.SetExternalID(f[1]);
            t.SetArtist(f[2]);
            t.SetTitle(f[3]);
            t.Supplied(TTagPart::General);
        }
        auto ms = [&](int i) { return MsDef(f[i]) / 1000.0; };
        const double cueOut = ms(6);
        t.SetCuePosition(ptCueIn, ms(5));
        t.SetCuePosition(ptCueOut, cueOut);
        t.SetCuePosition(ptRamp1, ms(7));
        // Fields 8, 9 and 11 are lengths back from the cue-out: with a cue-out of 200000, the
        // values 8000, 3000 and 5000 give 192, 197 and 195 s.
        if (ms(8) > 0)
            t.SetCuePosition(ptOutro, cueOut - ms(8));
        if (ms(9) > 0)
            t.SetCuePosition(ptStartNext, cueOut - ms(9));
        // Field 11 lies beyond the 11 guaranteed ones, so the size must be tested before it is
        // accessed.
        if (f.size() > 11 && ms(11) > 0)
            t.SetCuePosition(ptFadeOut, cueOut - ms(11));
        t.ClearWantedCues();
    });
}

// Only the first kind found is read, in the order below. The result names the kind that was found,
// even if reading it failed with a warning; no other kind is tried then.
TForeignSideFile ReadForeignSideFiles(const QString& iAudioFile, ITagTarget& iTarget)
{
    if (const QString dbe = FindSideFile(iAudioFile, QStringLiteral(".DBE")); !dbe.isEmpty()) {
        ReadDigasSideFile(dbe, iTarget);
        return TForeignSideFile::Digas;
    }
    if (const QString xml = FindSideFile(iAudioFile, QStringLiteral(".XML")); !xml.isEmpty()) {
        ReadXmlSideFile(xml, iTarget);
        return TForeignSideFile::Xml;
    }
    // This extension is appended to the full audio name, as in Song.wav.pfmd.
    if (const QString pfmd = FindSideFile(iAudioFile, QStringLiteral(".pfmd"), false); !pfmd.isEmpty()) {
        ReadPfmdSideFile(pfmd, iTarget);
        return TForeignSideFile::Pfmd;
    }
    const TFileImportOptions options = iTarget.Options();
    // Text files are looked for only when one of these options is set.
    if (options.Contains(fioUkimediaText) || options.Contains(fioZenonText)) {
        if (const QString txt = FindSideFile(iAudioFile, QStringLiteral(".TXT")); !txt.isEmpty()) {
            ReadTextSideFile(txt, iTarget);
            return TForeignSideFile::Text;
        }
    }
    return TForeignSideFile::None;
}
