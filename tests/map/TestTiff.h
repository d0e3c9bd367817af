#pragma once
// Helpers of the map tests: TIFF files written byte by byte, and the GIS tools run as the
// reference (GDAL, libtiff, PROJ).

#include "map/UGeoTiff.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cstring>
#include <vector>

// One tag of a written IFD: integer values of a SHORT/LONG/LONG8 type, or raw bytes.
struct TTag {
    int Tag;
    int Type;
    std::vector<uint64_t> Ints;
    QByteArray Raw = QByteArray();
    uint64_t Count = 0;  // 0: from the values
};

using TIfd = std::vector<TTag>;

class TTiffWriter {
public:
    TTiffWriter(bool ALittleEndian, bool ABigTiff) : FLE(ALittleEndian), FBig(ABigTiff) {}

    QByteArray Int(uint64_t AValue, int ABytes) const
    {
        QByteArray B(ABytes, '\0');
        for (int I = 0; I < ABytes; ++I)
            B[FLE ? I : ABytes - 1 - I] = char((AValue >> (8 * I)) & 0xFF);
        return B;
    }
    QByteArray Doubles(const std::vector<double> &AValues) const
    {
        QByteArray B;
        for (double D : AValues) {
            uint64_t Bits;
            std::memcpy(&Bits, &D, 8);
            B += Int(Bits, 8);
        }
        return B;
    }

    // Header (16 bytes), the payload at offset 16, then the IFDs, each followed by its
    // out-of-line data. ALoopTo makes the last IFD point back to that IFD.
    QByteArray Build(const QByteArray &APayload, const std::vector<TIfd> &AIfds, int ALoopTo = -1) const
    {
        QByteArray F = FLE ? "II" : "MM";
        F += Int(FBig ? 43 : 42, 2);
        if (FBig)
            F += Int(8, 2) + Int(0, 2) + Int(0, 8);
        else
            F += Int(0, 4) + QByteArray(8, '\0');
        F += APayload;
        const int CountSize = FBig ? 8 : 2, EntrySize = FBig ? 20 : 12, ValueSize = FBig ? 8 : 4;
        std::vector<int64_t> IfdAt;
        int64_t PrevNextField = FBig ? 8 : 4;
        for (const TIfd &Ifd : AIfds) {
            if (F.size() % 2)
                F += '\0';
            const int64_t At = F.size();
            IfdAt.push_back(At);
            F.replace(PrevNextField, ValueSize, Int(At, ValueSize));
            int64_t DataAt = At + CountSize + int64_t(Ifd.size()) * EntrySize + ValueSize;
            QByteArray Entries, Data;
            for (const TTag &T : Ifd) {
                const int Size = TGeoTiffMap::TypeSize(T.Type);
                QByteArray Bytes = T.Raw;
                for (uint64_t V : T.Ints)
                    Bytes += Int(V, Size);
                const uint64_t Count = T.Count ? T.Count : uint64_t(Bytes.size() / Size);
                Entries += Int(T.Tag, 2) + Int(T.Type, 2) + Int(Count, FBig ? 8 : 4);
                if (Bytes.size() <= ValueSize)
                    Entries += Bytes + QByteArray(ValueSize - Bytes.size(), '\0');
                else {
                    Entries += Int(DataAt + Data.size(), ValueSize);
                    Data += Bytes;
                    if (Data.size() % 2)
                        Data += '\0';
                }
            }
            F += Int(Ifd.size(), CountSize) + Entries;
            PrevNextField = F.size();
            F += Int(0, ValueSize) + Data;
        }
        if (ALoopTo >= 0)
            F.replace(PrevNextField, ValueSize, Int(IfdAt[ALoopTo], ValueSize));
        return F;
    }

    bool FLE, FBig;
};

// Tags of a georeferenced tiled 8-bit RGB level with its blocks in the payload.
inline TIfd TiledLevel(const TTiffWriter &AW, int AWidth, int AHeight, int ATile, uint64_t ASubfile, bool AGeo,
                int AEpsg = 32631)
{
    const int Blocks = ((AWidth + ATile - 1) / ATile) * ((AHeight + ATile - 1) / ATile);
    std::vector<uint64_t> Offsets(Blocks, 16), Counts(Blocks, 3);
    TIfd Ifd = {{254, 4, {ASubfile}},
                {256, 4, {uint64_t(AWidth)}},
                {257, 4, {uint64_t(AHeight)}},
                {258, 3, {8, 8, 8}},
                {259, 3, {5}},
                {262, 3, {2}},
                {277, 3, {3}},
                {322, 3, {uint64_t(ATile)}},
                {323, 3, {uint64_t(ATile)}},
                {324, AW.FBig ? 16 : 4, Offsets},
                {325, AW.FBig ? 16 : 4, Counts}};
    if (AGeo) {
        Ifd.push_back({33550, 12, {}, AW.Doubles({10, 10, 0})});
        Ifd.push_back({33922, 12, {}, AW.Doubles({0, 0, 0, 600000, 5800000, 0})});
        Ifd.push_back({34735, 3, {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, uint64_t(AEpsg)}});
    }
    return Ifd;
}


// Runs a program to its end; its standard output, or a failure with its error output.
inline bool RunTool(const QString &AProgram, const QStringList &AArgs, QByteArray &AOut, QString &AWhy)
{
    const QString Exe = QStandardPaths::findExecutable(AProgram);
    if (Exe.isEmpty()) {
        AWhy = AProgram + " is not installed (Debian packages gdal-bin, python3-gdal)";
        return false;
    }
    QProcess P;
    P.start(Exe, AArgs);
    if (!P.waitForFinished(60000) || P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) {
        AWhy = AProgram + " failed: " + QString::fromUtf8(P.readAllStandardError());
        return false;
    }
    AOut = P.readAllStandardOutput();
    return true;
}


// A gradient map written by GDAL's Python bindings: red rises to the east, green to the south,
// blue along the diagonal. Kinds: rgb, rotated (rgb with rotation terms), rgba (alpha 0 in
// the north-west eighth), grey, palette, nodata (RGB 0 in the north-west eighth, no-data 0).
inline const char *const GradientScript = R"(
import sys
import numpy as np
from osgeo import gdal, osr
path, kind, w, h, epsg, ulx, uly, rx, ry = sys.argv[1:10]
w, h, epsg = int(w), int(h), int(epsg)
ulx, uly, rx, ry = float(ulx), float(uly), float(rx), float(ry)
opts = sys.argv[10:]
y, x = np.mgrid[0:h, 0:w]
r = np.rint(x * 255.0 / max(w - 1, 1)).astype(np.uint8)
g = np.rint(y * 255.0 / max(h - 1, 1)).astype(np.uint8)
b = np.rint((x + y) * 255.0 / max(w + h - 2, 1)).astype(np.uint8)
corner = (x < w // 8) & (y < h // 8)
rotated = kind == 'rotated'
if rotated:
    kind = 'rgb'
bands = {'rgb': [r, g, b], 'rgba': [r, g, b, np.where(corner, 0, 255).astype(np.uint8)],
         'grey': [r], 'palette': [r], 'nodata': [np.where(corner, 0, c).astype(np.uint8) for c in (r, g, b)]}[kind]
ds = gdal.GetDriverByName('GTiff').Create(path, w, h, len(bands), gdal.GDT_Byte, opts)
rot = 0.1 * rx if rotated else 0
ds.SetGeoTransform([ulx, rx, rot, uly, rot, -ry])
if epsg:
    s = osr.SpatialReference()
    s.ImportFromEPSG(epsg)
    ds.SetProjection(s.ExportToWkt())
for i, a in enumerate(bands):
    ds.GetRasterBand(i + 1).WriteArray(a)
if kind == 'palette':
    ct = gdal.ColorTable()
    for i in range(256):
        ct.SetColorEntry(i, (255 - i, i // 2, (i * 7) % 256, 255))
    ds.GetRasterBand(1).SetRasterColorTable(ct)
if kind == 'nodata':
    for i in range(3):
        ds.GetRasterBand(i + 1).SetNoDataValue(0)
ds = None
)";

// Writes the gradient map; false with the reason when Python's GDAL is missing or fails.
inline bool MakeGradient(const QString &APath, const QString &AKind, int AW, int AH, int AEpsg, double AUlx,
                         double AUly, double ARx, double ARy, const QStringList &AOptions, QString &AWhy)
{
    const QStringList Args = {"-c",
                              GradientScript,
                              APath,
                              AKind,
                              QString::number(AW),
                              QString::number(AH),
                              QString::number(AEpsg),
                              QString::number(AUlx, 'g', 17),
                              QString::number(AUly, 'g', 17),
                              QString::number(ARx, 'g', 17),
                              QString::number(ARy, 'g', 17)};
    QByteArray Out;
    // Debian's own interpreter: the GDAL bindings are its package.
    return RunTool("/usr/bin/python3", Args + AOptions, Out, AWhy);
}
