#pragma once
// The reference of the text command language as docs/commands.md holds it, made from the
// program's own lists: an instance's command vocabulary and the command forms with arguments.
#include <QtCore/QString>

class TInstanceData;

// The whole Markdown text for iInstance's configuration (the reference is made for the default
// one: one playlist with two players).
QString CommandReferenceMarkdown(TInstanceData* iInstance);
