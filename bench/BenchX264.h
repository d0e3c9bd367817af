#pragma once
// The anchor of the encode benchmarks: libx264 in an `ffmpeg` process set up as our software
// encoder is (the same preset and tune, 4:2:0 Main, the bit rate as the maximum rate and a
// one-second rate buffer, a key frame every 600 pictures and none at scene cuts, no B-frames),
// fed raw BGRA pictures through its standard input. Without `-pix_fmt yuv420p` ffmpeg would keep
// the input's 4:4:4 and do more work than we do.

#include "media/QuarnMF.h"

#include <QStringList>

// Our encoder's CPU over the anchor's at most this: the same library at the same settings, within 10 %.
constexpr double X264Target = 1.10;

inline QStringList MatchedX264Args(int AW, int AH, int AFps, int AKbps, const QString &AOut)
{
    const QString Rate = QString("%1k").arg(AKbps);
    return {"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", QString("%1x%2").arg(AW).arg(AH),
            "-r", QString::number(AFps), "-i", "-", "-c:v", "libx264", "-preset", TEncoderCore::SoftwarePreset,
            "-tune", "zerolatency", "-pix_fmt", "yuv420p", "-profile:v", "main", "-b:v", Rate, "-maxrate", Rate,
            "-bufsize", Rate, "-g", "600", "-bf", "0", "-x264-params", "scenecut=0", "-f", "h264", "-y", AOut};
}

// What the anchor is, for the benchmarks' output.
inline QString MatchedX264Note(int AKbps)
{
    return QString("ffmpeg -c:v libx264 -preset %1 -tune zerolatency -pix_fmt yuv420p -profile:v main -b:v %2k "
                   "-maxrate %2k -bufsize %2k -g 600 -bf 0 -x264-params scenecut=0: 4:2:0 with our rate buffer and "
                   "key-frame interval")
        .arg(TEncoderCore::SoftwarePreset)
        .arg(AKbps);
}
