/*
 * Enlarges a form so that wrapped labels and hand-placed controls are not cut off, emulating
 * alignment and anchors that are kept as dynamic properties on the widgets. FitFormToText drives
 * it: labels grow and push their siblings down, the remaining overflow is measured through the
 * nested containers, the form is resized within the work area, and the size change is handed down
 * to the children. Controls that a Qt layout or a composite widget places are left to their owner.
 * EmbedFormIn stands apart and turns a form into a child of a host.
 */
#include "ui/UFormFit.h"

#include "ui/UMsgDlg.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QVariant>

#include <algorithm>

namespace {
const char *const AlignProperty = "KelvorAlign";
const char *const AnchorsProperty = "KelvorAnchors";
const char *const AutoSizeProperty = "KelvorAutoSize";
const char *const FitDoneName = "FormFitDone";

// Searches nested layouts as well, since a control in an inner row is still placed by the outer
// layout.
bool LayoutHolds(const QLayout *ALayout, const QWidget *AControl)
{
    for (int I = 0; I < ALayout->count(); ++I) {
        QLayoutItem *Item = ALayout->itemAt(I);
        if (Item->widget() == AControl)
            return true;
        if (Item->layout() && LayoutHolds(Item->layout(), AControl))
            return true;
    }
    return false;
}

// The control is placed by its container's layout, not by hand.
bool LayoutManaged(const QWidget *AControl)
{
    const QWidget *Parent = AControl->parentWidget();
    return Parent && Parent->layout() && LayoutHolds(Parent->layout(), AControl);
}

// A part of a composite widget that the widget places itself (a tab widget's bar and page
// stack, a scroll area's viewport and bars): Qt names these "qt_...".
bool OwnersPart(const QWidget *AControl)
{
    return AControl->objectName().startsWith(QLatin1String("qt_"));
}

// The viewport of a scroll area: what sticks out of it is scrolled, not cut off.
bool ScrollViewport(const QWidget *AControl)
{
    return AControl->objectName() == QLatin1String("qt_scrollarea_viewport");
}

// The controls inside AContainer's area: its child widgets that are not windows of their own.
QList<QWidget *> ChildControls(const QWidget *AContainer)
{
    QList<QWidget *> Controls;
    for (QWidget *Child : AContainer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!Child->isWindow())
            Controls << Child;
    return Controls;
}
}  // namespace

void SetControlAlign(QWidget *AControl, TAlign AAlign)
{
    if (AControl)
        AControl->setProperty(AlignProperty, int(AAlign));
}

TAlign ControlAlign(const QWidget *AControl)
{
    // Reported as alClient whatever was set: such a control is neither pushed nor measured itself,
    // and GrowsWithForm takes it as filling its parent.
    if (LayoutManaged(AControl) || OwnersPart(AControl))
        return alClient;
    const QVariant Own = AControl->property(AlignProperty);
    return Own.isValid() ? TAlign(Own.toInt()) : alNone;
}

void SetControlAnchors(QWidget *AControl, TAnchors AAnchors)
{
    if (AControl)
        AControl->setProperty(AnchorsProperty, AAnchors);
}

TAnchors ControlAnchors(const QWidget *AControl)
{
    const QVariant Own = AControl->property(AnchorsProperty);
    // Without a setting a control sticks to the top left, so it neither moves nor stretches when
    // its container grows.
    return Own.isValid() ? Own.toInt() : akLeft | akTop;
}

void SetLabelAutoSize(QLabel *ALabel, bool AAutoSize)
{
    if (ALabel)
        ALabel->setProperty(AutoSizeProperty, AAutoSize);
}

bool LabelAutoSize(const QLabel *ALabel)
{
    return ALabel->property(AutoSizeProperty).toBool();
}

int LabelTextHeight(const QLabel *ALabel)
{
    if (ALabel->text().isEmpty())
        return ALabel->height();
    // What the label itself lays out at its width: word breaks, expanded tabs, an ampersand
    // as a mnemonic only when the label has a buddy, its margins.
    const int Needed = ALabel->heightForWidth(ALabel->width());
    // heightForWidth gives -1 for a label without word wrap; its size hint is used then.
    return Needed >= 0 ? Needed : ALabel->sizeHint().height();
}

// Works on one container, then on its children. Visibility is asked relative to the container, so
// this also works before the form is shown.
void GrowWrappedLabels(QWidget *AControl)
{
    const QList<QWidget *> Children = ChildControls(AControl);
    for (QWidget *Child : Children) {
        auto *Label = qobject_cast<QLabel *>(Child);
        if (!Label || !Label->isVisibleTo(AControl) || ControlAlign(Label) != alNone
            || !Label->wordWrap() || LabelAutoSize(Label))
            continue;
        const int Needed = LabelTextHeight(Label);
        if (Needed <= Label->height())
            continue;
        const int Grow = Needed - Label->height();
        const int Bottom = Label->y() + Label->height();
        // Siblings starting at or below the label's old bottom move down by the growth. A label at
        // y 10, 20 high and needing 50, moves a control from y 40 to 70, while one beside it at y
        // 25 stays.
        for (QWidget *Other : Children)
            if (Other != Label && ControlAlign(Other) == alNone && Other->y() >= Bottom)
                Other->move(Other->x(), Other->y() + Grow);
        Label->resize(Label->width(), Needed);
    }
    // Only labels grow here, not the containers holding them; text that now sticks out of a
    // container is found by MeasureOverflow.
    for (QWidget *Child : Children)
        GrowWrappedLabels(Child);
}

// Climbs from the container to the form, and one level that does not follow in that direction is
// enough for false. For the form itself the loop does not run and the answer is true.
bool GrowsWithForm(const QWidget *AContainer, const QWidget *AForm, TFitDirection ADirection)
{
    const bool Vertical = ADirection == fdVertical;
    for (const QWidget *Control = AContainer; Control && Control != AForm && !Control->isWindow();
         Control = Control->parentWidget()) {
        if (ScrollViewport(Control))
            return false;
        // Tab pages fill their tab widget: a layout places them, the tab widget their stack.
        switch (ControlAlign(Control)) {
        // A top or bottom panel keeps its height and only widens with the form, so enlarging the
        // form downwards gains nothing inside it. Left and right panels are the reverse.
        case alTop:
        case alBottom:
            if (Vertical)
                return false;
            break;
        case alLeft:
        case alRight:
            if (!Vertical)
                return false;
            break;
        case alClient:
            break;
        case alNone:
        case alCustom:
            if (!(ControlAnchors(Control) & (Vertical ? akBottom : akRight)))
                return false;
            break;
        }
    }
    return true;
}

// Raises ADx and ADy to the largest need found, so the caller starts them at 0. They are maxima,
// not sums, because one growth of the form serves all the containers that follow it.
void MeasureOverflow(const QWidget *AContainer, const QWidget *AForm, int &ADx, int &ADy)
{
    // The same for every child: asked once per container.
    const bool GrowsDown = GrowsWithForm(AContainer, AForm, fdVertical);
    const bool GrowsRight = GrowsWithForm(AContainer, AForm, fdHorizontal);
    for (QWidget *Child : ChildControls(AContainer)) {
        if (!Child->isVisibleTo(AContainer))
            continue;
        if (ControlAlign(Child) == alNone) {
            // 2 pixels of margin below and right of the lowest and rightmost controls.
            const TAnchors Anchors = ControlAnchors(Child);
            // A control anchored to the bottom moves or stretches with the container, so growth
            // would never close its gap. Otherwise y 180 and height 30 in a container 200 high ask
            // for 180 + 30 - 200 + 2 = 12.
            if (!(Anchors & akBottom) && GrowsDown)
                ADy = std::max(ADy, Child->y() + Child->height() - AContainer->height() + 2);
            if (!(Anchors & akRight) && GrowsRight)
                ADx = std::max(ADx, Child->x() + Child->width() - AContainer->width() + 2);
        }
        MeasureOverflow(Child, AForm, ADx, ADy);
    }
}

void FollowContainerResize(QWidget *AContainer, int ADw, int ADh)
{
    if (ADw == 0 && ADh == 0)
        return;
    for (QWidget *Child : ChildControls(AContainer)) {
        if (LayoutManaged(Child) || OwnersPart(Child))
            continue;  // its layout or its owner places it
        QRect Box = Child->geometry();
        switch (ControlAlign(Child)) {
        case alTop: Box.setWidth(Box.width() + ADw); break;
        case alBottom:
            Box.setWidth(Box.width() + ADw);
            Box.translate(0, ADh);
            break;
        case alLeft: Box.setHeight(Box.height() + ADh); break;
        case alRight:
            Box.setHeight(Box.height() + ADh);
            Box.translate(ADw, 0);
            break;
        case alClient: Box.setSize(Box.size() + QSize(ADw, ADh)); break;
        case alNone:
        case alCustom: {
            const TAnchors Anchors = ControlAnchors(Child);
            // Both anchors stretch the control, the right one alone moves it. With ADw 40, a width
            // of 100 becomes 140 in the first case, and an x of 200 becomes 240 in the second.
            if (Anchors & akRight) {
                if (Anchors & akLeft)
                    Box.setWidth(Box.width() + ADw);
                else
                    Box.translate(ADw, 0);
            }
            if (Anchors & akBottom) {
                if (Anchors & akTop)
                    Box.setHeight(Box.height() + ADh);
                else
                    Box.translate(0, ADh);
            }
            break;
        }
        }
        const QSize Old = Child->size();
        if (Box == Child->geometry())
            continue;
        Child->setGeometry(Box);
        // Passes on the change that really took place, as the child's minimum or maximum size may
        // have altered the requested box.
        FollowContainerResize(Child, Child->width() - Old.width(), Child->height() - Old.height());
    }
}

void FitFormToText(QWidget *AForm)
{
    if (!AForm || AForm == AppMainForm()
        || AForm->findChild<QObject *>(FitDoneName, Qt::FindDirectChildrenOnly))
        return;
    // An invisible child object marks the form as done. It is set before the work, so a form that
    // needed no growth is not examined again either.
    auto *Done = new QObject(AForm);
    Done->setObjectName(FitDoneName);

    // Labels must grow before measuring, or the controls they push down would be missed.
    GrowWrappedLabels(AForm);
    int Dx = 0, Dy = 0;
    MeasureOverflow(AForm, AForm, Dx, Dy);
    if (Dx <= 0 && Dy <= 0)
        return;

    // No screen is found when the form's centre lies outside all of them; the form's own screen is
    // used then. Failing that too, its frame is the limit and the size stays.
    QScreen *Monitor = QGuiApplication::screenAt(AForm->frameGeometry().center());
    if (!Monitor)
        Monitor = AForm->screen();
    const QRect Work = Monitor ? Monitor->availableGeometry() : QRect(AForm->frameGeometry());

    // Outer sizes, as the work area limits the whole window with its frame.
    const QSize Frame = AForm->frameGeometry().size() - AForm->size();
    QSize Outer = AForm->frameGeometry().size();
    if (Dx > 0)
        Outer.setWidth(std::min(Outer.width() + Dx, Work.width()));
    if (Dy > 0)
        Outer.setHeight(std::min(Outer.height() + Dy, Work.height()));
    const QSize Before = AForm->size();
    // The frame is taken off again because resize sets the inner size. With a frame 16 wide, an
    // inner width of 400 and Dx 30, the outer width goes from 416 to 446 and the inner to 430; a
    // work area 440 wide leaves 424.
    AForm->resize(Outer - Frame);
    FollowContainerResize(AForm, AForm->width() - Before.width(), AForm->height() - Before.height());

    // Grown around its centre, then kept inside the work area.
    const QSize Now = AForm->frameGeometry().size();
    int Left = AForm->x() - std::max(Dx, 0) / 2;
    int Top = AForm->y() - std::max(Dy, 0) / 2;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a window wider than the work area then starts at its left edge.
    Left = std::clamp(Left, Work.left(), std::max(Work.left() + Work.width() - Now.width(), Work.left()));
    Top = std::clamp(Top, Work.top(), std::max(Work.top() + Work.height() - Now.height(), Work.top()));
    AForm->move(Left, Top);
}

void EmbedFormIn(QWidget *AForm, QWidget *AHost)
{
    // Size limits of the former window would keep the host from sizing the form freely.
    AForm->setMinimumSize(0, 0);
    AForm->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    AForm->setWindowFlags(Qt::Widget);
    if (!AHost)
        return;
    // The host now owns the form. Changing the parent hides a widget, so the caller has to show it
    // afterwards.
    AForm->setParent(AHost, Qt::Widget);
    if (AHost->layout())
        AHost->layout()->addWidget(AForm);
    else
        AForm->setGeometry(AHost->rect());
}
