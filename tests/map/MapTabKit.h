#pragma once
// The map tab around a stopped chat engine (nothing is sent) with its settings in a private
// home, and a tile source that counts its reads.

#include "map/UMapDlg.h"
#include "map/UMapSource.h"
#include "net/UChatCore.h"
#include "tests/support/TempHome.h"
#include "tests/support/NamedChild.h"

#include <QApplication>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Tiles of one colour per address (or none where Exists says so), each read counted.
class TCountingSource : public TMapTileSource
{
public:
    QList<int> Levels{0, 1, 2, 3, 4, 5, 6, 7, 8};
    bool HasBounds = false;
    double W = 0, S = 0, E = 0, N = 0;
    std::function<bool(int AZ, int AX, int AY)> Exists = [](int, int, int) { return true; };
    QHash<QString, int> Reads;
    int TotalReads = 0;

    static int ColourOf(int AZ, int AX, int AY) { return ((AZ * 40) & 0xFF) | (((AX * 13) & 0xFF) << 8) | (((AY * 29) & 0xFF) << 16); }

    QList<int> ZoomLevels() override { return Levels; }
    bool Bounds(double &AW, double &AS, double &AE, double &AN) override
    {
        AW = W, AS = S, AE = E, AN = N;
        return HasBounds;
    }
    std::unique_ptr<TTileBitmap> GetTile(int AZ, int AX, int AY) override
    {
        ++Reads[QStringLiteral("%1/%2/%3").arg(AZ).arg(AX).arg(AY)];
        ++TotalReads;
        if (!Exists(AZ, AX, AY))
            return nullptr;
        auto Bmp = std::make_unique<TTileBitmap>();
        for (int Y = 0; Y < TTileBitmap::Size; ++Y)
            for (int X = 0; X < TTileBitmap::Size; ++X)
                Bmp->SetPixel(X, Y, ColourOf(AZ, AX, AY));
        return Bmp;
    }
    QString Description() override { return "counting source"; }
    int Epsg() override { return 3857; }
};

class MapTabTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FTemp.isValid());
        FEngine = std::make_unique<TChatEngine>("Alpha", FTemp.filePath("downloads"), "0123456789abcdef0123456789abcdef", 0);
    }
    void TearDown() override
    {
        delete FForm;
        FForm = nullptr;
    }

    // A tab of AW x AH pixels for its view; the start timer has not opened a map yet.
    TMapForm *MakeForm(int AViewW = 600, int AViewH = 400, bool AHasFocus = false, double AFocusLat = 0,
                       double AFocusLon = 0)
    {
        FForm = new TMapForm(nullptr, FEngine.get(), {}, AHasFocus, AFocusLat, AFocusLon, false);
        NamedChild<QTimer>(FForm, "FInitTimer")->stop();
        FForm->setMinimumSize(0, 0);  // views smaller than the window's design
        FForm->show();
        // Twice: at the new width the top panel may take another row.
        for (int Pass = 0; Pass < 2; ++Pass) {
            const QSize Extra = FForm->size() - FForm->ViewWidget()->size();
            FForm->resize(Extra + QSize(AViewW, AViewH));
            QApplication::processEvents();
        }
        return FForm;
    }
    // Gives the tab a counting source as its open map (levels AMin..AMax), made ready by
    // APrepare (other levels, bounds, missing tiles) before the tab takes it.
    TCountingSource *UseSource(int AMin = 0, int AMax = 8, const std::function<void(TCountingSource &)> &APrepare = {})
    {
        auto Src = std::make_unique<TCountingSource>();
        Src->Levels.clear();
        for (int Z = AMin; Z <= AMax; ++Z)
            Src->Levels << Z;
        if (APrepare)
            APrepare(*Src);
        TCountingSource *Raw = Src.get();
        FForm->ShowTileSource(std::move(Src), QString());
        return Raw;
    }

    TTempHome FHome;
    QTemporaryDir FTemp;
    std::unique_ptr<TChatEngine> FEngine;
    TMapForm *FForm = nullptr;
};
