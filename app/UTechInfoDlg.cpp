/*
 * Shows the program's technical description in a read-only, fixed-width text box that can be
 * copied whole and made larger or smaller. The constructor builds the box and the button bar,
 * applies the dialog colours and then fetches the text once and fills it in. The buttons call the
 * public click methods; the two size buttons go through SetFontPoints, which keeps the current
 * size in FFontPoints. Closing by button, by Esc or from the title bar gives the same result,
 * mrOk.
 */
#include "app/UTechInfoDlg.h"

#include "app/UAboutDlg.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "app/UTechInfoText.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

constexpr int LargestPoints = 16;
constexpr int SmallestPoints = 6;

}  // namespace

TTechInfoForm::TTechInfoForm(QWidget *AOwner, const QString &AVersion) : QDialog(AOwner), FVersion(AVersion)
{
    setWindowTitle("Kelvor Vurorezo Vevu - Technical information");
    SetDialogFont(this);
    resize(884, 450);
    setMinimumSize(560, 420);

    FMemo = new QPlainTextEdit(this);
    FMemo->setReadOnly(true);
    FMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    SetFontPoints(FFontPoints);

    pnlBar = new QWidget(this);
    // 44 pixels hold the tallest buttons, 38, and the layout's margins of 3 above and below.
    pnlBar->setFixedHeight(44);
    btnSelectAll = new QPushButton("Select &all", pnlBar);
    btnSelectAll->setFixedSize(90, 38);
    Button1 = new QPushButton("+", pnlBar);
    Button1->setFixedSize(75, 25);
    Button2 = new QPushButton("-", pnlBar);
    Button2->setFixedSize(75, 25);
    btnClose = new QPushButton("&Close", pnlBar);
    btnClose->setFixedSize(90, 38);
    btnClose->setDefault(true);
    auto *Bar = new QHBoxLayout(pnlBar);
    Bar->setContentsMargins(0, 3, 0, 3);
    Bar->addWidget(btnSelectAll);
    Bar->addWidget(Button1);
    Bar->addWidget(Button2);
    Bar->addStretch(1);
    Bar->addWidget(btnClose);
    connect(btnSelectAll, &QPushButton::clicked, this, [this] { SelectAllClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { done(mrOk); });

    auto *Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(8, 8, 8, 0);
    Layout->addWidget(FMemo, 1);
    Layout->addWidget(pnlBar);

    ApplyDialogLook(this);
    // Read after ApplyDialogLook, so changing two colours keeps whatever else that call left in
    // the palette.
    QPalette MemoColours = FMemo->palette();
    MemoColours.setColor(QPalette::Base, ToQColor(DialogBackColor()));
    MemoColours.setColor(QPalette::Text, ToQColor(DialogTextColor()));
    FMemo->setPalette(MemoColours);
    ClearStyleElements(FMemo);

    // The text's lines end with CR LF; the text box breaks lines at LF alone.
    QString Text = TechSpecText(FVersion);
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    FMemo->setPlainText(Text);
    FMemo->moveCursor(QTextCursor::Start);
    btnClose->setFocus();
    ScaleToMainFormPpi(this);
}

// Does not check the range; the click methods do that before they call. In the system's
// fixed-width font the "=" underlines come out as wide as their titles.
void TTechInfoForm::SetFontPoints(int APoints)
{
    FFontPoints = APoints;
    QFont Font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    Font.setPointSize(FFontPoints);
    FMemo->setFont(Font);
}

void TTechInfoForm::SelectAllClick()
{
    // With the focus on the text, Ctrl+C copies the selection; on the button it would not.
    FMemo->setFocus();
    FMemo->selectAll();
}

void TTechInfoForm::Button1Click()
{
    if (FFontPoints < LargestPoints)
        SetFontPoints(FFontPoints + 1);
}

void TTechInfoForm::Button2Click()
{
    if (FFontPoints > SmallestPoints)
        SetFontPoints(FFontPoints - 1);
}

// QDialog's own version would end exec() with Rejected.
void TTechInfoForm::reject()
{
    done(mrOk);
}
