#pragma once
// TTechInfoForm, the Help menu's "Technical information..." window (F2): a read-only text of the
// program's technical description (TechSpecText) in the dialog colours, with buttons to select
// all of it for copying and to make the text larger or smaller. Main thread only.

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;
class QWidget;

class TTechInfoForm : public QDialog
{
public:
    // Fills the text for the running program's version text (VersionText); shown with exec().
    TTechInfoForm(QWidget *AOwner, const QString &AVersion);

    QString Version() const { return FVersion; }
    int FontPoints() const { return FFontPoints; }

    void SelectAllClick();  // focuses the text and selects all of it
    void Button1Click();    // one point larger, up to 16
    void Button2Click();    // one point smaller, down to 6

    QPlainTextEdit *FMemo = nullptr;
    QWidget *pnlBar = nullptr;
    QPushButton *btnSelectAll = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *btnClose = nullptr;

protected:
    void reject() override;  // Esc and the title bar end the window like "&Close"

private:
    void SetFontPoints(int APoints);

    QString FVersion;
    int FFontPoints = 9;  // 12 pixels at 96 pixels per inch
};
