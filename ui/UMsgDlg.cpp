/*
 * Shows the application's message boxes and holds the colours, fonts and scaling helpers that
 * dialogs share. The Show and Ask functions end in ShowAppMsg, which runs a TAppMsgForm modally
 * and returns its result code; the WhenStill variants pass that call to AskWhenStill to be run
 * from there. The form is built in measures for 96 pixels per inch, passed to ScaleToMainFormPpi
 * as its last step, and painted by PaintBody through a paint box. Colours come from one palette
 * for the whole process, read when a form is built and again when it paints, so SetDialogPalette
 * belongs before the first dialog.
 */
#include "ui/UMsgDlg.h"

#include "ui/UModernUIDraw.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QPolygon>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr TColor clGrayText = static_cast<TColor>(0xFF000011);

// SetDialogPalette fills these fields by position, so their order matters. The defaults apply
// until it is called.
struct TDialogPalette
{
    TColor Back = clWindow;
    TColor Text = clWindowText;
    TColor Muted = clGrayText;
    bool Dark = false;
};
TDialogPalette DialogPalette;

// Names the dynamic property in which ScaleFormForPPI leaves a form's resolution for
// FormCurrentPPI to read.
const char *const PpiProperty = "KelvorPPI";

// The message as the box lays it out: a CR LF pair or a lone CR is one line break.
QString BoxText(const QString &AText)
{
    QString Text = AText;
    // The pair is replaced first, or it would count as two line breaks.
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Text.replace(u'\r', u'\n');
    return Text;
}

QSize ScaleSize(QSize ASize, int ANew, int AOld)
{
    // QWIDGETSIZE_MAX stands for "no maximum" and must stay as it is, because scaling it down
    // would turn it into a real limit. Other sizes follow the ratio: 132 from 96 to 120 becomes
    // 165.
    auto One = [&](int AN) { return AN >= QWIDGETSIZE_MAX ? AN : MulDivRound(AN, ANew, AOld); };
    return QSize(One(ASize.width()), One(ASize.height()));
}
}  // namespace

QFont DialogFont(int APixelHeight, bool ABold)
{
    QFont Font(DialogFontName());
    Font.setPixelSize(std::max(APixelHeight, 1));
    Font.setBold(ABold);
    return Font;
}

TPaintBox::TPaintBox(QWidget *AParent, TPaintEvent AOnPaint) : QWidget(AParent), FOnPaint(std::move(AOnPaint)) {}

void TPaintBox::paintEvent(QPaintEvent *)
{
    QPainter Painter(this);
    // Calling an empty std::function would throw, so without a handler the box paints nothing.
    if (FOnPaint)
        FOnPaint(Painter, width(), height());
}

QString AppMsgTitle(TAppMsgKind AKind)
{
    switch (AKind) {
    case amkInfo: return "Information";
    case amkSuccess: return "Done";
    case amkWarning: return "Please note";
    case amkError: return "That did not work";
    case amkQuestion: return "Confirm";
    }
    // Reached only by a value outside the enumeration.
    return "Information";
}

QString AppMsgGlyph(TAppMsgKind AKind)
{
    switch (AKind) {
    case amkInfo: return "i";
    // Given by code point, so the encoding of the source file cannot change it.
    case amkSuccess: return QString(QChar(0x2713));
    case amkWarning: return "!";
    case amkError: return QString(QChar(0x2715));
    case amkQuestion: return "?";
    }
    return "i";
}

TColor AppMsgKindColor(TAppMsgKind AKind)
{
    // On a dark background the kinds share the text colour; the glyph and the title still tell
    // them apart.
    if (DialogPalette.Dark)
        return DialogPalette.Text;
    switch (AKind) {
    case amkSuccess: return RgbColor(30, 150, 60);
    case amkWarning: return RgbColor(230, 150, 20);
    case amkError: return RgbColor(200, 45, 45);
    case amkInfo:
    case amkQuestion: break;
    }
    return RgbColor(30, 110, 200);
}

TAppMsgForm::TAppMsgForm(QWidget *AOwner, const QString &AText, TAppMsgKind AKind, bool AYesNo, int AFlags)
    : QDialog(AOwner), FKind(AKind), FText(AText)
{
    SetDialogFont(this);
    // Measured once at 96 pixels per inch; the paint scales it with everything else.
    FTextHeight = QFontMetrics(DialogFont(12, false))
                      .boundingRect(QRect(0, 0, 380, 10000), Qt::TextWordWrap, BoxText(FText))
                      .height();

    setWindowTitle(AppMsgTitle(FKind));
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    // The text starts 44 pixels down, so adding 60 leaves 16 below it. A text 100 high gives a
    // body of 160 and, with the 46 of the button bar, a form of 206; a short text gets the minimum
    // of 132, which has room for the symbol.
    const int BodyHeight = std::max(FTextHeight + 60, 132);
    setFixedSize(490, BodyHeight + 46);
    SetPaletteColor(this, QPalette::Window, DialogPalette.Back);
    ClearStyleElements(this);

    auto *Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    FBody = new TPaintBox(this, [this](QPainter &APainter, int AW, int AH) { PaintBody(APainter, AW, AH); });
    // The stretch factor gives the body all the height that the fixed button bar leaves.
    Layout->addWidget(FBody, 1);

    auto *Bar = new QWidget(this);
    Bar->setObjectName("ButtonBar");
    Bar->setFixedHeight(46);
    SetPaletteColor(Bar, QPalette::Window, ShadeColor(DialogPalette.Back, -10));
    ClearStyleElements(Bar);
    Layout->addWidget(Bar);

    auto AddButton = [&](const QString &ACaption, int ALeft, int AResult) {
        auto *Button = new QPushButton(ACaption, Bar);
        // Placed by hand rather than by a layout, so ScaleFormForPPI has to move and resize the
        // buttons itself.
        Button->setGeometry(ALeft, 9, 92, 28);
        connect(Button, &QPushButton::clicked, this, [this, AResult] { done(AResult); });
        return Button;
    };
    if (AYesNo) {
        // In the form's width of 490, Yes spans 278 to 370 and No 380 to 472, which leaves 10
        // between them and 18 to the edge.
        AddButton("&Yes", width() - 212, mrYes);
        FCancelButton = AddButton("&No", width() - 110, mrNo);
    } else {
        FCancelButton = AddButton("OK", width() - 110, mrOk);
    }
    // The safe answer is the default: Return (and Esc) give No.
    FDefaultButton = FCancelButton;
    FDefaultButton->setDefault(true);
    FDefaultButton->setFocus();
    // Only a box that appears without the user asking for it gets the guard, which Answerable
    // consults.
    if (AFlags & afUnasked)
        FGuard = new TStillKeysGuard(this, FDefaultButton);

    // Has to come last, as scaling reaches only the child widgets that exist at that moment.
    ScaleToMainFormPpi(this);
}

QWidget *TAppMsgForm::Body() const
{
    return FBody;
}

void TAppMsgForm::PaintBody(QPainter &APainter, int AW, int AH) const
{
    const int PPI = FormCurrentPPI(this);
    auto S = [PPI](int AN) { return UiScale(AN, PPI); };

    // The background fades from a lighter to a darker shade of the dialog background.
    const TColor Top = ShadeColor(DialogPalette.Back, 14), Bottom = ShadeColor(DialogPalette.Back, -10);
    // One less than the height, so the last row gets exactly the darker shade: with 132 rows, row
    // 131 gives 1. The minimum of 1 avoids dividing by zero in a body one row high.
    const double Span = std::max(AH - 1, 1);
    for (int Row = 0; Row < AH; ++Row)
        APainter.fillRect(0, Row, AW, 1, ToQColor(BlendColor(Top, Bottom, Row / Span)));

    const TColor KindColor = AppMsgKindColor(FKind);
    // The centre of the symbol, which both shapes are built around.
    const int X = S(52), Y = S(48);
    QRect GlyphBox;
    if (FKind == amkWarning) {
        APainter.save();
        APainter.setRenderHint(QPainter::Antialiasing, true);
        APainter.setBrush(ToQColor(KindColor));
        APainter.setPen(QPen(ToQColor(ShadeColor(KindColor, -50)), S(2)));
        APainter.drawPolygon(QPolygon({QPoint(X, Y - S(26)), QPoint(X + S(28), Y + S(22)),
                                       QPoint(X - S(28), Y + S(22))}));
        APainter.restore();
        // The glyph is centred in the lower part of the triangle, where it is wide enough to hold
        // it.
        GlyphBox = QRect(QPoint(X - S(28), Y - S(14)), QPoint(X + S(28), Y + S(22)));
    } else {
        // Twice S(26) rather than S(52), so that rounding cannot move the circle off its centre.
        GlyphBox = QRect(X - S(26), Y - S(26), 2 * S(26), 2 * S(26));
        DrawEllipse(APainter, GlyphBox, KindColor, ShadeColor(KindColor, -50), S(2));
    }
    APainter.setFont(DialogFont(S(27), true));
    // In the dark palette the symbol is filled with the text colour, so the glyph takes the
    // background colour to stand out.
    APainter.setPen(ToQColor(DialogPalette.Dark ? DialogPalette.Back : clWhite));
    APainter.drawText(GlyphBox, Qt::AlignCenter | Qt::TextSingleLine, AppMsgGlyph(FKind));

    APainter.setFont(DialogFont(S(16), true));
    APainter.setPen(ToQColor(KindColor));
    APainter.drawText(QRect(S(92), S(16), AW, AH), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      AppMsgTitle(FKind));

    // Qt shows an ampersand as it is unless asked for mnemonics.
    APainter.setFont(DialogFont(S(12), false));
    APainter.setPen(ToQColor(DialogPalette.Text));
    // From 92 to 472 is the 380 pixels the constructor measured with; changing one without the
    // other would cut the text or leave a gap. The -1 is there because a QRect made from two
    // corners includes the second one.
    APainter.drawText(QRect(QPoint(S(92), S(44)), QPoint(S(472) - 1, AH - S(4) - 1)),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, BoxText(FText));
}

bool TAppMsgForm::Answerable() const
{
    return !FGuard || FGuard->Answerable();
}

void TAppMsgForm::Withdraw()
{
    // Ends the modal loop with a result that is not mrYes, so AskYesNo reports a withdrawn
    // question as false.
    done(mrNone);
}

void TAppMsgForm::keyPressEvent(QKeyEvent *AEvent)
{
    if (AEvent->key() == Qt::Key_Escape) {
        AEvent->accept();
        // Goes through the button, so Escape gives mrNo or mrOk like a click, where QDialog would
        // call reject and give mrCancel. click does nothing while the button is disabled.
        FCancelButton->click();
        return;
    }
    QDialog::keyPressEvent(AEvent);
}

void TAppMsgForm::reject()
{
    // Closing the window from its title bar ends here too, since QDialog turns that into a reject.
    done(mrCancel);
}

QWidget *AppMainForm()
{
    // Takes the first QMainWindow in Qt's list, whose order is not defined, so the result is
    // certain only with a single main window. Callers have to expect null.
    for (QWidget *Window : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow *>(Window))
            return Window;
    return nullptr;
}

int ShowAppMsg(const QString &AText, TAppMsgKind AKind, bool AYesNo, int AFlags)
{
    TAppMsgForm Form(AppMainForm(), AText, AKind, AYesNo, AFlags);
    // exec runs its own event loop, so timers and other events are still handled while the box is
    // open, and objects of the caller may be gone when it returns.
    return Form.exec();
}

void ShowInfo(const QString &AText)
{
    ShowAppMsg(AText, amkInfo, false);
}

void ShowWarning(const QString &AText)
{
    ShowAppMsg(AText, amkWarning, false);
}

void ShowError(const QString &AText)
{
    ShowAppMsg(AText, amkError, false);
}

bool AskYesNo(const QString &AText, TAppMsgKind AKind, int AFlags)
{
    // Only the Yes button gives true; No, Escape, closing the window and Withdraw all give false.
    return ShowAppMsg(AText, AKind, true, AFlags) == mrYes;
}

int AskYesNoWhenStill(QObject *AContext, const QString &AText, TAppMsgKind AKind,
                      std::function<void(bool AYes)> AOnAnswer)
{
    // AContext may be destroyed while the question is open. The QPointer then turns null and the
    // answer is dropped instead of reaching a callback that may refer to a dead object.
    return AskWhenStill(AContext, [Context = QPointer<QObject>(AContext), AText, AKind, AOnAnswer] {
        const bool Yes = AskYesNo(AText, AKind, afUnasked);
        if (Context && AOnAnswer)
            AOnAnswer(Yes);
    });
}

void ShowWhenStill(QObject *AContext, const QString &AText, TAppMsgKind AKind)
{
    AskWhenStill(AContext, [AText, AKind] { ShowAppMsg(AText, AKind, false, afUnasked); });
}

void SetDialogPalette(TColor ABack, TColor AText, TColor AMuted, bool ADark)
{
    // Only stores the values: widgets built earlier keep the palette they were given.
    DialogPalette = {ABack, AText, AMuted, ADark};
}

TColor DialogBackColor() { return DialogPalette.Back; }
TColor DialogTextColor() { return DialogPalette.Text; }
TColor DialogMutedColor() { return DialogPalette.Muted; }
bool DialogIsDark() { return DialogPalette.Dark; }

TColor DialogAccentColor()
{
    return DialogPalette.Dark ? DialogPalette.Text : RgbColor(31, 56, 100);
}

void SetPaletteColor(QWidget *AControl, QPalette::ColorRole ARole, TColor AColor)
{
    // Starts from the control's current palette so that the other roles survive. setColor without
    // a group changes the role for the active, inactive and disabled states alike.
    QPalette Colours = AControl->palette();
    Colours.setColor(ARole, ToQColor(AColor));
    AControl->setPalette(Colours);
}

void ClearStyleElements(QWidget *AControl)
{
    if (!AControl)
        return;
    // Without this a child widget would let its parent show through instead of painting its own
    // Window colour.
    AControl->setAutoFillBackground(true);
    // Every role and the font count as the control's own, so a later application palette or
    // font leaves them alone.
    QPalette Own = AControl->palette();
    Own.setResolveMask(~QPalette::ResolveMask(0));
    AControl->setPalette(Own);
    AControl->setFont(AControl->font());
}

QString DialogFontName()
{
    static const QString Name = QFontDatabase::hasFamily("Segoe UI") ? QString("Segoe UI") : UiFontName();
    return Name;
}

void SetDialogFont(QWidget *AForm)
{
    if (AForm)
        AForm->setFont(DialogFont(12, false));
}

int FormCurrentPPI(const QWidget *AForm)
{
    if (!AForm)
        return 96;
    // The stored value comes before the display's own, because it is the one the form's sizes were
    // last scaled to.
    const QVariant Own = AForm->property(PpiProperty);
    if (Own.isValid())
        return Own.toInt();
    return AForm->logicalDpiX();
}

void ScaleFormForPPI(QWidget *AForm, int APPI)
{
    if (!AForm || APPI <= 0)
        return;
    const int Old = FormCurrentPPI(AForm);
    // Old must be read before this, as FormCurrentPPI returns the new value from here on. It is
    // stored even when no resizing follows, so the next change starts from the right resolution.
    AForm->setProperty(PpiProperty, APPI);
    if (Old == APPI || Old <= 0)
        return;
    QList<QWidget *> Widgets = AForm->findChildren<QWidget *>();
    // The form goes first, so children that inherit its font already have the scaled one when
    // their turn comes.
    Widgets.prepend(AForm);
    for (QWidget *W : Widgets) {
        const QSize Min = ScaleSize(W->minimumSize(), APPI, Old);
        const QSize Max = ScaleSize(W->maximumSize(), APPI, Old);
        // Read before the limits change, because setting them can resize the widget at once. The
        // minimum is lifted first so that it cannot conflict with a smaller maximum. A fixed width
        // of 92 going from 96 to 144 gets 138 for both limits and for the size.
        const QRect Box = W->geometry();
        W->setMinimumSize(0, 0);
        W->setMaximumSize(Max);
        W->setMinimumSize(Min);
        // The form keeps its place on the screen and only changes size; positions inside it scale
        // along.
        if (W == AForm)
            W->resize(ScaleSize(Box.size(), APPI, Old));
        else
            W->setGeometry(QRect(QPoint(MulDivRound(Box.x(), APPI, Old), MulDivRound(Box.y(), APPI, Old)),
                                 ScaleSize(Box.size(), APPI, Old)));
        // Fonts the widget inherits follow its parent's.
        if (W->testAttribute(Qt::WA_SetFont) && W->font().pixelSize() > 0) {
            QFont Font = W->font();
            // A font set on the widget itself is scaled here, 12 pixels becoming 18 from 96 to
            // 144. Fonts given in points report a pixel size of -1 and are passed over by the
            // condition above.
            Font.setPixelSize(std::max(MulDivRound(Font.pixelSize(), APPI, Old), 1));
            W->setFont(Font);
        }
    }
}

void ScaleToMainFormPpi(QWidget *AForm)
{
    if (!AForm)
        return;
    // The main form itself, and any form while there is no main window, takes the resolution of
    // the primary screen instead.
    if (QWidget *Main = AppMainForm(); Main && Main != AForm)
        ScaleFormForPPI(AForm, FormCurrentPPI(Main));
    else if (QScreen *Screen = QGuiApplication::primaryScreen())
        ScaleFormForPPI(AForm, qRound(Screen->logicalDotsPerInchX()));
}

// Being a child of the form, the closer is deleted along with it, so nobody has to keep the
// pointer. AForm must not be null.
TEscapeCloser::TEscapeCloser(QWidget *AForm) : QObject(AForm), FForm(AForm)
{
    FForm->installEventFilter(this);
}

bool TEscapeCloser::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // FInPrevious is set while FormKeyDown sends the same key again; letting that one through is
    // what prevents endless recursion. Keys pressed in a child widget arrive here only when the
    // child leaves them unhandled.
    if (AWatched != FForm || FInPrevious || AEvent->type() != QEvent::KeyPress)
        return false;
    auto *Key = static_cast<QKeyEvent *>(AEvent);
    if (Key->key() != Qt::Key_Escape || Key->modifiers() != Qt::NoModifier)
        return false;
    return FormKeyDown(Key);
}

bool TEscapeCloser::FormKeyDown(QKeyEvent *AEvent)
{
    // The form's own handling (its keyPressEvent and filters installed before this one) comes
    // first; when it takes the key, the form stays.
    FInPrevious = true;
    // Cleared first, so that only a handler which accepts the key counts as having taken it.
    AEvent->ignore();
    QCoreApplication::sendEvent(FForm, AEvent);
    FInPrevious = false;
    if (AEvent->isAccepted())
        return true;
    AEvent->accept();
    auto *Dialog = qobject_cast<QDialog *>(FForm);
    // A modal dialog ends with mrCancel for whoever waits in exec. Other forms are closed
    // normally, and their closeEvent may still refuse.
    if (Dialog && Dialog->isModal())
        Dialog->done(mrCancel);
    else
        FForm->close();
    return true;
}

void TEllipsisLabel::paintEvent(QPaintEvent *AEvent)
{
    if (wordWrap()) {  // wrapped onto the lines it needs: nothing to cut
        QLabel::paintEvent(AEvent);
        return;
    }
    // Painted entirely by hand, so a frame, pixmap or rich text set on the label does not appear
    // and markup is shown as typed.
    QPainter P(this);
    const QRect R = contentsRect();
    P.setPen(palette().color(QPalette::WindowText));
    P.setFont(font());
    const QString Shown = fontMetrics().elidedText(text(), Qt::ElideRight, R.width());
    P.drawText(R, int(alignment()) | Qt::TextSingleLine, Shown);
}

QLabel *PlainLabel(const QString &AText, QWidget *AParent, const QRect &ABox)
{
    auto *Label = new QLabel(AText, AParent);
    // By default QLabel guesses the format and would interpret text that looks like markup.
    Label->setTextFormat(Qt::PlainText);
    Label->setGeometry(ABox);
    return Label;
}

void CenterOnOwnerWindow(QWidget *AForm, QWidget *AOwner)
{
    // AOwner may be any widget inside a window. With neither an owner nor a main form the form
    // stays where it is. A window centred on 600, 400 puts a form of 490 by 178 at 356, 312.
    if (QWidget *Main = AOwner ? AOwner->window() : AppMainForm())
        AForm->move(Main->geometry().center() - AForm->rect().center());
}

void AttachEscapeCloser(QWidget *AForm)
{
    if (AForm)
        new TEscapeCloser(AForm);
}
