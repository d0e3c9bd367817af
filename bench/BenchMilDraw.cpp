// Symbol drawing: one symbol at 26, 34 and 100 pixels, and one map frame of 500 and of 2000
// objects with captions, per symbol kind, painted offscreen into a 1920 x 1080 image.
// Plain timing program: bench_mildraw [ROUNDS]

#include "mapobjects/UMilDraw.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>

namespace {

// Indexed by kind number: main's K is both the index here and the value compared with a symbol's
// Kind, so the order must follow those numbers.
const char *const KindNames[] = {"unit", "equipment", "installation", "air", "control"};

// Keeps table order. A kind without symbols gives an empty list, which main must not get: it takes
// indexes modulo the list's size.
QStringList IdsOfKind(int AKind)
{
    QStringList L;
    for (int I = 0; I < MilSymbolCount(); ++I)
        if (MilSymbolDef(I).Kind == AKind)
            L << MilSymbolDef(I).Id;
    return L;
}

}  // namespace

int main(int argc, char **argv)
{
    // Must precede QGuiApplication, which picks its platform plugin when constructed; a value
    // already set wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication App(argc, argv);
    // Text that is no number gives 0 from atoi and is raised to 1, so the averages never divide by
    // zero.
    const int Rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    QImage Img(1920, 1080, QImage::Format_RGB32);
    std::printf("%-13s %10s %10s %10s %12s %12s\n", "kind", "26 px us", "34 px us", "100 px us", "500 obj ms",
                "2000 obj ms");
    for (int K = 0; K < 5; ++K) {
        const QStringList Ids = IdsOfKind(K);
        double Single[3];
        const int Sizes[] = {26, 34, 100};
        for (int S = 0; S < 3; ++S) {
            Img.fill(Qt::white);
            QPainter P(&Img);
            QElapsedTimer T;
            T.start();
            // The symbol lookup is timed along with the drawing.
            for (int R = 0; R < Rounds; ++R)
                DrawMilSymbol(&P, 200, 200, MilSymbolEntry(Ids[R % Ids.size()]),
                              static_cast<TMilAffiliation>(R % 4), K == 0 ? mePlatoon : meNone, false, false,
                              Sizes[S]);
            // Microseconds per symbol: 50,000,000 ns over 2000 rounds gives 25.
            Single[S] = T.nsecsElapsed() / 1000.0 / Rounds;
        }
        double Frame[2];
        const int Counts[] = {500, 2000};
        for (int F = 0; F < 2; ++F) {
            // Reseeded for each frame, so every kind is drawn at the same positions.
            QRandomGenerator Rng(42);
            Img.fill(Qt::white);
            QPainter P(&Img);
            QElapsedTimer T;
            T.start();
            for (int I = 0; I < Counts[F]; ++I)
                DrawMilObject(&P, Rng.bounded(1920), Rng.bounded(1080), Ids[I % Ids.size()],
                              static_cast<TMilAffiliation>(I % 4), K == 0 ? meCompany : meNone, I % 5 == 0,
                              false, I % 7 == 0, false, 34, QStringLiteral("Object %1").arg(I));
            // Milliseconds for the whole frame, caption building included, not per object.
            Frame[F] = T.nsecsElapsed() / 1e6;
        }
        std::printf("%-13s %10.1f %10.1f %10.1f %12.1f %12.1f\n", KindNames[K], Single[0], Single[1], Single[2],
                    Frame[0], Frame[1]);
    }
    return 0;
}
