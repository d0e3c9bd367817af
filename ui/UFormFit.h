#pragma once
// Fitting a dialog to its text, once, the first time it becomes the active window: every
// fixed-height word-wrapping label gets the height its text needs (the controls below it move
// down), then the window grows by what still sticks out, up to the work area of its monitor,
// around its centre and inside that work area. The main window is never touched.
//
// Dialogs laid out by hand (controls placed with setGeometry, no layout) say how a control
// follows its container with an alignment and anchors, as below; a control that a layout
// manages, and the parts of a composite widget (tab pages, a scroll area's viewport), count as
// filling their container, since the layout or the widget keeps them in place itself; what
// sticks out of a scroll area's viewport is scrolled, so it never grows the window.
// Main thread only.

#include <QRect>

class QLabel;
class QWidget;

enum TAlign : int { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind : int { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = int;  // TAnchorKind values or-ed together
enum TFitDirection : int { fdVertical, fdHorizontal };

// A control's alignment in its container: alNone unless set, alClient for a control that its
// container's layout manages.
void SetControlAlign(QWidget *AControl, TAlign AAlign);
TAlign ControlAlign(const QWidget *AControl);
// The edges a control keeps its distance to when its container changes size: left and top
// unless set.
void SetControlAnchors(QWidget *AControl, TAnchors AAnchors);
TAnchors ControlAnchors(const QWidget *AControl);
// A label that sizes itself to its text is left to do so (off unless set).
void SetLabelAutoSize(QLabel *ALabel, bool AAutoSize);
bool LabelAutoSize(const QLabel *ALabel);

// Fits AForm (null allowed) once in its life: nothing for the main window or a form that was
// fitted before (it then owns an object named "FormFitDone").
void FitFormToText(QWidget *AForm);

// The height the label's text needs at the label's width; its current height for no text.
int LabelTextHeight(const QLabel *ALabel);
// Gives the visible, unaligned, word-wrapping labels among AControl's children (and theirs,
// depth first) the height their text needs; the unaligned controls at or below such a label
// move down by what it grew.
void GrowWrappedLabels(QWidget *AControl);
// Whether AContainer grows with AForm in ADirection: every control from AContainer up to the
// form is aligned or anchored so that it does.
bool GrowsWithForm(const QWidget *AContainer, const QWidget *AForm, TFitDirection ADirection);
// How far the visible unaligned controls in AContainer and below stick out (plus 2 pixels) of
// containers that grow with the form: ADx, ADy become at least that.
void MeasureOverflow(const QWidget *AContainer, const QWidget *AForm, int &ADx, int &ADy);
// Moves and sizes AContainer's hand-placed children after it grew by ADw x ADh pixels, as
// their alignment and anchors say, and so on down.
void FollowContainerResize(QWidget *AContainer, int ADw, int ADh);

// Turns a dialog into a plain child widget of AHost (a local tab's page): no size limits, no
// window of its own, added to the host's layout or filling the host. Null AHost: only the flags.
void EmbedFormIn(QWidget *AForm, QWidget *AHost);
