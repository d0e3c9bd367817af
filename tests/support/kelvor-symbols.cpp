// kelvor-symbols OUT.png [SIZE]: draws every catalogue symbol in the four affiliations, normal,
// planned and ghost, into one sheet (one row a symbol), and prints one JSON line per symbol and
// affiliation: {"id":ID,"aff":CODE,"sidc":SIDC,"rect":[L,T,R,B]} with the SIDC without echelon
// and the object rectangle at SIZE (default 100) drawn at 0, 0. A last row shows the echelons
// and an object with caption, draft mark and selection frame.

#include "mapobjects/UMapObjRecords.h"
#include "mapobjects/UMilDraw.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication App(argc, argv);
    const QStringList Args = App.arguments();
    if (Args.size() < 2 || Args.size() > 3) {
        std::fprintf(stderr, "usage: kelvor-symbols OUT.png [SIZE]\n");
        return 2;
    }
    int Size = 100;
    if (Args.size() == 3) {
        bool Ok = false;
        Size = Args[2].toInt(&Ok);
        if (!Ok || Size < 8 || Size > 400) {
            std::fprintf(stderr, "kelvor-symbols: SIZE must be a whole number from 8 to 400\n");
            return 2;
        }
    }

    const int CellW = Size * 24 / 10, CellH = Size * 21 / 10, LabelW = std::max(160, Size * 2);
    const int Rows = MilSymbolCount() + 2;  // header and the last row
    QImage Sheet(LabelW + 12 * CellW, Rows * CellH, QImage::Format_RGB32);
    Sheet.fill(Qt::white);
    QPainter P(&Sheet);
    QFont F(QStringLiteral("Liberation Sans"));
    F.setPixelSize(std::max(11, Size / 7));
    P.setFont(F);
    const char *Modes[] = {"normal", "planned", "ghost"};
    for (int A = 0; A < 4; ++A)
        for (int M = 0; M < 3; ++M)
            P.drawText(QRect(LabelW + (A * 3 + M) * CellW, 0, CellW, CellH), Qt::AlignCenter,
                       MilAffiliationCaption(static_cast<TMilAffiliation>(A)) + QLatin1Char('\n') +
                           QLatin1String(Modes[M]));

    for (int I = 0; I < MilSymbolCount(); ++I) {
        const TMilSymbolDef D = MilSymbolDef(I);
        const TMilEntry E = MilSymbolEntry(D.Id);
        const int Top = (I + 1) * CellH;
        P.setPen(QColor(200, 200, 200));
        P.drawLine(0, Top, Sheet.width(), Top);
        P.setPen(Qt::black);
        P.setFont(F);
        P.drawText(QRect(6, Top, LabelW - 6, CellH), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
                   QString::number(I) + QLatin1Char(' ') + D.Id);
        for (int A = 0; A < 4; ++A) {
            const auto Aff = static_cast<TMilAffiliation>(A);
            for (int M = 0; M < 3; ++M) {
                const int Cx = LabelW + (A * 3 + M) * CellW + CellW / 2;
                DrawMilSymbol(&P, Cx, Top + CellH * 55 / 100, E, Aff, meNone, M == 1, M == 2, Size);
            }
            const QRect R = MilObjectRect(0, 0, D.Id, Aff, Size);
            std::printf("{\"id\":\"%s\",\"aff\":\"%s\",\"sidc\":\"%s\",\"rect\":[%d,%d,%d,%d]}\n",
                        qPrintable(D.Id), qPrintable(AffiliationCode(Aff)),
                        qPrintable(MilBuildSidc(D.Id, Aff, meNone, false)), R.x(), R.y(), R.x() + R.width(),
                        R.y() + R.height());
        }
    }

    // The echelon marks on a friend unit, then one object as the map draws it.
    const int Top = (Rows - 1) * CellH;
    P.setPen(Qt::black);
    P.drawText(QRect(6, Top, LabelW - 6, CellH), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("echelons"));
    for (int Ech = 1; Ech < MilEchelonCount; ++Ech)
        DrawMilSymbol(&P, LabelW + (Ech - 1) * CellW + CellW / 2, Top + CellH * 60 / 100,
                      MilSymbolEntry(QStringLiteral("infantry")), maFriend, static_cast<TMilEchelon>(Ech), false,
                      false, Size);
    DrawMilObject(&P, LabelW + 7 * CellW, Top + CellH * 45 / 100, QStringLiteral("tank"), maHostile, meNone, false,
                  false, true, true, Size, QStringLiteral("Caption"));
    P.end();
    std::fflush(stdout);
    if (!Sheet.save(Args[1])) {
        std::fprintf(stderr, "kelvor-symbols: cannot write %s\n", qPrintable(Args[1]));
        return 1;
    }
    return 0;
}
