#pragma once
// The owner-drawn message lists of the main window (the open conversation and the split pane):
// one item per displayed row, whose text is the row's message id. Size, painting and hit tests
// of an item all go through LayoutMessage. Main thread only.

#include "app/UModernUI.h"
#include "net/UChatTypes.h"

#include <QHash>
#include <QList>
#include <QListWidget>
#include <QString>

#include <functional>

// The colour scheme's colours of the message view (the window's FListBg, FBubbleColorMine, ...).
struct TMessageColors {
    TColor ListBg = clBlack;
    TColor BubbleMine = clBlack;
    TColor BubbleTheirs = clBlack;
    TColor BorderMine = clBlack;
    TColor BorderTheirs = clBlack;
    TColor Text = clWhite;
    TColor DimText = clWhite;
};

// What the lists ask of their window; an unset function gives the default noted.
struct TMessageViewEnv {
    std::function<QString()> OwnGuid;                               // empty
    std::function<TPeerIcon(const QString &AGuid)> PeerIconOf;      // piNone
    std::function<bool(const QString &AMsgId)> HasLateMark;         // false
    std::function<int(const QString &AConvKey)> OthersInChatCount;  // 0
    std::function<QString(const QString &AGuid)> VoterName;         // the GUID
    std::function<TDateTime()> LocalNow;                            // the wall clock, local
    std::function<TDateTime()> UtcNow;                              // the wall clock, UTC
    std::function<bool()> IsClosing;                                // false
};

// What both lists of a window share: the window's text size, colours and density, and the
// thumbnail and file-size caches.
class TMessageViewContext
{
public:
    TMessageViewEnv Env;
    TMessageColors Colors;
    int FontSize = 10;  // points, 7 to 24
    QString FontFace;   // empty: the UI font
    int PPI = 96;
    // The thumbnails go (the window moved to a monitor of another density).
    void DropThumbnails();
};

class TMessageList : public QListWidget
{
public:
    explicit TMessageList(TMessageViewContext &AContext, QWidget *AParent = nullptr);

    // The items become the message ids of ARows (one update); the list scrolls to the newest
    // row and repaints.
    void SetRows(const QString &AConvKey, const QList<TChatMessageRow> &ARows);
    const QList<TChatMessageRow> &Rows() const { return FRows; }
    QString ConvKey() const { return FConvKey; }
    // Every item measured again (text size, colours, density or width changed).
    void Relayout();
    // The row with the id is at least partly inside the visible area.
    bool IsRowVisible(const QString &AMsgId) const;

private:
    TMessageViewContext &FContext;
    QString FConvKey;
    QList<TChatMessageRow> FRows;
};
