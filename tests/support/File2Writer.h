#pragma once
// A test station's chat-file writers beside the engine's own SendFile: a FILE2 stream laid out
// as the chat-file sender writes it (AUTH line, signed header, sealed chunk frames) and a
// single-shot FILE, both of file bytes made on the fly from a seed, so a stream of any size is
// never held whole; faults on request. Used by kelvor-station's file1 and file2 commands and
// by the FILE2 fuzz target.

#include <QByteArray>
#include <QString>
#include <QStringList>

class TChatEngine;

// What the bytes of a test file look like: random, text that zlib shrinks several times, or
// 64 KiB blocks of either, chosen by the seed.
enum TFileData : int { fdMixed, fdRandom, fdText };

// The bytes of a test file as a function of seed and offset: the same however they are read,
// so they can be made once for hashing and again for sending.
class TFileGenerator
{
public:
    TFileGenerator(quint64 ASeed, qint64 ASize, TFileData AData);
    QByteArray Next(qint64 AMax);  // the next bytes, at most AMax; empty at the end
    qint64 Left() const { return FSize - FOffset; }

private:
    void MakeBlock(qint64 AIndex);
    quint64 FSeed;
    qint64 FSize;
    TFileData FData;
    qint64 FOffset = 0;
    qint64 FBlockIndex = -1;
    QByteArray FBlock;
};

// Faults a writer builds in on request.
struct TFileFaults
{
    bool ForgeSignature = false;  // FILE2: the signature covers another size than the header's
    QString StampTo;              // FILE2: the signing stamp names this recipient instead
    int BadAt = -1;               // FILE2: this chunk's length field says BadLength
    qint64 BadLength = 0;
    qint64 CutAfter = -1;         // chunks (FILE2) or sealed bytes (FILE) written before stopping
    qint64 Announce = -1;         // FILE: the length field when not the sealed length
};

// One file to send to one station.
struct TFileSend
{
    QString ToGuid;
    QString Group;
    QString MsgId;
    QString FileName;             // the name in the header, exactly as given
    qint64 Size = 0;
    quint64 Seed = 0;
    TFileData Data = fdMixed;
    int ChunkSize = 1048576;      // FILE2
    TFileFaults Faults;
};

struct TFileSendResult
{
    bool Ok = false;
    QString Why;
    QString Crc;                  // of the plain file, as in the header
    QString Sha;                  // FILE2
    qint64 Chunks = 0;            // FILE2: frames announced
    qint64 WireBytes = 0;         // written after the header line
    qint64 HashMs = 0;            // making and hashing the file before the header
    qint64 SendMs = 0;            // from the connection to the last byte written
};

// Reads "name=TEXT", "chunk=BYTES", "data=mixed|random|text", "forge-sig", "stamp-to=GUID",
// "bad-len=L@K", "cut-after=N" and "announce=N" into ASend; false with the reason.
bool ParseFileOptions(const QStringList &AOptions, TFileSend &ASend, QString &AWhy);

// The description of a FILE2 transfer, as its header carries it.
struct TFile2Description
{
    QString Group;
    QString MsgId;
    QString FileName;
    qint64 Chunks = 0;
    qint64 Size = 0;
    QString Crc;
    QString Sha;
};

// The header line ASender writes to AToGuid for a transfer key wrapped as AWrappedKey, its
// description signed with this process's identity key (the AUTH line goes in front of it),
// bent by AFaults. The line and the chunk frames (File2Frame) are the engine's own formats.
QString File2Header(const TChatEngine &ASender, const QString &AToGuid, const TFile2Description &AFile,
                    const QByteArray &AWrappedKey, const TFileFaults &AFaults);

// Connect to the station through AEngine.ConnectToPeer and write the whole transfer through
// the send-rate cap; they block until the last byte is written or a write fails.
TFileSendResult SendFile2(TChatEngine &AEngine, const TFileSend &ASend);
TFileSendResult SendFile1(TChatEngine &AEngine, const TFileSend &ASend);
