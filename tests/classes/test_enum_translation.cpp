// Captions through the user-interface translation, with the German catalogue compiled from
// data/locale for the tests.
#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_types.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

class EnumTranslation : public ::testing::Test {
protected:
    // Selects German before each test body. Without a catalogue a run with CI set to "true" fails
    // and others skip, as the captions could not be German then.
    void SetUp() override
    {
#ifdef SENDALON_TEST_LOCALE_DIR
        SetTranslationFolder(QStringLiteral(SENDALON_TEST_LOCALE_DIR));
        SetTranslationLanguage(u"de"_s);
#else
        const char* ci = std::getenv("CI");
        if (ci && std::string_view(ci) == "true") {
            FAIL() << "the German test catalogue was not built (msgfmt missing)";
        } else {
            GTEST_SKIP() << "the German test catalogue was not built (msgfmt missing)";
        }
#endif
    }
    void TearDown() override
    {
        // The language is set through a free function and would outlast the fixture. The null
        // language brings the English captions back for later tests, also when a test has switched
        // languages or stopped early.
        SetTranslationLanguage(QString());
    }
};

}  // namespace

TEST_F(EnumTranslation, CaptionsComeFromTheCatalogueOfTheLanguage)
{
    // The captions are taken while this table is built, after SetUp has chosen German. Making the
    // table static at file level would take them too early.
    struct Row {
        QString Caption;
        QString Expected;
    } rows[] = {
        {TEnum<TLogCategory>::ToCaption(lcError), u"Fehler"_s},
        {TEnum<TLogCategory>::ToCaption(lcInfo), u"Information"_s},  // not in the catalogue
        {TEnum<TPlaylistItemType>::ToCaption(pitVoice), u"Sprachbeitrag"_s},
        {TEnum<TPlaylistItemType>::ToCaption(pitUnknown), u"(nicht festgelegt)"_s},
        {TEnum<TPlayerOption>::ToCaption(poCueMode), u"„Stotter“-Modus beim Cuen verwenden"_s},
        {TEnum<TConflictResolution>::ToCaption(crUnknown), u"Auswählen..."_s},
        {TEnum<TEncoderStereoMix>::ToCaption(esmStereoMix1), u"Stereo-Mix 1"_s},
        {TEnum<AirenceTypes::TAirencePlayerOption>::ToCaption(AirenceTypes::apoPFL), u"Automatische PFL-Umschaltung"_s},
        // A value without a caption shows its key, which is never translated.
        {TEnum<TPlayerState>::ToCaption(psOffAir), u"OffAir"_s},
        // An empty caption stays empty; the empty message id would give the catalogue's header.
        {TEnum<TControlBarButton2>::ToCaption(cbbStop), QString()},
        // Custom captions are shown as they stand.
        {TEnum<TLogCategory>::ToCaption(lcError, {QString(), u"Error"_s}), u"Error"_s},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.Caption, row.Expected);

    // The list form has to translate each caption on its own and keep the ordinal order, from
    // lcInfo to lcUnknown.
    EXPECT_EQ(TEnumSet<TLogCategories>::CaptionsToStringList(),
              (QStringList{u"Information"_s, u"Fehler"_s, u"Warnung"_s, u"Status"_s, u"Playlist"_s, u"Debug"_s,
                           u"Unbekannt"_s}));
    // Keys and set texts never change with the language.
    EXPECT_EQ(TEnum<TLogCategory>::ToKey(lcError), u"Error"_s);
    EXPECT_EQ(TEnumSet<TLogCategories>::ToString({lcError, lcWarning}), u"Error,Warning"_s);
}

TEST_F(EnumTranslation, ChangingTheLanguageTakesEffectAtOnce)
{
    EXPECT_EQ(TEnum<TLogCategory>::ToCaption(lcWarning), u"Warnung"_s);
    // A caption kept from the call before the switch would still read "Warnung" here.
    SetTranslationLanguage(QString());
    EXPECT_EQ(TEnum<TLogCategory>::ToCaption(lcWarning), u"Warning"_s);
    SetTranslationLanguage(u"fr"_s);  // no catalogue: English
    EXPECT_EQ(TEnum<TLogCategory>::ToCaption(lcWarning), u"Warning"_s);
    // Asking for a language without a catalogue must not keep the German one from being found
    // again.
    SetTranslationLanguage(u"de"_s);
    EXPECT_EQ(TEnum<TLogCategory>::ToCaption(lcWarning), u"Warnung"_s);
}

// Worker, message and GUI threads ask for captions and keys at the same time.
TEST_F(EnumTranslation, ConversionsRunOnManyThreadsAtOnce)
{
    // Both expected texts are made before the threads start; the threads share them by reference
    // and just read them.
    const QString expectedCaption = TEnum<TPlaylistItemType>::ToCaption(pitVoice);
    const QString expectedText = TEnumSet<TPlaylistItemTypes>::ToString({pitMusic, pitVoice, pitCustom2});
    // Threads count failures here, and one check after the joins reports them, when no thread can
    // still add to the number.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                if (TEnum<TPlaylistItemType>::ToCaption(pitVoice) != expectedCaption)
                    ++failures;
                // The fallback lcInfo differs from the expected value, so a failed lookup counts
                // as a failure and is not hidden.
                if (TEnum<TLogCategory>::FromKey(u"warning"_s, lcInfo, false) != lcWarning)
                    ++failures;
                const TPlaylistItemTypes back = TEnumSet<TPlaylistItemTypes>::FromString(expectedText, {}, true);
                if (back != TPlaylistItemTypes{pitMusic, pitVoice, pitCustom2})
                    ++failures;
                if (TEnumSet<TLogCategories>::CaptionsToStringList().size() != 7)
                    ++failures;
            }
        });
    }
    // The threads use local variables by reference, so they must end before the function returns.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Proves that the shared expected caption was German. Otherwise the threads could have agreed
    // on English without touching the catalogue.
    EXPECT_EQ(expectedCaption, u"Sprachbeitrag"_s);
}
