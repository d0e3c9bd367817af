#pragma once
// Rows for message-database tests, written with plain SQL through the store's connection, as
// another station's history or an older program would have left them.

#include "chat/UDataStore.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QString>

// Two database keys as the key file gives them.
inline const QString KeyA = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
inline const QString KeyB = "FFEEDDCCBBAA99887766554433221100FFEEDDCCBBAA99887766554433221100";

struct TRowSpec {
    QString ConvKey = "peer-1";
    QString MsgId = {};
    QString Ts = {};  // empty: now
    QString Direction = "IN";
    QString Kind = "TEXT";
    QString Body = {};
    QString PeerName = {};
    QString GroupName = {};
    QString FileName = {};
    QString FilePath = {};
    QString ReplyToId = {};
    QString ReqGuid = {};
    QString ReqStatus = {};
    QString Status = "SENT";
    qint64 SortMs = 0;
    int Pinned = 0;
    int Deleted = 0;
};

// The new row's Id.
inline qint64 InsertRow(TChatDataStore &AStore, const TRowSpec &ARow)
{
    TSqlDb &Db = AStore.Connection();
    Db.Prepare("INSERT INTO Messages (Ts, ConvKey, MsgId, PeerName, GroupName, Direction, Kind, Body, FileName, "
               "FilePath, ReplyToId, ReqGuid, ReqStatus, Status, SortMs, Pinned, Deleted) VALUES (:Ts, :C, :M, :PN, "
               ":G, :D, :K, :B, :FN, :FP, :R, :RG, :RS, :S, :SM, :P, :X)")
        .Bind(":Ts", ARow.Ts.isEmpty() ? StoredTsText(LocalNow()) : ARow.Ts)
        .Bind(":C", ARow.ConvKey)
        .Bind(":M", ARow.MsgId)
        .Bind(":PN", ARow.PeerName)
        .Bind(":G", ARow.GroupName)
        .Bind(":D", ARow.Direction)
        .Bind(":K", ARow.Kind)
        .Bind(":B", ARow.Body)
        .Bind(":FN", ARow.FileName)
        .Bind(":FP", ARow.FilePath)
        .Bind(":R", ARow.ReplyToId)
        .Bind(":RG", ARow.ReqGuid)
        .Bind(":RS", ARow.ReqStatus)
        .Bind(":S", ARow.Status)
        .Bind(":SM", ARow.SortMs)
        .Bind(":P", ARow.Pinned)
        .Bind(":X", ARow.Deleted)
        .Run();
    return Db.LastInsertId();
}

