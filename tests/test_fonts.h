#pragma once
// The fonts every GUI test renders with, whatever else the machine has installed.
//
// Qt finds fonts through fontconfig, and fontconfig's answer for "Arial", "Tahoma" or the default
// sans-serif depends on every font package present and on the system's configuration files: one
// more package (a PostScript font set pulled in by an image tool, a large Unicode family) moves a
// skin's "Arial" to another face and changes the screenshots. So the test mains point fontconfig
// at a configuration of their own (FONTCONFIG_FILE) before Qt starts: it reads only the two font
// folders that scripts/deps/gui.txt installs (Liberation 2 and DejaVu), resolves the families the
// skins and Qt ask for to those faces, and sets the rendering options the references were made
// with. Which face each family gets is what a stock Debian 12 gives with just these packages.
#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <cstdio>

namespace testfonts {

// The font files the configuration reads; each folder belongs to one package of
// scripts/deps/gui.txt (fonts-liberation2; fonts-dejavu-core and fonts-dejavu-extra).
inline const char* const kFontFolders[] = {
    "/usr/share/fonts/truetype/liberation2",
    "/usr/share/fonts/truetype/dejavu",
};

// Faces that must be there; without them every screenshot would fail for another reason.
inline const char* const kRequiredFiles[] = {
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

inline QByteArray Configuration(const QByteArray& iCacheFolder)
{
    QByteArray folders;
    for (const char* folder : kFontFolders)
        folders += "  <dir>" + QByteArray(folder) + "</dir>\n";
    // A family is replaced, not merely preferred, so no font outside the two folders could win
    // even if one slipped in; unknown families end at DejaVu Sans, the default sans-serif.
    static const char* const kAliases[][2] = {
        {"Arial", "Liberation Sans"},
        {"Helvetica", "Liberation Sans"},
        {"Arimo", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"},
        {"Times", "Liberation Serif"},
        {"Tinos", "Liberation Serif"},
        {"Courier New", "Liberation Mono"},
        {"Courier", "Liberation Mono"},
        {"Cousine", "Liberation Mono"},
        {"sans-serif", "DejaVu Sans"},
        {"sans", "DejaVu Sans"},
        {"Sans Serif", "DejaVu Sans"},
        {"system-ui", "DejaVu Sans"},
        {"serif", "DejaVu Serif"},
        {"monospace", "DejaVu Sans Mono"},
        {"mono", "DejaVu Sans Mono"},
        {"Monospace", "DejaVu Sans Mono"},
        {"Consolas", "DejaVu Sans Mono"},
    };
    QByteArray aliases;
    for (const auto& alias : kAliases)
        aliases += "  <match target=\"pattern\">\n"
                   "    <test name=\"family\" qual=\"any\" ignore-blanks=\"true\"><string>"
            + QByteArray(alias[0])
            + "</string></test>\n"
              "    <edit name=\"family\" mode=\"assign\" binding=\"same\"><string>"
            + QByteArray(alias[1]) + "</string></edit>\n  </match>\n";
    QByteArray unhinted;
    for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"})
        unhinted += "  <match target=\"font\">\n"
                    "    <test name=\"family\"><string>"
            + QByteArray(family)
            + "</string></test>\n"
              "    <test name=\"pixelsize\" compare=\"less\"><double>7.5</double></test>\n"
              "    <edit name=\"hinting\"><bool>false</bool></edit>\n  </match>\n";
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
           "<fontconfig>\n"
        + folders + "  <cachedir>" + iCacheFolder + "</cachedir>\n" + aliases + R"(  <match target="pattern">
    <edit name="family" mode="append_last" binding="weak"><string>DejaVu Sans</string></edit>
  </match>
  <!-- Rendering as the references were made: grey anti-aliasing, slight hinting. -->
  <match target="pattern">
    <edit name="antialias" mode="append"><bool>true</bool></edit>
    <edit name="hintstyle" mode="append"><const>hintslight</const></edit>
    <edit name="lcdfilter" mode="append"><const>lcddefault</const></edit>
  </match>
  <!-- DejaVu's hints below 8 pixels make glyphs worse; they are left out there. -->
)" + unhinted
        + R"(
  <!-- A style a face lacks is made: slanted for italic, emboldened for bold. -->
  <match target="font">
    <test name="slant"><const>roman</const></test>
    <test target="pattern" name="slant" compare="not_eq"><const>roman</const></test>
    <edit name="matrix" mode="assign"><times><name>matrix</name><matrix><double>1</double><double>0.2</double><double>0</double><double>1</double></matrix></times></edit>
    <edit name="slant" mode="assign"><const>oblique</const></edit>
    <edit name="embeddedbitmap" mode="assign"><bool>false</bool></edit>
  </match>
  <match target="font">
    <test name="weight" compare="less_eq"><const>medium</const></test>
    <test target="pattern" name="weight" compare="more_eq"><const>bold</const></test>
    <edit name="embolden" mode="assign"><bool>true</bool></edit>
    <edit name="weight" mode="assign"><const>bold</const></edit>
  </match>
</fontconfig>
)";
}

// Writes the configuration into a folder that lives as long as the process and points
// FONTCONFIG_FILE at it. Call before the application object is made. False, with the reason on
// stderr, when a required face is missing.
inline bool UseTestFonts()
{
    for (const char* file : kRequiredFiles)
        if (!QFile::exists(QString::fromUtf8(file))) {
            std::fprintf(stderr, "The GUI tests render with %s, which is not installed (scripts/deps/gui.txt)\n", file);
            return false;
        }
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/sendalon-test-fonts-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "No folder for the test fonts' configuration: %s\n", qPrintable(folder.errorString()));
        return false;
    }
    const QString path = folder.filePath(QStringLiteral("fonts.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(Configuration(QFile::encodeName(folder.filePath(QStringLiteral("cache"))))) < 0) {
        std::fprintf(stderr, "Cannot write %s\n", qPrintable(path));
        return false;
    }
    file.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(path));
    // A path in FONTCONFIG_PATH or a user's fonts.conf is not read: only the file above counts.
    qunsetenv("FONTCONFIG_PATH");
    qunsetenv("FONTCONFIG_SYSROOT");
    return true;
}

}  // namespace testfonts
