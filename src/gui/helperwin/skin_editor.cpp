/*
 * Edits the skin file as plain INI text with highlighting and line numbers, and has the skin
 * manager reload it after a save. The constructor loads the file into the text document, whose
 * modified flag then decides whether Save is enabled and whether closing asks a question. Caret
 * moves and changes of that flag lead to UpdateActions, which shares the parsing of the caret's
 * line with the colour picker. Line breaks are "\n" inside the editor and are turned back into the
 * file's own kind on saving.
 */
#include "gui/helperwin/skin_editor.h"

#include "classes/system/save_file.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "gui/config/colour_dialog.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtGui/QCloseEvent>
#include <QtGui/QPainter>
#include <QtGui/QSyntaxHighlighter>
#include <QtGui/QTextBlock>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// Sections, keys, the equals sign and comments of an INI text.
class TIniHighlighter final : public QSyntaxHighlighter {
public:
    explicit TIniHighlighter(QTextDocument* iDocument) : QSyntaxHighlighter(iDocument)
    {
        fSection.setForeground(QColor(0x00, 0x00, 0xA0));
        fSection.setFontWeight(QFont::Bold);
        fKey.setForeground(QColor(0x80, 0x00, 0x00));
        fSymbol.setForeground(QColor(0x60, 0x60, 0x60));
        fComment.setForeground(QColor(0x00, 0x80, 0x00));
        fComment.setFontItalic(true);
    }

protected:
    void highlightBlock(const QString& iText) override
    {
        const QString trimmed = iText.trimmed();
        // The offset of the first non-blank character: for "  [Main]" it is 2, so the section
        // format covers 6 characters from there and leaves the indent plain.
        const int start = int(iText.indexOf(trimmed.isEmpty() ? QString() : trimmed.left(1)));
        if (trimmed.startsWith(u';') || trimmed.startsWith(u'#')) {
            setFormat(0, int(iText.size()), fComment);
        } else if (trimmed.startsWith(u'[')) {
            // The format runs over the trimmed text, so anything after the closing bracket is
            // coloured as part of the section.
            setFormat(std::max(start, 0), int(trimmed.size()), fSection);
        } else if (const int eq = int(iText.indexOf(u'=')); eq > 0) {
            // With "Back=12" the sign is at 4: characters 0 to 3 are the key, 4 is the symbol and
            // the value keeps the default format. A line starting with "=" has no key and stays
            // plain.
            setFormat(0, eq, fKey);
            setFormat(eq, 1, fSymbol);
        }
    }

private:
    QTextCharFormat fSection;
    QTextCharFormat fKey;
    QTextCharFormat fSymbol;
    QTextCharFormat fComment;
};

}  // namespace

// The strip of line numbers. It hands its painting to the editor, because the block geometry it
// needs is protected in QPlainTextEdit.
class TSkinEditorGutter final : public QWidget {
public:
    explicit TSkinEditorGutter(TSkinTextEdit* iEditor) : QWidget(iEditor), fEditor(iEditor) { }
    QSize sizeHint() const override { return {fEditor->GutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* iEvent) override
    {
        GuiGuarded("Skin editor gutter", [&] { fEditor->PaintGutter(iEvent); });
    }

private:
    // Not owned: the editor is the parent and deletes the gutter.
    TSkinTextEdit* fEditor;
};

TSkinTextEdit::TSkinTextEdit(QWidget* iParent) : QPlainTextEdit(iParent), fGutter(new TSkinEditorGutter(this))
{
    QFont font(u"Courier New"_s);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    setFont(font);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    fGutterBackground = palette().color(QPalette::Button);
    fGutterText = palette().color(QPalette::WindowText);
    // One more digit in the line count widens the gutter, so the text has to move right with it.
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { setViewportMargins(GutterWidth(), 0, 0, 0); });
    // A scroll moves the pixels already painted by iDy; any other request repaints just the band
    // of rows that changed in the text.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& iRect, int iDy) {
        if (iDy)
            fGutter->scroll(0, iDy);
        else
            fGutter->update(0, iRect.y(), fGutter->width(), iRect.height());
    });
    setViewportMargins(GutterWidth(), 0, 0, 0);
}

int TSkinTextEdit::GutterWidth() const
{
    QFont font(u"Courier New"_s);
    font.setPixelSize(11);
    const int digits = std::max(3, int(QString::number(std::max(1, blockCount())).size()));
    return 10 + QFontMetrics(font).horizontalAdvance(u'9') * digits;
}

void TSkinTextEdit::SetGutterColors(const QColor& iBackground, const QColor& iText)
{
    fGutterBackground = iBackground;
    fGutterText = iText;
    fGutter->update();
}

void TSkinTextEdit::resizeEvent(QResizeEvent* iEvent)
{
    QPlainTextEdit::resizeEvent(iEvent);
    const QRect area = contentsRect();
    // The gutter lies in the margin beside the viewport, so it is placed by the frame's contents
    // and no layout moves it.
    fGutter->setGeometry(QRect(area.left(), area.top(), GutterWidth(), area.height()));
}

void TSkinTextEdit::PaintGutter(QPaintEvent* iEvent)
{
    QPainter painter(fGutter);
    painter.fillRect(iEvent->rect(), fGutterBackground);
    QFont font(u"Courier New"_s);
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(fGutterText);
    QTextBlock block = firstVisibleBlock();
    // Block positions are in viewport coordinates. They serve for the gutter as well, since the
    // top margin is 0 and both start at the same height.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= iEvent->rect().bottom()) {
        const int height = qRound(blockBoundingRect(block).height());
        // Blocks above the area to repaint are skipped but still counted into top; the loop ends
        // at the first one below it.
        if (block.isVisible() && top + height >= iEvent->rect().top())
            painter.drawText(0, top, fGutter->width() - 5, height, Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(block.blockNumber() + 1));
        block = block.next();
        // This is the height of the block just left, which puts top at the start of the next one.
        top += height;
    }
}

// ---------------------------------------------------------------------------------------------

THelperWindowClassConfig TSkinEditorHelperWindowForm::ClassConfig()
{
    THelperWindowClassConfig config;
    // The constructor passes the same text to its base class, which keeps the placement under it.
    // The two must stay equal.
    config.ID = u"SkinEditor"_s;
    config.Description = TranslateText("Skin Editor");
    config.UserTask = utSkinEditor;
    // IsAvailable is left unset, which the adapter takes as available for every instance.
    config.Create = [](IInstanceData* iInstance, TSkinManager* iSkinManager) -> TBaseHelperWindowForm* {
        return new TSkinEditorHelperWindowForm(iInstance, iSkinManager);
    };
    return config;
}

TSkinEditorHelperWindowForm::TSkinEditorHelperWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseHelperWindowForm(iInstance, iSkinManager, u"SkinEditor"_s)
{
    setWindowTitle(TranslateText("Skin Editor"));
    resize(768, 455);

    atbActions = new QToolBar(this);
    atbActions->setToolButtonStyle(Qt::ToolButtonTextOnly);
    seEditor = new TSkinTextEdit(this);
    // The document is the highlighter's parent and deletes it, so no pointer is kept.
    new TIniHighlighter(seEditor->document());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(atbActions);
    layout->addWidget(seEditor, 1);

    // Window shortcuts: they work only while this window is the active one.
    const auto action = [this](const QString& iText, const QKeySequence& iKey, auto iSlot) {
        auto* a = new QAction(iText, this);
        a->setShortcut(iKey);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, [iSlot] { GuiGuarded("Skin editor", iSlot); });
        // Adding the action to the window makes its shortcut work even when it is in neither the
        // toolbar nor the menu, as with Select All and Delete.
        addAction(a);
        return a;
    };
    acSave = action(TranslateText("Save"), QKeySequence(u"Ctrl+S"_s), [this] { Save(); });
    acSelectColor = action(TranslateText("Select Color..."), QKeySequence(), [this] { SelectColor(); });
    acSearchFind = action(TranslateText("Find..."), QKeySequence(u"Ctrl+F"_s), [this] { Find(); });
    QAction* acEditCut = action(TranslateText("Cut"), QKeySequence(u"Ctrl+X"_s), [this] { seEditor->cut(); });
    QAction* acEditCopy = action(TranslateText("Copy"), QKeySequence(u"Ctrl+C"_s), [this] { seEditor->copy(); });
    QAction* acEditPaste = action(TranslateText("Paste"), QKeySequence(u"Ctrl+V"_s), [this] { seEditor->paste(); });
    action(TranslateText("Select All"), QKeySequence(u"Ctrl+A"_s), [this] { seEditor->selectAll(); });
    QAction* acEditUndo = action(TranslateText("Undo"), QKeySequence(u"Ctrl+Z"_s), [this] { seEditor->undo(); });
    // textCursor() returns a copy, but removing text through it changes the document itself.
    // Without a selection the character after the caret goes.
    action(TranslateText("Delete"), QKeySequence(Qt::Key_Delete),
           [this] { seEditor->textCursor().hasSelection() ? seEditor->textCursor().removeSelectedText()
                                                           : seEditor->textCursor().deleteChar(); });
    atbActions->addAction(acSave);
    atbActions->addSeparator();
    atbActions->addAction(acSelectColor);

    mnuEditor = new QMenu(this);
    mnuEditor->addAction(acEditCut);
    mnuEditor->addAction(acEditCopy);
    mnuEditor->addAction(acEditPaste);
    mnuEditor->addSeparator();
    mnuEditor->addAction(acEditUndo);
    mnuEditor->addSeparator();
    mnuEditor->addAction(acSearchFind);
    seEditor->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area Qt gives this position in viewport coordinates, so mapping it from the
    // editor would shift the menu by the gutter's width.
    connect(seEditor, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& iAt) { mnuEditor->popup(seEditor->viewport()->mapToGlobal(iAt)); });

    if (SkinManager()) {
        QFile file(SkinManager()->GetFilename());
        if (file.exists() && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (file.error() == QFileDevice::NoError) {
                const QString text = QString::fromUtf8(bytes);
                // A single "\r\n" is enough to choose that kind for the whole file: a text with
                // mixed breaks is saved with "\r\n" throughout.
                if (text.contains(u"\r\n"_s))
                    fLineBreak = u"\r\n"_s;
                seEditor->setPlainText(QString(text).replace(u"\r\n"_s, u"\n"_s));
            }
        }
    }
    seEditor->document()->setModified(false);
    connect(seEditor->document(), &QTextDocument::modificationChanged, this, [this] { UpdateActions(); });
    connect(seEditor, &QPlainTextEdit::cursorPositionChanged, this, [this] { UpdateActions(); });
    // The signals are connected only after loading, so the first state of the actions is set by
    // hand.
    UpdateActions();
}

bool TSkinEditorHelperWindowForm::IsModified() const { return seEditor->document()->isModified(); }

// Splits the caret's line at its first "=": "Back = 1=2" gives "Back" and "1=2". An empty value
// still counts, so "Back=" returns true. Without "=" the outputs are left untouched; with one they
// are filled even if the result is false, so callers must go by the result.
bool TSkinEditorHelperWindowForm::CaretLine(QString& oName, QString& oValue) const
{
    const QString line = seEditor->textCursor().block().text();
    const int eq = int(line.indexOf(u'='));
    if (eq < 0)
        return false;
    oName = line.left(eq).trimmed();
    oValue = line.mid(eq + 1).trimmed();
    return !oName.isEmpty() && !oName.startsWith(u';') && !oName.startsWith(u'[');
}

void TSkinEditorHelperWindowForm::UpdateActions()
{
    QString name;
    QString value;
    acSave->setEnabled(IsModified());
    acSelectColor->setEnabled(CaretLine(name, value));
}

bool TSkinEditorHelperWindowForm::Save()
{
    if (!SkinManager())
        return false;
    const QString filename = SkinManager()->GetFilename();
    QString text = seEditor->toPlainText();
    // toPlainText separates lines with "\n" alone, so the replacement cannot double a "\r".
    if (fLineBreak != u"\n"_s)
        text.replace(u"\n"_s, fLineBreak);
    // Written beside and then put in place: a failed write never leaves half a skin behind.
    QString error;
    if (!SaveFileBytes(filename, text.toUtf8(), error)) {
        const QString message = TranslateText("Cannot write %1: %2").arg(filename, error);
        GuiLogError(message);
        ShowErrorMessage(message);
        return false;
    }
    // Reached only once the file is written: after a failure the text stays modified and Save
    // stays enabled. The reload comes last so that it finds the new file.
    seEditor->document()->setModified(false);
    SkinManager()->Reload();
    return true;
}

void TSkinEditorHelperWindowForm::SelectColor()
{
    QString name;
    QString value;
    if (!CaretLine(name, value))
        return;
    TColorConfig color;
    color.FromString(value);  // an empty value gives no colour
    // Any kind of colour a skin line may hold, not only a fixed one.
    const bool chosen = ColorChooser ? ColorChooser(color) : ShowEditColorConfigDialog(color, SkinManager(), this);
    if (!chosen)
        return;
    QTextCursor cursor = seEditor->textCursor();
    const QString line = cursor.block().text();
    const int eq = int(line.indexOf(u'='));
    cursor.movePosition(QTextCursor::StartOfBlock);
    // For "Back=12" the sign is at 4, so the caret goes to 5 and the selection takes "12" up to
    // the line's end. Blanks after the sign are replaced too, while the key and the sign stay.
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, eq + 1);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(color.ToString());
    seEditor->setTextCursor(cursor);
    seEditor->document()->setModified(true);
}

void TSkinEditorHelperWindowForm::Find()
{
    QString text = fLastSearch;
    bool ok = false;
    if (FindPrompt) {
        ok = FindPrompt(text);
    } else {
        text = QInputDialog::getText(this, TranslateText("Find..."), TranslateText("Find:"), QLineEdit::Normal, text, &ok);
    }
    if (!ok || text.isEmpty())
        return;
    // Kept only for a confirmed, non-empty text, so cancelling does not lose the last search.
    fLastSearch = text;
    // From the caret on, then once more from the top.
    if (!seEditor->find(text)) {
        const QTextCursor kept = seEditor->textCursor();
        seEditor->moveCursor(QTextCursor::Start);
        if (!seEditor->find(text))
            seEditor->setTextCursor(kept);
    }
}

// Replaces the gutter colours the constructor took from the palette. They are passed separately
// because the gutter fills its own background and does not use the editor's palette.
void TSkinEditorHelperWindowForm::ApplySkin()
{
    if (!SkinManager())
        return;
    // System colours through the skin: the editor follows the dark mode.
    const QColor window = ToQColor(SkinManager()->GetEffectiveColor(TColorConfig(syscolWindow)));
    const QColor windowText = ToQColor(SkinManager()->GetEffectiveColor(TColorConfig(syscolWindowText)));
    const QColor buttonFace = ToQColor(SkinManager()->GetEffectiveColor(TColorConfig(syscolBtnFace)));
    QPalette palette = seEditor->palette();
    palette.setColor(QPalette::Base, window);
    palette.setColor(QPalette::Text, windowText);
    seEditor->setPalette(palette);
    seEditor->SetGutterColors(buttonFace, windowText);
}

void TSkinEditorHelperWindowForm::closeEvent(QCloseEvent* iEvent)
{
    GuiGuarded("Skin editor", [this] {
        if (!IsModified())
            return;
        const QString question = TranslateText("Save changes to skin.ini?");
        const bool yes = SaveQuestion ? SaveQuestion(question) : ConfirmYesNo(question, true);
        if (yes)
            Save();
    });
    TBaseHelperWindowForm::closeEvent(iEvent);
}
