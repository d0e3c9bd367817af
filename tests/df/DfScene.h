#pragma once
// Direction-finding scenes for the solver's tests: observations laid out in a flat frame of
// metres (x east, y north) about a transmitter. Place() takes them to degrees with
// FromLocalMetres about the mean of their positions, which is where the solver puts its own
// frame, so the flat model holds exactly and a fix can be compared in metres.

#include "df/UDfSolver.h"

#include <QList>
#include <QString>

#include <cmath>
#include <random>

struct TDfTestScene
{
    double Lat0 = 52.1;
    double Lon0 = 5.2;
    qint64 BaseMs = 1700000000000;
    qint64 NowMs = 1700000000000 + 100000000;
    // Lat holds y and Lon x (metres) until Place(); with Fixed set they are degrees already.
    QList<TDfObservation> Obs;
    bool Fixed = false;
    TDfSolverParams Params = DefaultSolverParams();

    TDfObservation &Add(const QString &AStation, double AX, double AY)
    {
        TDfObservation O;
        O.TaskId = "T1";
        O.StationGuid = AStation;
        O.StationName = "Station " + AStation;
        O.TimeMs = BaseMs + 1000 * qint64(Obs.size() + 1);
        O.Lat = AY;
        O.Lon = AX;
        O.Antenna = "DF antenna (vehicle)";
        Obs.append(O);
        return Obs.back();
    }
    void Bearing(const QString &AStation, double AX, double AY, double ABearingDeg, double ASigmaDeg)
    {
        TDfObservation &O = Add(AStation, AX, AY);
        O.HasBearing = true;
        O.BearingDeg = NormDeg(ABearingDeg);
        O.BearingSigmaDeg = ASigmaDeg;
    }
    // A bearing from (AX, AY) towards (ATx, ATy), off by ANoiseDeg.
    void BearingTo(const QString &AStation, double AX, double AY, double ATx, double ATy, double ASigmaDeg,
                   double ANoiseDeg = 0)
    {
        Bearing(AStation, AX, AY, std::atan2(ATx - AX, ATy - AY) * 180 / M_PI + ANoiseDeg, ASigmaDeg);
    }
    void Level(const QString &AStation, double AX, double AY, double ADbm)
    {
        TDfObservation &O = Add(AStation, AX, AY);
        O.HasLevel = true;
        O.LevelDbm = ADbm;
    }
    // The level of a transmitter at (ATx, ATy) showing AP1m dBm at 1 m, with path-loss exponent An.
    void LevelFrom(const QString &AStation, double AX, double AY, double ATx, double ATy, double AP1m = 30,
                   double An = 2.7)
    {
        Level(AStation, AX, AY, AP1m - 10 * An * std::log10(std::hypot(ATx - AX, ATy - AY)));
    }

    // The mean position, which Place() moves to (Lat0, Lon0).
    void Centre(double &AX, double &AY) const
    {
        AX = AY = 0;
        if (Fixed || Obs.isEmpty())
            return;
        for (const TDfObservation &O : Obs) {
            AX += O.Lon;
            AY += O.Lat;
        }
        AX /= Obs.size();
        AY /= Obs.size();
    }
    QList<TDfObservation> Place() const { return Place(*this); }
    static QList<TDfObservation> Place(const TDfTestScene &AScene)
    {
        if (AScene.Fixed)
            return AScene.Obs;
        double Mx, My;
        AScene.Centre(Mx, My);
        QList<TDfObservation> Out = AScene.Obs;
        for (TDfObservation &O : Out)
            FromLocalMetres(AScene.Lat0, AScene.Lon0, O.Lon - Mx, O.Lat - My, O.Lat, O.Lon);
        return Out;
    }
    TDfFix Solve() const { return ComputeDfFix(Place(), Params, NowMs); }

    // A fix's position in the scene's frame.
    void FixXY(const TDfFix &AFix, double &AX, double &AY) const
    {
        double Mx, My;
        Centre(Mx, My);
        ToLocalMetres(Lat0, Lon0, AFix.Lat, AFix.Lon, AX, AY);
        AX += Mx;
        AY += My;
    }
    double MissM(const TDfFix &AFix, double ATx, double ATy) const
    {
        double X, Y;
        FixXY(AFix, X, Y);
        return std::hypot(X - ATx, Y - ATy);
    }
    // (ATx, ATy) lies inside the fix's 95 % ellipse.
    bool InsideEllipse(const TDfFix &AFix, double ATx, double ATy) const
    {
        double X, Y;
        FixXY(AFix, X, Y);
        const double Dx = ATx - X, Dy = ATy - Y;
        const double O = AFix.OrientDeg * M_PI / 180;
        const double U = Dx * std::sin(O) + Dy * std::cos(O);  // along the major axis
        const double V = Dx * std::cos(O) - Dy * std::sin(O);
        return (U / AFix.MajorM) * (U / AFix.MajorM) + (V / AFix.MinorM) * (V / AFix.MinorM) <= 1;
    }
};

// Three stations about 5 km from a transmitter at the origin, each taking ten bearings along a
// short track with Gaussian noise of 3 degrees; the geometry and noise follow ASeed.
inline TDfTestScene NoisyScene(int ASeed)
{
    std::mt19937 Rng(ASeed);
    std::uniform_real_distribution<double> Jitter(-20, 20), Dist(4500, 5500), Heading(0, 360);
    std::normal_distribution<double> Noise(0, 3);
    TDfTestScene S;
    for (int K = 0; K < 3; ++K) {
        const double A = (120 * K + Jitter(Rng)) * M_PI / 180;
        const double R = Dist(Rng);
        const double H = Heading(Rng) * M_PI / 180;
        for (int I = 0; I < 10; ++I) {
            const double X = R * std::sin(A) + 50 * I * std::sin(H);
            const double Y = R * std::cos(A) + 50 * I * std::cos(H);
            S.BearingTo(QString("st%1").arg(K), X, Y, 0, 0, 3, Noise(Rng));
        }
    }
    // Interleave the stations in time as they would arrive.
    for (int I = 0; I < S.Obs.size(); ++I)
        S.Obs[I].TimeMs = S.BaseMs + 1000 * ((I % 10) * 3 + I / 10 + 1);
    return S;
}
