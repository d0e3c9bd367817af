// kelvor-h264: remote assistance's H.264 encoder and decoder as a program, for the tests and the
// benchmark.
//
//   kelvor-h264 encode --width W --height H --fps F --kbps K --frames N [--key-at A,B]
//               [--software] --source SRC.bgra --out OUT.h264
//     encodes a moving test pattern (gradients, moving bars, sharp edges), writes the source
//     pictures as raw BGRA and the access units as one Annex-B file, and prints one JSON line
//     {"encoder":NAME,"frames":N,"bytes":B,"keyFrames":K};
//   kelvor-h264 decode IN.h264 --width W --height H --out OUT.bgra
//     decodes with TH264Decoder and writes each picture it gives as raw BGRA; prints
//     {"frames":N}.
// Exit 2 on bad arguments, 3 when the codec raises (the text on stderr).

#include "media/QuarnMF.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstdio>

namespace {

// Picture N of the moving test pattern.
void Pattern(int AN, int AW, int AH, QByteArray &ABuf)
{
    ABuf.resize(qsizetype(AW) * AH * 4);
    auto *P = reinterpret_cast<uint8_t *>(ABuf.data());
    const int BarX = (AN * 7) % AW, BarW = std::max(4, AW / 12);
    const int BoxY = (AN * 3) % AH;
    for (int Y = 0; Y < AH; ++Y) {
        for (int X = 0; X < AW; ++X) {
            uint8_t *Px = P + (size_t(Y) * AW + X) * 4;
            int B = X * 255 / std::max(1, AW - 1);
            int G = Y * 255 / std::max(1, AH - 1);
            int R = ((X + Y) / 2 + AN * 2) & 255;
            if (X >= BarX && X < BarX + BarW)  // a moving bar
                B = G = R = 235;
            if (X < AW / 4 && Y >= BoxY && Y < BoxY + AH / 5)  // a moving checkerboard
                B = G = R = (((X / 8) + (Y / 8)) & 1) ? 255 : 0;
            if (Y % 64 == 0 && X > AW / 2)  // thin sharp lines
                B = G = R = 0;
            Px[0] = uint8_t(B);
            Px[1] = uint8_t(G);
            Px[2] = uint8_t(R);
            Px[3] = 255;
        }
    }
}

// Cuts an Annex-B stream into access units: a unit ends before a delimiter, SEI or parameter
// set that follows a slice, and before the first slice of the next picture.
QList<QByteArray> AccessUnits(const QByteArray &AStream)
{
    QList<QByteArray> Units;
    int UnitStart = 0;
    bool HaveSlice = false;
    int Pos, Len;
    FindStartCode(AStream, 0, Pos, Len);
    while (Pos >= 0) {
        const int Body = Pos + Len;
        int Next, NextLen;
        FindStartCode(AStream, Body, Next, NextLen);
        if (Body < AStream.size()) {
            const int Kind = uint8_t(AStream[Body]) & 0x1F;
            const bool Slice = Kind >= 1 && Kind <= 5;
            const bool FirstSlice = Slice && Body + 1 < AStream.size() && (uint8_t(AStream[Body + 1]) & 0x80);
            if (HaveSlice && (FirstSlice || Kind == 6 || Kind == 7 || Kind == 8 || Kind == 9)) {
                Units.append(AStream.mid(UnitStart, Pos - UnitStart));
                UnitStart = Pos;
                HaveSlice = false;
            }
            HaveSlice |= Slice;
        }
        Pos = Next;
        Len = NextLen;
    }
    if (UnitStart < AStream.size())
        Units.append(AStream.mid(UnitStart));
    return Units;
}

int Usage()
{
    std::fprintf(stderr, "usage: kelvor-h264 encode --width W --height H --fps F --kbps K --frames N "
                         "[--key-at A,B] [--software] --source SRC.bgra --out OUT.h264\n"
                         "       kelvor-h264 decode IN.h264 --width W --height H --out OUT.bgra\n");
    return 2;
}

void PrintJson(const QJsonObject &AObj)
{
    std::printf("%s\n", QJsonDocument(AObj).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QStringList Args = App.arguments().mid(1);
    if (Args.isEmpty())
        return Usage();
    const QString Cmd = Args.takeFirst();
    QString Input;
    int W = 0, H = 0, Fps = 30, Kbps = 2000, Frames = 0;
    bool Software = false;
    QSet<int> KeyAt;
    QString Source, Out;
    for (int I = 0; I < Args.size(); ++I) {
        const QString A = Args[I];
        auto Value = [&]() -> QString { return I + 1 < Args.size() ? Args[++I] : QString(); };
        if (A == "--width")
            W = Value().toInt();
        else if (A == "--height")
            H = Value().toInt();
        else if (A == "--fps")
            Fps = Value().toInt();
        else if (A == "--kbps")
            Kbps = Value().toInt();
        else if (A == "--frames")
            Frames = Value().toInt();
        else if (A == "--key-at") {
            for (const QString &K : Value().split(',', Qt::SkipEmptyParts))
                KeyAt.insert(K.toInt());
        } else if (A == "--software")
            Software = true;
        else if (A == "--source")
            Source = Value();
        else if (A == "--out")
            Out = Value();
        else if (!A.startsWith("--") && Input.isEmpty())
            Input = A;
        else
            return Usage();
    }
    try {
        if (Cmd == "encode") {
            if (W < 1 || H < 1 || Frames < 1 || Source.isEmpty() || Out.isEmpty())
                return Usage();
            QFile Src(Source), Dst(Out);
            if (!Src.open(QIODevice::WriteOnly) || !Dst.open(QIODevice::WriteOnly))
                return Usage();
            TH264Encoder Enc(W, H, Fps, Kbps, {}, Software);
            QByteArray Pic;
            qint64 Bytes = 0;
            int Keys = 0;
            for (int N = 0; N < Frames; ++N) {
                Pattern(N, W, H, Pic);
                Src.write(Pic);
                const QByteArray Unit = Enc.Encode(reinterpret_cast<const uint8_t *>(Pic.constData()),
                                                   W * 4, KeyAt.contains(N));
                for (const TNal &Nal : SplitNals(Unit))
                    if (Nal.Kind == 5) {
                        ++Keys;
                        break;
                    }
                Dst.write(Unit);
                Bytes += Unit.size();
            }
            PrintJson({{"encoder", Enc.EncoderName()}, {"frames", Frames}, {"bytes", Bytes},
                       {"keyFrames", Keys}});
            return 0;
        }
        if (Cmd == "decode") {
            if (W < 1 || H < 1 || Input.isEmpty() || Out.isEmpty())
                return Usage();
            QFile In(Input), Dst(Out);
            if (!In.open(QIODevice::ReadOnly) || !Dst.open(QIODevice::WriteOnly))
                return Usage();
            TH264Decoder Dec(W, H);
            QByteArray Pic(qsizetype(W) * H * 4, '\0');
            int Count = 0;
            for (const QByteArray &Unit : AccessUnits(In.readAll())) {
                if (Dec.Decode(Unit, reinterpret_cast<uint8_t *>(Pic.data()), W * 4)) {
                    Dst.write(Pic);
                    ++Count;
                }
            }
            PrintJson({{"frames", Count}});
            return 0;
        }
    } catch (const EQuarnMF &E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 3;
    }
    return Usage();
}
