/*
 * Shows the log in a window of its own and works out the heights when the log panel is toggled.
 * ShowLogWindow creates the window or brings the open one forward, and AppendLine then adds to it
 * line by line. Closing by button, Esc or title bar ends in close(), which deletes the window and
 * raises OnGone, so the owner's pointer stays valid only as long as that handler clears it. The
 * panel's sizes are computed apart from the widgets and then applied to them.
 */
#include "app/ULogViewDlg.h"

#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

int TextLength(const QPlainTextEdit *AMemo)
{
    return AMemo->document()->characterCount() - 1;  // without the closing paragraph mark
}

}  // namespace

TLogViewForm::TLogViewForm(QWidget *AOwner, const QStringList &ALines) : QDialog(AOwner)
{
    setObjectName("LogViewForm");
    setWindowTitle("Kelvor Vurorezo Vevu - Log");
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    SetDialogFont(this);
    resize(900, 560);

    auto *Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);

    memText = new QPlainTextEdit(this);
    memText->setObjectName("memText");
    memText->setReadOnly(true);
    memText->setFont(CodeFont(13));
    memText->setLineWrapMode(QPlainTextEdit::NoWrap);
    memText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *MemoBox = new QVBoxLayout;
    MemoBox->setContentsMargins(8, 8, 8, 0);
    MemoBox->addWidget(memText);
    Layout->addLayout(MemoBox, 1);

    pnlBar = new QWidget(this);
    pnlBar->setObjectName("pnlBar");
    pnlBar->setFixedHeight(49);
    auto *BarBox = new QHBoxLayout(pnlBar);
    BarBox->setContentsMargins(8, 12, 12, 12);
    BarBox->addStretch(1);
    btnClose = new QPushButton("&Close", pnlBar);
    btnClose->setObjectName("btnClose");
    btnClose->setDefault(true);
    BarBox->addWidget(btnClose, 0, Qt::AlignTop);
    Layout->addWidget(pnlBar);
    connect(btnClose, &QPushButton::clicked, this, [this] { CloseClick(); });

    memText->setPlainText(ALines.join('\n'));
    // The memo keeps its own font from now on, in white where the style's memo is dark; on a
    // light memo white would be unreadable, so it keeps the style's text colour there.
    ClearStyleElements(memText);
    QPalette Colours = memText->palette();
    const QColor Base = Colours.color(QPalette::Base);
    if (Luminance(RgbColor(Base.red(), Base.green(), Base.blue())) < 128)
        Colours.setColor(QPalette::Text, Qt::white);
    memText->setPalette(Colours);
    // With the caret at the end, AppendLine follows new lines from the start, until the reader
    // moves it.
    memText->moveCursor(QTextCursor::End);
    memText->ensureCursorVisible();
    memText->setFocus();

    ScaleToMainFormPpi(this);
    if (AOwner) {
        const QRect Owner = AOwner->window()->frameGeometry();
        move(Owner.center() - QPoint(width() / 2, height() / 2));
    }
}

TLogViewForm::~TLogViewForm()
{
    if (OnGone) {
        const auto Gone = OnGone;  // the handler may clear OnGone
        Gone(this);
    }
}

void TLogViewForm::AppendLine(const QString &S)
{
    const int Caret = memText->textCursor().position();
    const int Length = TextLength(memText);
    // Two characters of slack: in a text of 100 characters a caret at 98 or later counts as the
    // end. This is measured before the insertion, since afterwards the old end is no longer the
    // end.
    const bool AtEnd = Caret >= Length - 2;
    QScrollBar *V = memText->verticalScrollBar();
    QScrollBar *H = memText->horizontalScrollBar();
    const int OldV = V->value(), OldH = H->value();

    // Inserted through a cursor of its own: the reader's caret and selection stay.
    QTextCursor End(memText->document());
    End.movePosition(QTextCursor::End);
    // An empty document already has one empty block, so the first line goes into it; a new block
    // there would leave a blank line on top.
    if (Length > 0)
        End.insertBlock();
    End.insertText(S);

    if (AtEnd) {
        memText->moveCursor(QTextCursor::End);
        memText->ensureCursorVisible();
    } else {
        // The reader is elsewhere in the text, so both scroll positions go back to where they were
        // before the insertion.
        V->setValue(OldV);
        H->setValue(OldH);
    }
}

void TLogViewForm::CloseClick()
{
    close();
}

// Closing is what sets off WA_DeleteOnClose and with it OnGone. closeEvent has to stay overridden
// along with this, because QDialog's own version calls reject() and would lead back here.
void TLogViewForm::reject()
{
    close();
}

void TLogViewForm::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    // Once only, as a later show would otherwise pull a reader who has scrolled away back to the
    // caret.
    if (!FShown) {
        FShown = true;
        memText->ensureCursorVisible();  // the memo has its real size only now
    }
}

void TLogViewForm::closeEvent(QCloseEvent *AEvent)
{
    AEvent->accept();  // QDialog's own handler would turn the close into a reject
}

TLogViewForm *ShowLogWindow(QWidget *AOwner, TLogViewForm *&AView, const QStringList &ALines,
                            const std::function<void(QObject *)> &AGone)
{
    // An open window keeps its text and its handler; ALines and AGone are not used then. AGone
    // must set AView to null, since this test would otherwise let a deleted window through.
    if (AView) {
        if (AView->isMinimized())
            AView->showNormal();
        AView->raise();
        AView->activateWindow();
        return AView;
    }
    AView = new TLogViewForm(AOwner, ALines);
    AView->OnGone = AGone;
    AView->show();
    return AView;
}

// With a bar of 30, hiding a bottom panel of 210 keeps 180 as the log height and leaves 30.
// Showing again gives 30 + 180 = 210; a kept height of 60 under a minimum of 80 is replaced by the
// default, not raised to 80.
TLogPanelSizes ToggledLogPanel(bool AVisible, int ABottomHeight, int ABarHeight, int ALogHeight, int AMinLog,
                               int ADefaultLog)
{
    TLogPanelSizes Sizes;
    if (AVisible) {
        Sizes.Visible = false;
        Sizes.LogHeight = ABottomHeight - ABarHeight;
        Sizes.BottomHeight = ABarHeight;
    } else {
        Sizes.Visible = true;
        Sizes.LogHeight = ALogHeight < AMinLog ? ADefaultLog : ALogHeight;
        Sizes.BottomHeight = ABarHeight + Sizes.LogHeight;
    }
    return Sizes;
}

bool ToggleLogPanel(QWidget *ABottom, QWidget *AActivity, QWidget *ALog, int ABarHeight, int &ALogHeight, int APPI)
{
    // isHidden reads the log's own state, where isVisible would also be false under a hidden
    // parent window. The bottom height is read here, before setFixedHeight below changes it.
    const TLogPanelSizes Sizes = ToggledLogPanel(!ALog->isHidden(), ABottom->height(), ABarHeight, ALogHeight,
                                                 UiScale(80, APPI), UiScale(180, APPI));
    ALogHeight = Sizes.LogHeight;
    if (AActivity)
        AActivity->setVisible(Sizes.Visible);
    ALog->setVisible(Sizes.Visible);
    ABottom->setFixedHeight(Sizes.BottomHeight);
    return Sizes.Visible;
}
