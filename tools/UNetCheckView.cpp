/*
 * Lays out a bar with two buttons and a state label above a read-only text, and holds no check
 * logic of its own. The text widget is the sole store of the results: AddLine appends to it, and
 * AllLines, which the copy button uses, reads them back out. The run button does no more than call
 * OnRun; clearing the old lines and switching the running state are left to the code that drives
 * the view through Clear, AddLine and SetRunning.
 */
#include "tools/UNetCheckView.h"

#include "ui/UFormFit.h"
#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTime>
#include <QVBoxLayout>

TNetCheckView::TNetCheckView(QWidget *AOwner) : QWidget(AOwner)
{
    setWindowTitle("Network check");
    QFont Font = font();
    Font.setPixelSize(12);
    setFont(Font);
    // Falls back to 96 dpi when the widget reports none, so the sizes below are not scaled by
    // zero.
    const int Ppi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    auto S = [Ppi](int AN) { return UiScale(AN, Ppi); };

    auto *Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    FBar = new QWidget(this);
    FBar->setObjectName("FBar");
    FBar->setFixedHeight(S(44));
    FBar->setAutoFillBackground(true);
    Layout->addWidget(FBar);

    FBtnRun = new QPushButton("&Run again", FBar);
    FBtnRun->setObjectName("FBtnRun");
    FBtnRun->setGeometry(S(8), S(8), S(96), S(28));
    FBtnCopy = new QPushButton("&Copy all", FBar);
    FBtnCopy->setObjectName("FBtnCopy");
    FBtnCopy->setGeometry(S(110), S(8), S(96), S(28));
    FBtnCopy->setToolTip("Copy the results, e.g. to send to whoever manages the network");
    FLblState = new QLabel(FBar);
    FLblState->setObjectName("FLblState");
    FLblState->move(S(218), S(14));
    FLblState->resize(S(400), FLblState->sizeHint().height());

    auto *MemoBox = new QWidget(this);
    auto *MemoLayout = new QVBoxLayout(MemoBox);
    MemoLayout->setContentsMargins(S(8), 0, S(8), S(8));
    FMemo = new QPlainTextEdit(MemoBox);
    FMemo->setObjectName("FMemo");
    FMemo->setReadOnly(true);
    // Long findings wrap at the edge rather than scroll sideways; Copy all still gives the lines.
    FMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    FMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont Mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    Mono.setPixelSize(13);
    FMemo->setFont(Mono);
    MemoLayout->addWidget(FMemo);
    Layout->addWidget(MemoBox, 1);

    QPalette Pal = palette();
    Pal.setColor(QPalette::Window, ToQColor(UiColors.Panel));
    Pal.setColor(QPalette::WindowText, ToQColor(UiColors.Text));
    Pal.setColor(QPalette::Base, ToQColor(UiColors.Back));
    Pal.setColor(QPalette::Text, ToQColor(UiColors.Text));
    setPalette(Pal);
    // A plain child widget does not paint its own background unless this is on, and the Window
    // colour set above would go unused.
    setAutoFillBackground(true);
    FMemo->setPalette(Pal);

    connect(FBtnRun, &QPushButton::clicked, this, [this] { RunClick(); });
    connect(FBtnCopy, &QPushButton::clicked, this, [this] { CopyClick(); });
}

void TNetCheckView::EmbedIn(QWidget *AHost)
{
    EmbedFormIn(this, AHost);
    // Without a host, showing the view would open it as a window of its own.
    if (AHost)
        show();
}

void TNetCheckView::Clear()
{
    FMemo->clear();
}

void TNetCheckView::AddLine(const QString &AText)
{
    FMemo->appendPlainText(AText);
    QScrollBar *Bar = FMemo->verticalScrollBar();
    // Jumps to the end on each new line, even when the reader has scrolled up.
    Bar->setValue(Bar->maximum());
}

// False stamps the label with the time of this very call, so it belongs right at the end of a run.
void TNetCheckView::SetRunning(bool ARunning)
{
    FBtnRun->setEnabled(!ARunning);
    FLblState->setText(ARunning ? QString("Checking... this takes a little while.")
                                : "Finished " + QTime::currentTime().toString("HH:mm:ss") + ".");
    // The label sits in no layout, so nothing else fits its size to the new text.
    FLblState->adjustSize();
}

void TNetCheckView::FocusResults()
{
    if (FMemo->isVisible() && FMemo->isEnabled())
        FMemo->setFocus();
}

QString TNetCheckView::AllLines() const
{
    QString Text;
    const QStringList Lines = FMemo->toPlainText().split('\n');
    // Splitting an empty text still gives one empty string, which would turn an empty view into a
    // lone line break. Lines "a" and "b" come out as "a\nb\n".
    if (FMemo->document()->isEmpty())
        return Text;
    for (const QString &Line : Lines)
        Text += Line + '\n';
    return Text;
}

void TNetCheckView::RunClick()
{
    // Calling an unset std::function throws, so a click without a handler is ignored.
    if (OnRun)
        OnRun(this);
}

void TNetCheckView::CopyClick()
{
    QApplication::clipboard()->setText(AllLines());
}
