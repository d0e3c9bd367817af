// The map tab's object layer: one paint of the layer (Paint) and the hit test (ObjectAt)
// with 500 and 2000 objects of the active mission spread over a 1920 x 1080 view, at zoom 9
// (captions only for the selected object) and at zoom 10 (every caption). The objects come
// from a real map-object centre on an encrypted message database in a temporary folder.
// Plain timing program: bench_objlayer [ROUNDS]

#include "chat/UDataStore.h"
#include "map/UMapDlg.h"
#include "mapobjects/UMapObjLayer.h"
#include "mapobjects/UMapObjects.h"
#include "platform/sqldb.h"
#include "tests/support/NamedChild.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir Home;
    qputenv("HOME", Home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", Home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", Home.filePath("data").toUtf8());
    QApplication App(argc, argv);
    const int Rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int W = 1920, H = 1080;

    std::printf("%8s %6s %12s %14s\n", "objects", "zoom", "paint ms", "hit test us");
    for (const int Count : {500, 2000}) {
        QTemporaryDir Dir;
        auto Store = std::make_unique<TChatDataStore>(Dir.filePath("chatapp.db"),
                                                      "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
        auto Center = std::make_unique<TMapObjectCenter>(nullptr, Store->Connection());
        Center->SetIdentity("0123456789abcdef0123456789abcdef", "bench_office");
        TMapForm Form(nullptr, nullptr, {}, false, 0, 0, false);
        NamedChild<QTimer>(&Form, "FInitTimer")->stop();
        Form.ViewWidget()->setGeometry(0, 0, W, H);
        Form.ShowView(Form.Zoom(), 52, 5);
        if (Form.ShowsMgrs())
            NamedChild<QCheckBox>(&Form, "FChkMgrs")->click();  // degrees
        auto *Layer = new TMapObjLayer(&Form);
        Form.AddLayer(Layer);
        const QStringList Types = {"sym-tank", "sym-infantry", "sym-truck", "sym-recon", "sym-signal"};
        QRandomGenerator Rng(42);
        for (const int Zoom : {9, 10}) {
            Form.ShowView(Zoom, Form.CentreLat(), Form.CentreLon());
            if (Zoom == 9) {
                // Spread over the view at zoom 9 (about 5.3 by 1.9 degrees).
                for (int I = 0; I < Count; ++I)
                    Center->CreateDraft(Types[I % Types.size()], 51.05 + Rng.bounded(1.9), 2.35 + Rng.bounded(5.3));
                Layer->Attach(Center.get());
                Layer->SelectObject(Layer->FObjCache.value(Count / 2).Id);
            }
            QImage Img(W, H, QImage::Format_RGB32);
            QElapsedTimer T;
            qint64 Ns = 0;
            for (int R = 0; R < Rounds; ++R) {
                Img.fill(0xE8E8E8);
                QPainter P(&Img);
                T.start();
                Layer->Paint(P, QRect(0, 0, W, H));
                Ns += T.nsecsElapsed();
            }
            const double PaintMs = Ns / 1e6 / Rounds;
            const int Probes = 100000;
            int Hits = 0;
            T.start();
            for (int I = 0; I < Probes; ++I)
                Hits += Layer->ObjectAt(int(Rng.bounded(W)), int(Rng.bounded(H))).isEmpty() ? 0 : 1;
            const double HitUs = T.nsecsElapsed() / 1e3 / Probes;
            std::printf("%8d %6d %12.2f %14.3f   (%d drawn, %d of %d probes hit)\n", Count, Zoom, PaintMs, HitUs,
                        int(Layer->FObjHitIds.size()), Hits, Probes);
        }
        Layer->TabClosing();
    }
    return 0;
}
