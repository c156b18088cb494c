#pragma once
// The skin editor: "skin.ini" as text with INI colouring and line numbers, a colour picker for
// the value of the caret line, and Save, which writes the file and reloads the skin so every
// window repaints in the new look. Offered as a helper window by the layout-and-skin module.
#include "gui/helperwin/base_helper_window.h"
#include "gui/skins/colour_config.h"

#include <QtWidgets/QPlainTextEdit>

#include <functional>

class QAction;
class QMenu;
class QToolBar;

// The text editor of the skin editor: a plain text editor with a line-number gutter.
class TSkinTextEdit : public QPlainTextEdit {
public:
    explicit TSkinTextEdit(QWidget* iParent);
    int GutterWidth() const;
    void SetGutterColors(const QColor& iBackground, const QColor& iText);

protected:
    void resizeEvent(QResizeEvent* iEvent) override;

private:
    friend class TSkinEditorGutter;
    void PaintGutter(QPaintEvent* iEvent);
    QWidget* fGutter;
    QColor fGutterBackground;
    QColor fGutterText;
};

class TSkinEditorHelperWindowForm : public TBaseHelperWindowForm {
public:
    TSkinEditorHelperWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager);

    // The class as the layout-and-skin module registers it.
    static THelperWindowClassConfig ClassConfig();

    TSkinTextEdit* Editor() const { return seEditor; }
    QAction* SaveAction() const { return acSave; }
    QAction* SelectColorAction() const { return acSelectColor; }
    QMenu* EditorMenu() const { return mnuEditor; }
    bool IsModified() const;

    // Writes the text to the skin file and reloads the skin; false (logged and shown, the text
    // still modified) when the file cannot be written.
    bool Save();
    // The colour dialog for the value of the caret line.
    void SelectColor();
    void Find();

    // Replace the colour dialog (ioColor in: the line's colour, out: the chosen one; false is
    // Cancel), the question on closing with unsaved changes (true is Yes) and the search text
    // prompt (tests).
    std::function<bool(TColorConfig& ioColor)> ColorChooser;
    std::function<bool(const QString& iQuestion)> SaveQuestion;
    std::function<bool(QString& ioText)> FindPrompt;

protected:
    void ApplySkin() override;
    void closeEvent(QCloseEvent* iEvent) override;

private:
    void UpdateActions();
    // The name and value of the caret line ("name=value"); false when it has no name.
    bool CaretLine(QString& oName, QString& oValue) const;

    TSkinTextEdit* seEditor;
    QToolBar* atbActions;
    QMenu* mnuEditor;
    QAction* acSave;
    QAction* acSelectColor;
    QAction* acSearchFind;
    QString fLineBreak = QStringLiteral("\n");
    QString fLastSearch;
};
