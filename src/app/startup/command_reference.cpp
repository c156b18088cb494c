#include "app/startup/command_reference.h"

#include "app/instance/command_vocabulary.h"
#include "app/instance/instance.h"
#include "classes/xml/strings.h"

QString CommandReferenceMarkdown(TInstanceData* iInstance)
{
    QString text = QStringLiteral(
        "# Commands\n"
        "\n"
        "<!-- Made by the program from its own command lists; do not edit by hand. The start-up\n"
        "     test test_startup_instance fails when this file differs and says how to make it. -->\n"
        "\n"
        "Remotes (TCP, REST, serial, MIDI...), action lists, command items and scripts control the\n"
        "studio with the same text commands. Commands are written in capitals and compared exactly;\n"
        "several commands in one text are separated by \";\". Playlists and players count from 1.\n"
        "A text that is no command below is logged once as a warning (\"Unknown command\") with the\n"
        "remote it came from.\n"
        "\n"
        "## Commands with arguments\n"
        "\n"
        "| Command | What it does |\n"
        "| --- | --- |\n");
    for (const TCommandForm& form : CommandForms())
        // A bar inside a table cell would end the cell.
        text += QStringLiteral("| `%1` | %2 |\n").arg(QString(form.Synopsis).replace(u'|', QStringLiteral("\\|")), form.Description);
    const TPlayoutConfig config = iInstance->GetPlayoutConfig();
    text += QStringLiteral(
                "\n"
                "## The vocabulary\n"
                "\n"
                "Every command text of a studio with %1 playlist(s), player counts as configured (here %2),\n"
                "in natural order; a studio with more playlists and players has the same commands for each.\n"
                "User-defined commands (config/ActionCommands.json) join the list in a running studio.\n"
                "\n"
                "```\n")
                .arg(config.PlaybackControlCount)
                .arg(config.PlaybackControlCount > 0 ? config.PlayerCount[0] : 0);
    if (Ref<IStrings> vocabulary = iInstance->GetCommandList())
        for (int i = 0; i < vocabulary->GetCount(); ++i)
            text += vocabulary->GetItem(i) + QLatin1Char('\n');
    text += QStringLiteral("```\n");
    return text;
}
