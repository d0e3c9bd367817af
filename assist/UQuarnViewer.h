#pragma once
// The window in which the operator watches or operates another station's screen: one per
// session, owning the session's viewer thread. It shows the thread's picture, status and rates,
// lets the operator pick the view mode, the monitor, sound and grey, sends Ctrl+Alt+Del and
// files, carries clipboard text both ways, and with control granted turns mouse, wheel and keys
// into input events for the watched computer. A top-level window of its own (taskbar entry, no
// owner) that deletes itself when closed. Main thread only.

#include "net/UChatTypes.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPainter;
class QPushButton;
class QScrollBar;
class QTimer;
class TChatEngine;
class TQuarnWatchThread;
struct TRemoteInput;

// The picture area: opaque, never erases its background, paints through OnRender and hands its
// mouse events on.
class TQuarnScreen : public QWidget
{
public:
    explicit TQuarnScreen(QWidget *AParent);

    std::function<void(QPainter &ACanvas)> OnRender;
    std::function<void(QMouseEvent *AEvent)> OnMouseDown;
    std::function<void(QMouseEvent *AEvent)> OnMouseMove;
    std::function<void(QMouseEvent *AEvent)> OnMouseUp;
    // Accepts the event when it used it.
    std::function<void(QWheelEvent *AEvent)> OnMouseWheel;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void wheelEvent(QWheelEvent *AEvent) override;
};

// The sentence that says why a running session ended (empty for qrNone).
enum TQuarnEndReason : int;
QString QuarnEndedWhy(TQuarnEndReason AReason);

class TQuarnViewerForm : public QWidget
{
public:
    // Asks APeer for a session (AToken: the invitation's, else empty); AWantControl asks to
    // operate rather than watch. AOnLog and AOnSendFile may be empty.
    TQuarnViewerForm(TChatEngine *AEngine, const TPeerInfo &APeer, const QString &AToken, bool AWantControl,
                     std::function<void(const QString &AText)> AOnLog,
                     std::function<void(const QString &APath)> AOnSendFile);
    // The same around a viewer thread made elsewhere (tests and benchmarks feed it).
    TQuarnViewerForm(std::unique_ptr<TQuarnWatchThread> AWatch, bool AWantControl,
                     std::function<void(const QString &AText)> AOnLog,
                     std::function<void(const QString &APath)> AOnSendFile);
    ~TQuarnViewerForm() override;

    // Called once when the window closes.
    std::function<void()> OnClosed;
    TQuarnScreen *Screen() const { return FScreen; }
    // The session's viewer thread; null once the window has closed.
    TQuarnWatchThread *Watch() const { return FWatch.get(); }
    // The status text as shown whole (the label may cut it).
    QString StatusText() const { return FStatusText; }

    // On every change notice of the viewer thread.
    void Refresh();
    // tmrSend: the remembered move and the queued events go to the watched computer.
    void SendPending();
    // tmrFps: the rates of the last second.
    void ShowRates();

    QWidget *pnlTop = nullptr;
    QLabel *lblFps = nullptr;
    QComboBox *cmbView = nullptr;
    QCheckBox *chkAudio = nullptr;
    QCheckBox *chkGrey = nullptr;
    QLabel *lblStatus = nullptr;
    QComboBox *cmbMonitor = nullptr;
    QPushButton *btnCtrlAltDel = nullptr;
    QPushButton *btnSendFile = nullptr;
    QPushButton *btnClose = nullptr;
    // At actual size, the bars that pan a picture larger than the area (hidden otherwise).
    QScrollBar *sbPanH = nullptr;
    QScrollBar *sbPanV = nullptr;
    QTimer *tmrSend = nullptr;
    QTimer *tmrFps = nullptr;

protected:
    bool event(QEvent *AEvent) override;
    bool focusNextPrevChild(bool ANext) override;
    void closeEvent(QCloseEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void wheelEvent(QWheelEvent *AEvent) override;

private:
    void Build(bool AWantControl);
    void Start(bool AWantControl);
    void LayoutTop();
    // The picture area below the top bar, and the pan bars when the picture is larger.
    void LayoutPicture();
    // The picture's top-left pixel in view at actual size; none in a fitted view.
    std::optional<QPoint> Pan() const;
    // The wheel pans the picture (while not operating the other computer); true when it did.
    bool PanWheel(QWheelEvent *AEvent);
    void ShowStatus(const QString &AText);
    // The session has ended: the reason stays shown, input and the session's buttons stop.
    void ShowEnded();
    void Render(QPainter &ACanvas);
    void ScreenMouseDown(QMouseEvent *AEvent);
    void ScreenMouseMove(QMouseEvent *AEvent);
    void ScreenMouseUp(QMouseEvent *AEvent);
    void MouseWheel(QWheelEvent *AEvent);
    bool KeyEvent(QKeyEvent *AEvent);
    // The remembered pointer position, when there is one, as a move at the queue's end.
    void QueueMove();
    void Queue(const TRemoteInput &AInput, bool ANow);
    // The keys sent down and not yet up go up (the window lost the keyboard).
    void ReleaseKeys();
    void TakeFocus();
    void Activated();
    void ClipboardIn(const QString &AText);
    void CtrlAltDelClick();
    void SendFileClick();

    std::unique_ptr<TQuarnWatchThread> FWatch;
    std::function<void(const QString &AText)> FOnLog;
    std::function<void(const QString &APath)> FOnSendFile;
    QString FLastStatus;
    int FMonitorCount = 0;
    QList<TRemoteInput> FPending;
    int FMoveX = 0, FMoveY = 0;
    bool FMovePending = false;
    QList<TRemoteInput> FKeysDown;  // sent down, not yet up
    quint32 FClipSeq = 0;
    QImage FBuf;
    QSize FPanPicture;  // the picture size the pan bars were set for
    TQuarnScreen *FScreen = nullptr;
    bool FEnded = false;
    bool FWaiting = false;  // the status says that nothing has come for a while
    QString FName;        // the station's name as shown
    QString FStatusText;  // what lblStatus shows, whole
    bool FClosed = false;
};
