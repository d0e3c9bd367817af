#pragma once
// The companion contacts layer of the map tab: the colours and symbols of the contacts that
// Sonvaro on this computer reports. TMapForm's own part of the layer is in UMapContacts.cpp.

#include "ui/UModernUI.h"  // TColor

#include <QString>

class QPainter;
struct TLinkContact;

// The colour of a contact kind ($00BBGGRR); kinds compared exactly, "fixed" and unknown kinds grey.
TColor ContactKindColor(const QString &AKind);
// One contact's symbol at view pixel (AX, AY): a square for "fixed", the kind's outline turned by
// the course when there is one, else a circle; sizes at 96 pixels per inch times AScale.
void DrawContactIcon(QPainter &ACv, int AX, int AY, const TLinkContact &AContact, double AScale, TColor AColor);
