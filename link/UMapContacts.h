#pragma once
// The companion contacts layer of the map tab: what Sonvaro on this computer reports (AIS ships,
// ADS-B aircraft, APRS stations) from the contact table, with a switch and its count at the
// bottom of the side panel, a timer that prunes the table and repaints when it changed, the
// trails, symbols and labels, and the hit test for the hover text. The contacts are only shown
// here, never sent anywhere. Main thread only.

#include "ui/UModernUI.h"  // TColor
#include "map/UMapLayer.h"

#include <QCheckBox>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QPainter;
class QTimer;
struct TLinkContact;

// The colour of a contact kind ($00BBGGRR); kinds compared exactly, "fixed" and unknown kinds grey.
TColor ContactKindColor(const QString &AKind);
// One contact's symbol at view pixel (AX, AY): a square for "fixed", the kind's outline turned by
// the course when there is one, else a circle; sizes at 96 pixels per inch times AScale.
void DrawContactIcon(QPainter &ACv, int AX, int AY, const TLinkContact &AContact, double AScale, TColor AColor);

class TMapContactsLayer : public TMapLayer
{
public:
    // The switch in the tab's side panel, the 2000 ms prune timer and the first count.
    explicit TMapContactsLayer(TMapForm *ATab);
    ~TMapContactsLayer() override;

    // The trails, symbols and labels of the contacts while the layer is shown; records what it
    // drew for ContactAt (the hit lists are emptied while hidden).
    void Paint(QPainter &ACv, const QRect &AView) override;
    QString HoverAt(int AX, int AY, bool ATaken) override;
    void Refresh() override;  // the timer's prune and repaint
    void TabClosing() override;

    void UpdateContactCount();
    void ContactsTick();
    void ContactsToggleClick();
    void DrawContacts(QPainter &ACv, const QRect &AView);
    // Empties the hit lists (the layer is hidden).
    void ClearContactHits();
    // The key of the contact drawn under the view point, or empty.
    QString ContactAt(int AX, int AY) const;
    // The hover text (plain, hint-safe) of the contact under the view point; empty when the layer
    // is hidden or nothing is there.
    QString ContactHintAt(int AX, int AY) const;

    // ---- state (public for tests)
    QPointer<QCheckBox> FSrChk;  // in the tab's side panel
    QTimer *FSrTimer = nullptr;
    bool FSrShow = true;
    int FSrVersion = -1;  // the contact set's version last seen
    int FSrCount = -1;    // the count last shown in the switch's caption
    QStringList FSrKeys;  // key and view position of every contact in the last paint
    QList<int> FSrX, FSrY;
};
