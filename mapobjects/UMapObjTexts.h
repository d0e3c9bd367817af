#pragma once
// The texts of the object and proposal windows: a position as MGRS and coordinates, one-line
// shortening, the lines and the short list of a change proposal, and the comparisons that decide
// what a proposal changes. Free functions without state.

#include "mapobjects/UMapObjRecords.h"

#include <QString>
#include <QStringList>

// "MGRS   (lat, lon)", or the coordinates alone where MGRS has no text (beyond its bands).
QString ObjPositionText(double ALat, double ALon);
// Line breaks made blanks, trimmed; longer than AMax: the first AMax - 3 characters and "...".
// (The chat's OneLineText cuts without the dots and turns tabs to blanks too.)
QString ObjOneLineText(const QString &AText, int AMax);
// One line per proposed item, in a fixed order.
QStringList ProposalChangeLines(const TObjProposal &AProposal);
// "position, name, ..." for the proposed items; "(nothing)" when none.
QString ProposalChangedItems(const TObjProposal &AProposal);
// Same length and, at each index, equal trimmed names (case counts) and exactly equal values.
bool SameObjFields(const TObjFields &A, const TObjFields &B);
// Line breaks made CR LF; trailing blanks and line breaks cut.
QString NormalizeRemarks(const QString &AText);
