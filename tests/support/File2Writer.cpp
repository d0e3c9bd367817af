/*
 * Produces seeded test file bytes and writes them to a station as a chunked FILE2 transfer or a
 * single sealed FILE. ParseFileOptions turns option words into a TFileSend, whose fault fields
 * bend the header or the data when it is sent. Both senders make and checksum the bytes first,
 * because the header carries the result, then connect and write the AUTH line, the header and the
 * data in that order. SendFile2 generates the file twice, once to hash and once to send, so both
 * passes must use the same seed, size and data kind.
 */
#include "tests/support/File2Writer.h"

#include "net/UChatCore.h"
#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "net/UIdentity.h"
#include "net/UPeerConnection.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// The unit in which file bytes are generated. It must stay a multiple of 8, since the random fill
// writes 8 bytes at a time up to the end of the block.
constexpr qint64 BlockBytes = 65536;
constexpr int ConnectTimeoutMs = 4000;

// splitmix64: a well-mixed 64-bit value of any input, for block seeds and the random bytes.
quint64 Mix(quint64 AValue)
{
    AValue += 0x9E3779B97F4A7C15ull;
    AValue = (AValue ^ (AValue >> 30)) * 0xBF58476D1CE4E5B9ull;
    AValue = (AValue ^ (AValue >> 27)) * 0x94D049BB133111EBull;
    return AValue ^ (AValue >> 31);
}

// A connection to the station through the engine (data port or backup entrance); null with the
// reason in AResult.
std::unique_ptr<TPeerConnection> ConnectTo(TChatEngine &AEngine, const QString &AGuid, TFileSendResult &AResult)
{
    TPeerInfo Peer;
    if (!AEngine.TryGetPeer(AGuid, Peer)) {
        AResult.Why = QStringLiteral("the station is not in the peer table");
        return nullptr;
    }
    return AEngine.ConnectToPeer(Peer, ConnectTimeoutMs, AResult.Why);
}

// Text that is no number, an empty one included, gives false and leaves 0 in AValue; negative
// numbers are accepted.
bool ToNumber(const QString &AText, qint64 &AValue)
{
    bool Ok = false;
    AValue = AText.toLongLong(&Ok);
    return Ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File bytes

TFileGenerator::TFileGenerator(quint64 ASeed, qint64 ASize, TFileData AData)
    : FSeed(ASeed), FSize(std::max<qint64>(ASize, 0)), FData(AData)
{
}

void TFileGenerator::MakeBlock(qint64 AIndex)
{
    // The state starts from seed and block index alone, so a block comes out the same whichever
    // blocks were made before it.
    quint64 State = Mix(FSeed ^ Mix(quint64(AIndex)));
    const bool Random = FData == fdRandom || (FData == fdMixed && (State & 1));
    FBlock.resize(BlockBytes);
    char *Out = FBlock.data();
    if (Random) {
        for (qint64 I = 0; I < BlockBytes; I += 8) {
            State = Mix(State);
            std::memcpy(Out + I, &State, 8);
        }
    } else {
        // Report lines whose digits change: zlib shrinks them several times, not to nothing.
        static const char Line[] = "Report 00000: convoy at grid 31U FT 0000 0000, heading 000, 00 km/h.\n";
        constexpr qint64 LineBytes = sizeof(Line) - 1;
        for (qint64 At = 0; At < BlockBytes; At += LineBytes) {
            // The last line is cut at the block's end: 949 lines of 69 bytes fill 65481 bytes,
            // leaving 55 for the last.
            const qint64 N = std::min(LineBytes, BlockBytes - At);
            std::memcpy(Out + At, Line, size_t(N));
            for (qint64 I = 0; I < N; ++I) {
                // Only the template's zeros become digits; the 31 of the grid stays in every line.
                if (Out[At + I] != '0')
                    continue;
                // The digit comes from the top four bits, as the low bits of such a generator
                // repeat quickly. Values 10 to 15 fold onto 0 to 5, so those digits are twice as
                // frequent.
                State = State * 6364136223846793005ull + 1442695040888963407ull;
                Out[At + I] = char('0' + (State >> 60) % 10);
            }
        }
    }
    FBlockIndex = AIndex;
}

QByteArray TFileGenerator::Next(qint64 AMax)
{
    const qint64 Count = std::min(std::max<qint64>(AMax, 0), Left());
    QByteArray Out(Count, Qt::Uninitialized);
    for (qint64 Done = 0; Done < Count;) {
        const qint64 Index = FOffset / BlockBytes;
        // Reads within one block reuse it. FBlockIndex starts at -1, so the first read makes block
        // 0.
        if (Index != FBlockIndex)
            MakeBlock(Index);
        const qint64 Within = FOffset % BlockBytes;
        // A read may cross blocks: 1000 bytes from offset 65000 take 536 from block 0 and 464 from
        // block 1.
        const qint64 N = std::min(Count - Done, BlockBytes - Within);
        std::memcpy(Out.data() + Done, FBlock.constData() + Within, size_t(N));
        Done += N;
        FOffset += N;
    }
    return Out;
}

// ---------------------------------------------------------------------------------------------
// Options

bool ParseFileOptions(const QStringList &AOptions, TFileSend &ASend, QString &AWhy)
{
    // Parsing stops at the first bad option; values set before it, and possibly its own, remain in
    // ASend.
    for (const QString &Option : AOptions) {
        // Split at the first equals sign only, so a value may contain more of them.
        const qsizetype Eq = Option.indexOf(QLatin1Char('='));
        const QString Key = Eq < 0 ? Option : Option.left(Eq);
        const QString Value = Eq < 0 ? QString() : Option.mid(Eq + 1);
        qint64 N = 0;
        bool Ok = true;
        if (Key == QLatin1String("name")) {
            ASend.FileName = Value;
        } else if (Key == QLatin1String("chunk")) {
            Ok = ToNumber(Value, N) && N >= 1 && N <= 64 * 1024 * 1024;
            ASend.ChunkSize = int(N);
        } else if (Key == QLatin1String("data")) {
            const QStringList Kinds{QStringLiteral("mixed"), QStringLiteral("random"), QStringLiteral("text")};
            Ok = Kinds.contains(Value);
            // The index in Kinds is cast straight to TFileData, so the list must keep the order of
            // that enum.
            ASend.Data = TFileData(Kinds.indexOf(Value));
        } else if (Key == QLatin1String("forge-sig")) {
            ASend.Faults.ForgeSignature = true;
        } else if (Key == QLatin1String("stamp-to")) {
            ASend.Faults.StampTo = Value;
        } else if (Key == QLatin1String("bad-len")) {
            // "100@3" makes the length field of the chunk with index 3, the fourth one, say 100.
            const QStringList Parts = Value.split(QLatin1Char('@'));
            qint64 At = 0;
            Ok = Parts.size() == 2 && ToNumber(Parts.at(0), ASend.Faults.BadLength) && ToNumber(Parts.at(1), At);
            ASend.Faults.BadAt = int(At);
        } else if (Key == QLatin1String("cut-after")) {
            Ok = ToNumber(Value, ASend.Faults.CutAfter);
        } else if (Key == QLatin1String("announce")) {
            Ok = ToNumber(Value, ASend.Faults.Announce);
        } else {
            Ok = false;
        }
        if (!Ok) {
            AWhy = QStringLiteral("bad option: ") + Option;
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// FILE2

QString File2Header(const TChatEngine &ASender, const QString &AToGuid, const TFile2Description &AFile,
                    const QByteArray &AWrappedKey, const TFileFaults &AFaults)
{
    TFile2Header Header;
    Header.SenderGuid = ASender.MyGuid();
    Header.GroupName = AFile.Group;
    Header.MsgId = AFile.MsgId;
    Header.FileName = AFile.FileName;
    Header.Chunks = AFile.Chunks;
    Header.Size = AFile.Size;
    Header.WrappedKey = EncodeBase64Bytes(AWrappedKey);
    Header.Sha = AFile.Sha;
    SignFile2Header(Header, AFaults.StampTo.isEmpty() ? AToGuid : AFaults.StampTo);
    // Replaces the signature just made with one over Size + 1, while the header still shows the
    // real size. It reads Header.Stamp, so it has to follow SignFile2Header.
    if (AFaults.ForgeSignature)
        Header.Signature =
            SignData(File2SignedBytes(Header.Stamp, Header.MsgId, Header.Size + 1, Header.Sha, Header.WrappedKey));
    return File2HeaderLine(Header, ASender.HeaderTail(false, QString(), QString(), AFile.Crc));
}

TFileSendResult SendFile2(TChatEngine &AEngine, const TFileSend &ASend)
{
    TFileSendResult Result;
    try {
        QElapsedTimer Clock;
        Clock.start();
        const qint64 Chunk = std::max(ASend.ChunkSize, 1);
        // The chunk count rounds up: 2500000 bytes in chunks of 1048576 give 3. An empty file
        // gives 0 and sends no frames.
        TFile2Description File{ASend.Group, ASend.MsgId, ASend.FileName, (ASend.Size + Chunk - 1) / Chunk,
                               ASend.Size, QString(), QString()};
        {
            TFileDigest Digest;
            TFileGenerator Hashed(ASend.Seed, ASend.Size, ASend.Data);
            for (QByteArray Piece = Hashed.Next(Chunk); !Piece.isEmpty(); Piece = Hashed.Next(Chunk))
                Digest.Add(Piece.constData(), Piece.size());
            File.Crc = Digest.CrcHex();
            File.Sha = Digest.ShaHex();
        }
        Result.Crc = File.Crc;
        Result.Sha = File.Sha;
        Result.Chunks = File.Chunks;
        // restart() also zeroes the clock, so SendMs includes the key setup and signing below as
        // well as the connection.
        Result.HashMs = Clock.restart();

        QByteArray Key, Wrapped;
        // Key seals the frames, while Wrapped travels in the header.
        if (!AEngine.BeginPeerSession(ASend.ToGuid, Key, Wrapped)) {
            Result.Why = QStringLiteral("no identity key known for that station yet");
            return Result;
        }
        const QString Header = File2Header(AEngine, ASend.ToGuid, File, Wrapped, ASend.Faults);
        std::unique_ptr<TPeerConnection> Connection = ConnectTo(AEngine, ASend.ToGuid, Result);
        if (!Connection)
            return Result;
        Connection->WriteLine(AEngine.AuthLine(ASend.ToGuid, Header));
        Connection->WriteLine(Header);
        // Decided by the file name, not by the kind of bytes generated.
        const bool Compress = !IsAlreadyCompressed(ASend.FileName);
        TFileGenerator Sent(ASend.Seed, ASend.Size, ASend.Data);
        for (qint64 I = 0; I < File.Chunks; ++I) {
            // Stopping early still ends with Ok set, and Result.Chunks keeps the announced count;
            // 0 sends the header alone.
            if (ASend.Faults.CutAfter >= 0 && I >= ASend.Faults.CutAfter)
                break;
            QByteArray Frame = File2Frame(Sent.Next(Chunk), Key, Compress);
            // Overwrites the length field after sealing, so the frame keeps its real size on the
            // wire. The cast wraps, so -1 is written as 4294967295.
            if (I == ASend.Faults.BadAt)
                PutUInt32BE(Frame, 0, quint32(ASend.Faults.BadLength));
            Connection->Write(Frame);
            Result.WireBytes += Frame.size();
        }
        Result.SendMs = Clock.elapsed();
        Result.Ok = true;
    } catch (...) {
        // Ok stays false, while WireBytes keeps the frames written before the failure.
        Result.Why = ExceptionText(std::current_exception());
    }
    return Result;
}

// ---------------------------------------------------------------------------------------------
// FILE

TFileSendResult SendFile1(TChatEngine &AEngine, const TFileSend &ASend)
{
    TFileSendResult Result;
    try {
        QElapsedTimer Clock;
        Clock.start();
        // Unlike FILE2, the whole file is held in memory, since it is compressed and sealed in one
        // piece.
        const QByteArray Bytes = TFileGenerator(ASend.Seed, ASend.Size, ASend.Data).Next(ASend.Size);
        bool Compressed = false;
        const QByteArray Payload = IsAlreadyCompressed(ASend.FileName) ? Bytes : CompressIfSmaller(Bytes, Compressed);
        // Taken over the plain bytes, before compression and sealing.
        Result.Crc = Crc32Hex(Bytes);
        const QByteArray Sealed = AEngine.SealForPeer(ASend.ToGuid, Payload);
        if (Sealed.isEmpty()) {
            Result.Why = QStringLiteral("no identity key known for that station yet");
            return Result;
        }
        Result.HashMs = Clock.restart();
        // An announced length of 0 is a valid fault; only a negative value means the real sealed
        // length.
        const qint64 Announced = ASend.Faults.Announce >= 0 ? ASend.Faults.Announce : Sealed.size();
        const QString Header = FileHeaderLine(AEngine.MyGuid(), ASend.Group, ASend.MsgId, ASend.FileName, Compressed,
                                              Announced, AEngine.HeaderTail(false, QString(), QString(), Result.Crc));
        std::unique_ptr<TPeerConnection> Connection = ConnectTo(AEngine, ASend.ToGuid, Result);
        if (!Connection)
            return Result;
        Connection->WriteLine(AEngine.AuthLine(ASend.ToGuid, Header));
        Connection->WriteLine(Header);
        // The header above still announces the uncut length. A cut beyond the end sends
        // everything.
        const QByteArray Data = ASend.Faults.CutAfter >= 0 ? Sealed.left(ASend.Faults.CutAfter) : Sealed;
        Connection->Write(Data);
        Result.WireBytes = Data.size();
        Result.SendMs = Clock.elapsed();
        Result.Ok = true;
    } catch (...) {
        Result.Why = ExceptionText(std::current_exception());
    }
    return Result;
}
