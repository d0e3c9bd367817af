#pragma once
// What the conversation header and the composer's placeholder say about the open conversation:
// plain texts from plain facts, so that every kind of chat is checked without a window.

#include "chat/UConvKeys.h"
#include "net/UChatTypes.h"

#include <QString>

// The open conversation as the header sees it; the window gathers these from its state.
struct TConvHeaderFacts {
    TConvKind Kind = ckNone;
    QString Key;
    QString GroupName;         // ckGroup
    QString RoomTitle;         // ckBroadcast: the room's title
    QString NetName;           // a network room: the network's display name
    QString ConvTitle;         // the key's title (a station: its tab title)
    bool SeveralNetworks = false;
    int OnlineCount = 0;       // rooms: the current stations the room reaches
    int MemberCount = 0;       // ckGroup: the stored members
    bool GroupOwner = false;
    bool GroupMember = false;
    bool MayWrite = false;     // the message box is enabled
    bool PeerKnown = false;    // ckPeer: the station is in the engine's peer table
    TPeerInfo Peer;            // its record then
    QString PeerSubtitle;      // its address line
    QString PeerVersionMark;   // empty when it runs this version
};

enum THeaderTint : int { htNone, htRoom, htLinkChat };
enum THeaderDot : int { hdNone, hdPresence, hdOffline };

struct TConvHeaderText {
    QString Title;
    QString Subtitle;
    QString Glyph;                 // empty: none (a station shows its icon)
    THeaderTint Tint = htNone;
    THeaderDot Dot = hdNone;       // hdPresence: the colour of Peer.Status
};

TConvHeaderText ConvHeaderText(const TConvHeaderFacts &AFacts);
// The grey text of the empty composer.
QString ComposerCueText(const TConvHeaderFacts &AFacts);
// The Split button's hint while split screen is shown or not.
QString SplitButtonHint(bool AShown);
