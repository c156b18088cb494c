// The test application renders every family the skins and Qt name with the faces of
// scripts/deps/gui.txt, and sees no other font the machine may have installed.
#include <gtest/gtest.h>

#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QRawFont>

namespace {

using namespace Qt::Literals::StringLiterals;

// Qt lists its generic names beside the real families; they resolve through the same set.
bool IsTestFamily(const QString& iFamily)
{
    static const QStringList generic = {u"Sans Serif"_s, u"Serif"_s, u"Monospace"_s};
    return iFamily.startsWith(u"Liberation "_s) || iFamily.startsWith(u"DejaVu "_s) || generic.contains(iFamily);
}

TEST(GuiFonts, OnlyTheTestFontsAreVisible)
{
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    QStringList others;
    for (const QString& family : families)
        if (!IsTestFamily(family))
            others << family;
    EXPECT_TRUE(others.isEmpty()) << "fonts outside the test set: " << others.join(u", "_s).toStdString();
}

TEST(GuiFonts, FamiliesResolveToTheTestFaces)
{
    struct Case {
        QString Family;
        bool Bold;
        QString Face;  // the file's family name as the rasteriser reports it
        QString Style;
    };
    const Case cases[] = {
        {u"Arial"_s, false, u"Liberation Sans"_s, u"Regular"_s},
        {u"Arial"_s, true, u"Liberation Sans"_s, u"Bold"_s},
        {u"Helvetica"_s, false, u"Liberation Sans"_s, u"Regular"_s},
        {u"Tahoma"_s, false, u"DejaVu Sans"_s, u"Book"_s},
        {u"Tahoma"_s, true, u"DejaVu Sans"_s, u"Bold"_s},
        {u"Courier New"_s, false, u"Liberation Mono"_s, u"Regular"_s},
        {u"Times New Roman"_s, false, u"Liberation Serif"_s, u"Regular"_s},
        {u"Liberation Sans"_s, false, u"Liberation Sans"_s, u"Regular"_s},
        {u"sans-serif"_s, false, u"DejaVu Sans"_s, u"Book"_s},
        {u"monospace"_s, false, u"DejaVu Sans Mono"_s, u"Book"_s},
        // Families of font sets that other packages bring: never used, even when installed.
        {u"Nimbus Sans"_s, false, u"DejaVu Sans"_s, u"Book"_s},
        {u"Noto Sans"_s, false, u"DejaVu Sans"_s, u"Book"_s},
        {u"Segoe UI"_s, false, u"DejaVu Sans"_s, u"Book"_s},
    };
    for (const Case& c : cases) {
        QFont font(c.Family, 12);
        font.setBold(c.Bold);
        const QRawFont raw = QRawFont::fromFont(font);
        ASSERT_TRUE(raw.isValid()) << c.Family.toStdString();
        EXPECT_EQ(raw.familyName(), c.Face) << c.Family.toStdString() << (c.Bold ? " bold" : "");
        EXPECT_EQ(raw.styleName(), c.Style) << c.Family.toStdString() << (c.Bold ? " bold" : "");
    }
}

TEST(GuiFonts, QtDefaultsResolveToTheTestFaces)
{
    EXPECT_EQ(QRawFont::fromFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).familyName(), u"DejaVu Sans"_s);
    EXPECT_EQ(QRawFont::fromFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)).familyName(),
              u"DejaVu Sans Mono"_s);
}

}  // namespace
