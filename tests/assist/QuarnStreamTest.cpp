// The sealed message stream over a real socket pair: frames in both directions, what ends the
// reading side (bad length, another key, replayed, reordered and reflected frames), frames
// written by two threads at once, the messages' encoders and decoders with their limits, and the
// viewer's reading of the answer line.

#include "assist/UQuarnStream.h"
#include "net/UCrypto.h"
#include "net/UPeerConnection.h"
#include "tests/assist/ConnectionPair.h"
#include "tests/support/QtPrinters.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The text of the error that reading the next message raises; empty when it reads.
QString ReadError(TPeerConnection &AConnection, const QByteArray &AKey, TQuarnDirection ADirection,
                  quint64 &AExpected)
{
    try {
        // On success the read also moves AExpected on by one, so calls in a row with the same
        // variable follow the stream.
        ReadMessage(AConnection, AKey, ADirection, AExpected);
        return QString();
    } catch (const EConnectionError &E) {
        // Checked here so that every caller also proves the kind of error: a connection that
        // merely closed raises another kind and fails the test, whatever its text.
        EXPECT_EQ(E.Kind(), cekProtocol) << E.what();
        return QString::fromUtf8(E.what());
    }
}

TEST(QuarnStreamTest, MessagesTravelBothWaysInOrder)
{
    TConnectionPair P;
    const QByteArray Key = RandomBytes(32);
    TQuarnWriter Watched(Key, qdToViewer), Viewer(Key, qdToWatched);
    Watched.Send(*P.A, qvState, EncodeState({true, false, true}));
    Watched.Send(*P.A, qvClipboard, EncodeClipboard("grüße"));
    Viewer.Send(*P.B, qwRefresh, {}, true);
    // Each direction has its own count of frames, starting at 1, and the reader holds the number
    // it expects next.
    quint64 AtViewer = 1, AtWatched = 1;
    TQuarnMessage M = ReadMessage(*P.B, Key, qdToViewer, AtViewer);
    EXPECT_EQ(M.Type, qvState);
    TQuarnState S;
    ASSERT_TRUE(DecodeState(M.Payload, S));
    EXPECT_TRUE(S.Control && !S.SecureDesktop && S.Agent);
    M = ReadMessage(*P.B, Key, qdToViewer, AtViewer);
    QString Text;
    ASSERT_TRUE(DecodeClipboard(M.Payload, Text));
    EXPECT_EQ(Text, "grüße");
    M = ReadMessage(*P.A, Key, qdToWatched, AtWatched);
    EXPECT_EQ(M.Type, qwRefresh);
    EXPECT_TRUE(M.Payload.isEmpty());
    // Two frames read from 1 leave 3; the single frame the other way leaves 2, untouched by the
    // first direction's traffic.
    EXPECT_EQ(AtViewer, 3u);
    EXPECT_EQ(AtWatched, 2u);
}

TEST(QuarnStreamTest, AFrameIsTheSealedBlobOfTheSessionKeyAlone)
{
    const QByteArray Key = RandomBytes(32);
    const QByteArray Frame = SealMessage(qvSound, QByteArray(320, 'x'), Key, qdToViewer, 7);
    // The type byte is sealed together with the payload, hence 1 + 320 on top of the fixed
    // overhead.
    EXPECT_EQ(Frame.size(), 1 + 320 + QuarnFrameOverhead);
    // The length in front counts what follows it, not its own four bytes.
    EXPECT_EQ(qFromBigEndian<quint32>(Frame.constData()), quint32(Frame.size() - 4));
    const QByteArray Body = Frame.mid(4);
    EXPECT_EQ(Body.at(0), '\x02');
    // The twelve bytes after the first one hold the direction (1 for qdToViewer) in four bytes and
    // the counter (7) in eight, both big-endian. A frame's number and direction therefore travel
    // with it.
    EXPECT_EQ(Body.mid(1, 12).toHex(), "00000001" "0000000000000007");
    EXPECT_EQ(AesGcmDecrypt(Body, Key), char(qvSound) + QByteArray(320, 'x'));
}

TEST(QuarnStreamTest, WhatEndsTheReadingSide)
{
    const QByteArray Key = RandomBytes(32);
    const QByteArray F1 = SealMessage(qwRefresh, {}, Key, qdToWatched, 1);
    const QByteArray F2 = SealMessage(qwMonitor, EncodeMonitorIndex(1), Key, qdToWatched, 2);
    QByteArray Altered = F1;
    // Flips one bit of the last byte and leaves the length right, so the frame is read whole and
    // fails only when it is decrypted.
    Altered[Altered.size() - 1] = char(Altered.at(Altered.size() - 1) ^ 1);
    QByteArray Zero(4, '\0'), TooLong(4, '\0');
    // One above the limit is the smallest length refused for its size. qToBigEndian writes as many
    // bytes as its argument's type has, so the constant must stay 32 bits wide to fit this buffer.
    qToBigEndian(QuarnFrameMax + 1, TooLong.data());
    struct TCase
    {
        const char *Name;
        QList<QByteArray> Frames;
        // With F1 sent twice, the first read succeeds and moves the expected number to 2; the
        // second copy still carries 1 and is refused. With F2 first, number 2 meets an expected 1,
        // so nothing is read before the error.
        int Good;  // frames read before the error
        QString Error;
        // The side the reader takes itself for. The reflected case alone changes it: its key and
        // counter 1 are both right, so the direction is all that can give the frame away.
        TQuarnDirection Expect = qdToWatched;
    };
    const TCase Cases[] = {
        {"length 0", {Zero}, 0, "garbled message"},
        {"length above 64 MiB", {TooLong}, 0, "garbled message"},
        {"another key", {SealMessage(qwRefresh, {}, RandomBytes(32), qdToWatched, 1)}, 0, "a message did not decrypt"},
        {"an altered byte", {Altered}, 0, "a message did not decrypt"},
        {"replayed", {F1, F1}, 1, "a message was out of order or replayed"},
        {"reordered", {F2, F1}, 0, "a message was out of order or replayed"},
        {"skipped", {F1, SealMessage(qwRefresh, {}, Key, qdToWatched, 3)}, 1, "a message was out of order or replayed"},
        // The viewer's Ctrl+Alt+Del (5) sent back to it as if it were the watched side's
        // clipboard message (5).
        {"reflected", {SealMessage(qwCtrlAltDel, {}, Key, qdToWatched, 1)}, 0,
         "a message was out of order or replayed", qdToViewer},
    };
    for (const TCase &C : Cases) {
        // A new pair for each case, because a refused frame can leave others unread behind it, as
        // F1 is after the reordered F2.
        TConnectionPair P;
        // Written raw, since a TQuarnWriter numbers its frames itself and could not produce these
        // sequences.
        for (const QByteArray &F : C.Frames)
            P.A->WriteUncapped(F);
        quint64 Expected = 1;
        for (int I = 0; I < C.Good; ++I)
            EXPECT_TRUE(ReadError(*P.B, Key, C.Expect, Expected).isEmpty()) << C.Name;
        EXPECT_EQ(ReadError(*P.B, Key, C.Expect, Expected), C.Error) << C.Name;
    }
}

TEST(QuarnStreamTest, AFrameLengthAloneAllocatesNothingBig)
{
    // A length near the limit with a few bytes behind it: the read waits for bytes that never
    // come and ends on the closed connection, having grown only with what arrived.
    TConnectionPair P;
    QByteArray Head(4, '\0');
    // The limit itself is still an allowed length, so the frame is not refused as garbled and the
    // reader goes on to wait for the body.
    qToBigEndian(QuarnFrameMax, Head.data());
    P.A->WriteUncapped(Head + QByteArray(100, 'z'));
    P.A->Close();
    quint64 Expected = 1;
    try {
        ReadMessage(*P.B, RandomBytes(32), qdToViewer, Expected);
        FAIL() << "read a frame that never came";
    } catch (const EConnectionError &E) {
        EXPECT_EQ(E.Kind(), cekClosed);
    }
}

TEST(QuarnStreamTest, TwoThreadsWritingAtOnceKeepTheCounterOrder)
{
    TConnectionPair P;
    const QByteArray Key = RandomBytes(32);
    // Both threads share this one writer. Taking a number and writing the frame must be one step
    // in it: if frame 5 reached the socket before frame 4, the reader would stop there with an
    // order error.
    TQuarnWriter Viewer(Key, qdToWatched);
    constexpr int Each = 400;
    auto Writer = [&](char ATag) {
        for (int I = 0; I < Each; ++I)
            Viewer.Send(*P.A, qwInputs, QByteArray(1 + I % 50, ATag), true);
    };
    std::thread W1(Writer, 'a'), W2(Writer, 'b');
    quint64 Expected = 1;
    int Read = 0;
    // An error must not leave the test from here: destroying a std::thread that was not joined
    // ends the whole program.
    try {
        for (; Read < 2 * Each; ++Read)
            ReadMessage(*P.B, Key, qdToWatched, Expected);
    } catch (const EConnectionError &E) {
        ADD_FAILURE() << "frame " << Read + 1 << ": " << E.what();
    }
    W1.join();
    W2.join();
    EXPECT_EQ(Read, 2 * Each);
    EXPECT_EQ(Viewer.Sent(), quint64(2 * Each));
}

TEST(QuarnStreamTest, PayloadsAndTheirLimits)
{
    TQuarnMonitors M;
    // The second monitor lies left of and above the main one, so the round trip also covers
    // negative coordinates.
    M.Monitors = {QRect(0, 0, 1920, 1080), QRect(-1280, -24, 1280, 1024)};
    M.Current = 1;
    TQuarnMonitors Back;
    ASSERT_TRUE(DecodeMonitors(EncodeMonitors(M), Back));
    EXPECT_EQ(Back.Monitors, M.Monitors);
    EXPECT_EQ(Back.Current, 1);

    // 33 monitors, or fewer bytes than the count says: ignored, the list unchanged.
    QByteArray Many(8 + 33 * 16, '\0');
    // The payload is 8 bytes of head, beginning with the count, then 16 bytes for each monitor.
    // All 33 are really there, so only the limit can refuse them.
    qToBigEndian(quint32(33), Many.data());
    EXPECT_FALSE(DecodeMonitors(Many, Back));
    EXPECT_FALSE(DecodeMonitors(EncodeMonitors(M).chopped(1), Back));
    EXPECT_EQ(Back.Monitors.size(), 2);
    // Edges at the ends of the 32-bit range are kept where a rectangle's arithmetic holds.
    QByteArray Far(8 + 16, '\0');
    qToBigEndian(quint32(1), Far.data());
    // The four values are left, top, right and bottom, the last two just past the rectangle: 7 at
    // offset 20 comes back as a QRect bottom of 6. The extreme left and right are pulled in to
    // -2^24 and 2^24, the latter read as 2^24 - 1.
    for (const auto &[At, Value] : {std::pair{8, INT_MIN}, std::pair{12, 3}, std::pair{16, INT_MAX}, std::pair{20, 7}})
        qToBigEndian(quint32(Value), Far.data() + At);
    ASSERT_TRUE(DecodeMonitors(Far, Back));
    EXPECT_EQ(Back.Monitors, QList<QRect>{QRect(QPoint(-(1 << 24), 3), QPoint((1 << 24) - 1, 6))});

    TQuarnState S;
    EXPECT_FALSE(DecodeState(QByteArray(2, '\1'), S));

    TQuarnVideo V{1920, 1080, true, QByteArray::fromHex("0000000167")};
    TQuarnVideo VB;
    ASSERT_TRUE(DecodeVideo(EncodeVideo(V), VB));
    EXPECT_EQ(VB.Width, 1920u);
    EXPECT_TRUE(VB.KeyFrame);
    EXPECT_EQ(VB.AccessUnit, V.AccessUnit);
    EXPECT_FALSE(DecodeVideo(QByteArray(8, '\0'), VB));

    QList<QByteArray> Records{QByteArray(20, '\1'), QByteArray(20, '\2')}, RB;
    ASSERT_TRUE(DecodeInputRecords(EncodeInputRecords(Records), RB));
    EXPECT_EQ(RB, Records);
    QByteArray TooMany(4, '\0');
    qToBigEndian(quint32(QuarnMaxInputs + 1), TooMany.data());
    // Every record the count promises is supplied, at 20 bytes each, so the refusal comes from the
    // limit and not from missing bytes.
    TooMany.append(QByteArray((QuarnMaxInputs + 1) * 20, '\0'));
    EXPECT_FALSE(DecodeInputRecords(TooMany, RB));
    EXPECT_FALSE(DecodeInputRecords(EncodeInputRecords(Records).chopped(1), RB));

    int Index = 0;
    EXPECT_FALSE(DecodeMonitorIndex("abc", Index));
    EXPECT_TRUE(DecodeMonitorIndex(EncodeMonitorIndex(3), Index));
    EXPECT_EQ(Index, 3);
    // An empty payload reads as false; a flag has no separate result for a bad message.
    EXPECT_FALSE(DecodeFlag({}));
    EXPECT_TRUE(DecodeFlag(EncodeFlag(true)));

    QString Text;
    // The limit itself is accepted and one character more is refused. Plain ASCII keeps bytes and
    // characters equal here.
    EXPECT_TRUE(DecodeClipboard(QByteArray(QuarnClipboardMaxChars, 'a'), Text));
    EXPECT_FALSE(DecodeClipboard(QByteArray(QuarnClipboardMaxChars + 1, 'a'), Text));
}

TEST(QuarnStreamTest, TheViewerTakesTheKeyOnlyFromASignedAnswer)
{
    const QString Watched = "{BBBBBBBB-0000-0000-0000-000000000002}";
    QString SeenAuth, SeenHeader, SeenFrom;
    bool SignatureGood = true;
    // Stands in for the signature check: it records what it was asked to verify and answers with
    // SignatureGood, captured by reference so that the cases below can switch it.
    auto Check = [&](const QString &AAuth, const QString &AHeader, const QString &AFrom, QString &) {
        SeenAuth = AAuth;
        SeenHeader = AHeader;
        SeenFrom = AFrom;
        return SignatureGood;
    };
    // An empty result is how opening the wrapped key reports failure.
    auto Open = [](const QByteArray &AWrapped) {
        return AWrapped.startsWith("wrapped:") ? AWrapped.mid(8) : QByteArray();
    };
    const QByteArray Key(32, 'k');
    const QString Ok = QuarnOkLine("{VIEWER}", "wrapped:" + Key, [](const QString &ATo, const QString &AHeader) {
        return "AUTH\tstamp " + ATo + "\tsig " + QString::number(qHash(AHeader));
    });
    const QString B64 = QString::fromLatin1(("wrapped:" + Key).toBase64());
    // Computed rather than written out, as qHash promises no fixed values across Qt versions. It
    // covers the word and the wrapped key, so a change to either would alter the signature.
    const QString Sig = "sig " + QString::number(qHash("RCOK\t" + B64));
    EXPECT_EQ(Ok, "RCOK\t" + B64 + "\tstamp {VIEWER}\t" + Sig);

    TQuarnAnswerResult R = CheckQuarnAnswer(Ok, Watched, "Bob", Check, Open);
    EXPECT_TRUE(R.Ok);
    EXPECT_EQ(R.Key, Key);
    // The line carries the stamp and signature without the word AUTH; the check gets it put back
    // in front.
    EXPECT_EQ(SeenAuth, "AUTH\tstamp {VIEWER}\t" + Sig);
    EXPECT_EQ(SeenHeader, "RCOK\t" + B64);
    // The sender verified is the station's identifier; the name "Bob" serves the status texts.
    EXPECT_EQ(SeenFrom, Watched);

    const QString Unverified = "The answer of Bob could not be verified - the session was not started.";
    struct TCase
    {
        const char *Name;
        QString Line;
        bool Signed;
        QString Status;
    };
    // The second case is the very line accepted above, refused now by the signature alone. In the
    // last one the signature passes and the key then fails to open, which has its own status.
    const TCase Cases[] = {
        {"unsigned, as older stations answer", "RCOK\t" + B64, true, Unverified},
        {"signature refused (altered or replayed)", Ok, false, Unverified},
        {"a refusal", "RCNO\tthe person at that screen did not allow it", true,
         "Not possible: the person at that screen did not allow it."},
        {"a refusal whose reason carries control characters: one plain line", "RCNO\tthe station\x1b[2J there\ris locked\x7f ",
         true, "Not possible: the station [2J there is locked."},
        {"no answer", "", true, "Bob did not answer (older Kelvor, or no answer in time)."},
        {"another word", "HELLO\tx", true, "Bob did not answer (older Kelvor, or no answer in time)."},
        {"a key that does not open", "RCOK\t!!notbase64\ts\tt", true, "The session key could not be opened."},
    };
    for (const TCase &C : Cases) {
        SignatureGood = C.Signed;
        R = CheckQuarnAnswer(C.Line, Watched, "Bob", Check, Open);
        EXPECT_FALSE(R.Ok) << C.Name;
        // R held a good key before the loop, so this also shows that a failed answer hands out
        // none.
        EXPECT_TRUE(R.Key.isEmpty()) << C.Name;
        EXPECT_EQ(R.Status, C.Status) << C.Name;
    }
}

}  // namespace
