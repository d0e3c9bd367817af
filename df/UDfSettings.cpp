// The DF centre's settings and antenna profiles (kept in the settings store under the centre's
// key), its north reference, own position and own track.

#include "df/UDfCenter.h"

#include "df/UDfSimulator.h"
#include "net/UChatCore.h"
#include "platform/USettingsStore.h"

#include <cmath>
#include <stdexcept>

// ---- Helpers

double ClampOrLow(double AValue, double ALo, double AHi)
{
    if (std::isnan(AValue) || AValue < ALo)
        return ALo;
    return AValue > AHi ? AHi : AValue;
}

TDfSettings SanitizeSettings(const TDfSettings &ASettings)
{
    TDfSettings S = ASettings;
    S.DeclinationDeg = ClampOrLow(S.DeclinationDeg, -90, 90);
    S.ManualHeadingDeg = NormDeg(ClampOrLow(S.ManualHeadingDeg, -3600, 3600));
    S.PathLossExp = ClampOrLow(S.PathLossExp, 1.6, 5);
    S.LevelSigmaDb = ClampOrLow(S.LevelSigmaDb, 1, 20);
    S.MaxRangeKm = ClampOrLow(S.MaxRangeKm, 0.5, 200);
    S.WindowMin = S.WindowMin < 1 ? 1 : (S.WindowMin > 1440 ? 1440 : S.WindowMin);
    S.ActiveAntennaId = S.ActiveAntennaId.trimmed();
    return S;
}

static qint64 DfsClampHz(qint64 AHz)
{
    return AHz < 9000 ? 9000 : (AHz > 8000000000LL ? 8000000000LL : AHz);
}

TAntennaProfile SanitizeAntenna(const TAntennaProfile &AProfile)
{
    TAntennaProfile A = AProfile;
    A.Id = A.Id.trimmed();
    A.Name = CleanName(A.Name);
    if (A.Name.isEmpty())
        A.Name = QStringLiteral("Antenna");
    A.FreqLoHz = DfsClampHz(A.FreqLoHz);
    A.FreqHiHz = DfsClampHz(A.FreqHiHz);
    if (A.FreqLoHz > A.FreqHiHz)
        std::swap(A.FreqLoHz, A.FreqHiHz);
    A.BearingSigmaDeg = ClampOrLow(A.BearingSigmaDeg, 0, 45);
    if (A.CanDF && A.BearingSigmaDeg < 0.5)
        A.BearingSigmaDeg = 0.5;
    A.MountOffsetDeg = AngleDiffDeg(ClampOrLow(A.MountOffsetDeg, -3600, 3600), 0);
    A.GainDbi = ClampOrLow(A.GainDbi, -40, 40);
    A.Notes = A.Notes.left(2000);
    return A;
}

QString FormatDeg3(double AAngle)
{
    // Whole degrees, a half to the even neighbour (the default rounding mode).
    int D = int(std::nearbyint(NormDeg(AAngle))) % 360;
    return QStringLiteral("%1 deg").arg(D, 3, 10, QLatin1Char('0'));
}

QString FormatSignedDeg(double AAngle)
{
    const QString S = QString::number(AAngle, 'f', 1);
    return AAngle >= 0 ? QLatin1Char('+') + S : S;
}

static QString DfsSpeedText(double ASpeedKmh)
{
    return QString::number(ASpeedKmh, 'f', 0);
}

// ---- The settings store

namespace {

// One value of a key; the default when it is missing or not of the type.
double DfsReadFloat(TRegKey &AKey, const QString &AName, double ADefault)
{
    QString S;
    return AKey.ReadString(AName, S) ? ParseFloatDef(S, ADefault) : ADefault;
}

qint64 DfsReadHz(TRegKey &AKey, const QString &AName, qint64 ADefault)
{
    QString S;
    if (!AKey.ReadString(AName, S))
        return ADefault;
    bool Ok = false;
    const qint64 V = S.trimmed().toLongLong(&Ok);
    return Ok ? V : ADefault;
}

bool DfsReadBool(TRegKey &AKey, const QString &AName, bool ADefault)
{
    bool B = ADefault;
    return AKey.ReadBool(AName, B) ? B : ADefault;
}

// An ordinal taken only within 0..AMax.
int DfsReadOrdinal(TRegKey &AKey, const QString &AName, int AMax, int ADefault)
{
    int V = ADefault;
    if (!AKey.ReadInteger(AName, V) || V < 0 || V > AMax)
        return ADefault;
    return V;
}

QString DfsAntennaKey(const QString &ARoot, int AIndex)
{
    return ARoot + QStringLiteral("\\DfAntennas\\") + QString::number(AIndex);
}

}  // namespace

void TDfCenter::LoadFromRegistry()
{
    if (FRegKey.isEmpty())
        return;
    TDfSettings S = DefaultDfSettings();
    QList<TAntennaProfile> List;
    try {
        QString Why;
        TRegKey K;
        if (K.OpenUser(FRegKey, false, Why)) {
            S.DeclinationDeg = DfsReadFloat(K, QStringLiteral("DfDeclination"), S.DeclinationDeg);
            S.ManualHeadingDeg = DfsReadFloat(K, QStringLiteral("DfManualHeading"), S.ManualHeadingDeg);
            S.BearingDisplay =
                TDfBearingDisplay(DfsReadOrdinal(K, QStringLiteral("DfBearingDisplay"), 2, int(S.BearingDisplay)));
            S.PathLossExp = DfsReadFloat(K, QStringLiteral("DfPathLossExp"), S.PathLossExp);
            S.LevelSigmaDb = DfsReadFloat(K, QStringLiteral("DfLevelSigma"), S.LevelSigmaDb);
            S.MaxRangeKm = DfsReadFloat(K, QStringLiteral("DfMaxRangeKm"), S.MaxRangeKm);
            int W = S.WindowMin;
            if (K.ReadInteger(QStringLiteral("DfWindowMin"), W))
                S.WindowMin = W;
            S.ShareObservations = DfsReadBool(K, QStringLiteral("DfShare"), S.ShareObservations);
            QString Active;
            if (K.ReadString(QStringLiteral("DfActiveAntenna"), Active))
                S.ActiveAntennaId = Active;
        }
        K.Close();
        TRegKey A;
        if (A.OpenUser(FRegKey + QStringLiteral("\\DfAntennas"), false, Why)) {
            int Count = 0;
            if (!A.ReadInteger(QStringLiteral("Count"), Count))
                Count = 0;
            Count = qBound(0, Count, DfMaxAntennas);
            A.Close();
            for (int I = 0; I < Count; ++I) {
                TRegKey P;
                if (!P.OpenUser(DfsAntennaKey(FRegKey, I), false, Why) || !P.KeyExists())
                    continue;
                TAntennaProfile Ap;
                P.ReadString(QStringLiteral("Id"), Ap.Id);
                P.ReadString(QStringLiteral("Name"), Ap.Name);
                Ap.FreqLoHz = DfsReadHz(P, QStringLiteral("FreqLo"), 20000000);
                Ap.FreqHiHz = DfsReadHz(P, QStringLiteral("FreqHi"), 3000000000LL);
                Ap.CanDF = DfsReadBool(P, QStringLiteral("CanDF"), true);
                Ap.BearingSigmaDeg = DfsReadFloat(P, QStringLiteral("Sigma"), 3);
                Ap.Mount = TDfMount(DfsReadOrdinal(P, QStringLiteral("Mount"), 2, int(dmVehicle)));
                Ap.North = TDfNorthSource(DfsReadOrdinal(P, QStringLiteral("North"), 2, int(nsGpsCourse)));
                Ap.CompassMagnetic = DfsReadBool(P, QStringLiteral("Magnetic"), true);
                Ap.MountOffsetDeg = DfsReadFloat(P, QStringLiteral("Offset"), 0);
                Ap.GainDbi = DfsReadFloat(P, QStringLiteral("Gain"), 0);
                P.ReadString(QStringLiteral("Notes"), Ap.Notes);
                List.append(Ap);
            }
        }
    } catch (...) {
        // What was read until then stays.
    }
    S = SanitizeSettings(S);
    if (List.isEmpty()) {
        List = DefaultAntennaProfiles();
    } else {
        for (TAntennaProfile &Ap : List) {
            Ap = SanitizeAntenna(Ap);
            if (Ap.Id.isEmpty())
                Ap.Id = NewDfId();
        }
    }
    QMutexLocker G(&FLock);
    FSettings = S;
    FAntennas = List;
    if (IndexOfAntenna(FSettings.ActiveAntennaId) < 0 && !FAntennas.isEmpty())
        FSettings.ActiveAntennaId = FAntennas.first().Id;
}

void TDfCenter::SaveSettings()
{
    if (FRegKey.isEmpty())
        return;
    const TDfSettings S = Settings();
    try {
        QString Why;
        TRegKey K;
        if (!K.OpenUser(FRegKey, true, Why))
            throw std::runtime_error(Why.toStdString());
        K.WriteString(QStringLiteral("DfDeclination"), FloatText(S.DeclinationDeg));
        K.WriteString(QStringLiteral("DfManualHeading"), FloatText(S.ManualHeadingDeg));
        K.WriteInteger(QStringLiteral("DfBearingDisplay"), int(S.BearingDisplay));
        K.WriteString(QStringLiteral("DfPathLossExp"), FloatText(S.PathLossExp));
        K.WriteString(QStringLiteral("DfLevelSigma"), FloatText(S.LevelSigmaDb));
        K.WriteString(QStringLiteral("DfMaxRangeKm"), FloatText(S.MaxRangeKm));
        K.WriteInteger(QStringLiteral("DfWindowMin"), S.WindowMin);
        K.WriteBool(QStringLiteral("DfShare"), S.ShareObservations);
        K.WriteString(QStringLiteral("DfActiveAntenna"), S.ActiveAntennaId);
        if (!K.Flush(Why))
            throw std::runtime_error(Why.toStdString());
    } catch (const std::exception &E) {
        Log(QStringLiteral("Direction finding: the settings could not be saved: ") + QString::fromUtf8(E.what()));
    }
}

void TDfCenter::SaveAntennas()
{
    if (FRegKey.isEmpty())
        return;
    const QList<TAntennaProfile> List = Antennas();
    try {
        QString Why;
        TRegKey K;
        if (!K.OpenUser(FRegKey + QStringLiteral("\\DfAntennas"), true, Why))
            throw std::runtime_error(Why.toStdString());
        K.WriteInteger(QStringLiteral("Count"), List.size());
        if (!K.Flush(Why))
            throw std::runtime_error(Why.toStdString());
        K.Close();
        for (int I = 0; I < List.size(); ++I) {
            const TAntennaProfile &A = List[I];
            TRegKey P;
            if (!P.OpenUser(DfsAntennaKey(FRegKey, I), true, Why))
                throw std::runtime_error(Why.toStdString());
            P.WriteString(QStringLiteral("Id"), A.Id);
            P.WriteString(QStringLiteral("Name"), A.Name);
            P.WriteString(QStringLiteral("FreqLo"), QString::number(A.FreqLoHz));
            P.WriteString(QStringLiteral("FreqHi"), QString::number(A.FreqHiHz));
            P.WriteBool(QStringLiteral("CanDF"), A.CanDF);
            P.WriteString(QStringLiteral("Sigma"), FloatText(A.BearingSigmaDeg));
            P.WriteInteger(QStringLiteral("Mount"), int(A.Mount));
            P.WriteInteger(QStringLiteral("North"), int(A.North));
            P.WriteBool(QStringLiteral("Magnetic"), A.CompassMagnetic);
            P.WriteString(QStringLiteral("Offset"), FloatText(A.MountOffsetDeg));
            P.WriteString(QStringLiteral("Gain"), FloatText(A.GainDbi));
            P.WriteString(QStringLiteral("Notes"), A.Notes);
            if (!P.Flush(Why))
                throw std::runtime_error(Why.toStdString());
        }
        // Sub-keys left over from a longer list.
        for (int I = List.size(); I < DfMaxAntennaKeys; ++I) {
            TRegKey P;
            if (!P.OpenUser(DfsAntennaKey(FRegKey, I), false, Why) || !P.KeyExists())
                break;
            P.Close();
            if (!DeleteUserKey(DfsAntennaKey(FRegKey, I), Why))
                throw std::runtime_error(Why.toStdString());
        }
    } catch (const std::exception &E) {
        Log(QStringLiteral("Direction finding: the antenna profiles could not be saved: ") +
            QString::fromUtf8(E.what()));
    }
}

// ---- Settings and profiles

TDfSettings TDfCenter::Settings() const
{
    QMutexLocker G(&FLock);
    return FSettings;
}

void TDfCenter::ApplySettings(const TDfSettings &ASettings)
{
    TDfSettings S = SanitizeSettings(ASettings);
    {
        QMutexLocker G(&FLock);
        if (IndexOfAntenna(S.ActiveAntennaId) < 0) {
            if (IndexOfAntenna(FSettings.ActiveAntennaId) >= 0)
                S.ActiveAntennaId = FSettings.ActiveAntennaId;
            else if (!FAntennas.isEmpty())
                S.ActiveAntennaId = FAntennas.first().Id;
        }
        FSettings = S;
        if (FSim)
            FSim->SetSimDeclinationDeg(S.DeclinationDeg);
        for (const TDfTask &T : FTasks)
            FDirty.insert(Key(T.Id), true);
    }
    SaveSettings();
    ScheduleNotify();
}

QList<TAntennaProfile> TDfCenter::Antennas() const
{
    QMutexLocker G(&FLock);
    return FAntennas;
}

int TDfCenter::IndexOfAntenna(const QString &AId) const
{
    QMutexLocker G(&FLock);
    for (int I = 0; I < FAntennas.size(); ++I)
        if (FAntennas[I].Id.compare(AId, Qt::CaseInsensitive) == 0)
            return I;
    return -1;
}

void TDfCenter::SetAntennas(const QList<TAntennaProfile> &AProfiles)
{
    QList<TAntennaProfile> List;
    for (int I = 0; I < AProfiles.size() && I < DfMaxAntennas; ++I) {
        TAntennaProfile A = SanitizeAntenna(AProfiles[I]);
        bool Taken = A.Id.isEmpty();
        for (const TAntennaProfile &B : List)
            if (B.Id.compare(A.Id, Qt::CaseInsensitive) == 0)
                Taken = true;
        if (Taken)
            A.Id = NewDfId();
        List.append(A);
    }
    if (List.isEmpty())
        List = DefaultAntennaProfiles();
    {
        QMutexLocker G(&FLock);
        FAntennas = List;
        if (IndexOfAntenna(FSettings.ActiveAntennaId) < 0)
            FSettings.ActiveAntennaId = FAntennas.first().Id;
    }
    SaveAntennas();
    SaveSettings();
    ScheduleNotify();
}

TAntennaProfile TDfCenter::ActiveAntenna() const
{
    QMutexLocker G(&FLock);
    const int I = IndexOfAntenna(FSettings.ActiveAntennaId);
    if (I >= 0)
        return FAntennas[I];
    if (!FAntennas.isEmpty())
        return FAntennas.first();
    return DefaultAntennaProfiles().first();
}

void TDfCenter::SetActiveAntenna(const QString &AId)
{
    {
        QMutexLocker G(&FLock);
        const int I = IndexOfAntenna(AId);
        if (I < 0 || FAntennas[I].Id.compare(FSettings.ActiveAntennaId, Qt::CaseInsensitive) == 0)
            return;
        FSettings.ActiveAntennaId = FAntennas[I].Id;
    }
    SaveSettings();
    CheckHeadingText();
    ScheduleNotify();
}

// ---- GPS, north and track

void TDfCenter::FeedGpsFix(const TGpsFix &AFix)
{
    if (Closing() || Simulating())
        return;
    StoreGpsFix(AFix, false);
}

void TDfCenter::StoreGpsFix(const TGpsFix &AFix, bool ASimulated)
{
    if (!AFix.HasFix || !(std::fabs(AFix.Lat) <= 90) || !(std::fabs(AFix.Lon) <= 180))
        return;
    const qint64 Now = UtcNowMs();
    bool Appended = false;
    {
        QMutexLocker G(&FLock);
        FGpsFix = AFix;
        FHasGpsFix = true;
        FGpsFixMs = Now;
        FGpsSimulated = ASimulated;
        if (!AFix.HasCourse) {
            FHasCourseRef = false;
            FTurnKnown = false;
        } else if (!FHasCourseRef || Now - FCourseRefMs > DfCourseRefMaxMs) {
            FHasCourseRef = true;
            FCourseRefDeg = AFix.CourseDeg;
            FCourseRefMs = Now;
            FTurnKnown = false;
        } else if (Now - FCourseRefMs >= DfCourseRefMinMs) {
            FTurnDeg = std::fabs(AngleDiffDeg(AFix.CourseDeg, FCourseRefDeg));
            FTurnKnown = true;
            FCourseRefDeg = AFix.CourseDeg;
            FCourseRefMs = Now;
        }
        bool Add = FTrack.isEmpty();
        if (!Add) {
            const TPointF &Last = FTrack.last();
            double E = 0, N = 0;
            ToLocalMetres(Last.Y, Last.X, AFix.Lat, AFix.Lon, E, N);
            Add = std::sqrt(E * E + N * N) >= DfTrackStepM;
        }
        if (Add) {
            FTrack.append(TPointF{float(AFix.Lon), float(AFix.Lat)});
            if (FTrack.size() > DfMaxTrackPoints)
                FTrack.remove(0, FTrack.size() - DfMaxTrackPoints);
            Appended = true;
        }
    }
    if (Appended)
        ScheduleNotify();
    CheckHeadingText();
}

bool TDfCenter::OwnPosition(double &ALat, double &ALon) const
{
    ALat = 0;
    ALon = 0;
    {
        QMutexLocker G(&FLock);
        if (FSimulating) {
            if (!FHasGpsFix || !FGpsSimulated)
                return false;
            ALat = FGpsFix.Lat;
            ALon = FGpsFix.Lon;
            return true;
        }
        if (FHasGpsFix && !FGpsSimulated && UtcNowMs() - FGpsFixMs <= DfFixFreshMs) {
            ALat = FGpsFix.Lat;
            ALon = FGpsFix.Lon;
            return true;
        }
    }
    if (!FEngine || !FEngine->MyHasPosition())
        return false;
    ALat = FEngine->MyLatitude();
    ALon = FEngine->MyLongitude();
    return true;
}

TDfHeading TDfCenter::Heading() const
{
    const TAntennaProfile A = ActiveAntenna();
    const TDfSettings S = Settings();
    TGpsFix Fix;
    bool HasFix, TurnKnown, Sim;
    qint64 FixMs;
    double Turn;
    {
        QMutexLocker G(&FLock);
        Fix = FGpsFix;
        HasFix = FHasGpsFix;
        FixMs = FGpsFixMs;
        TurnKnown = FTurnKnown;
        Turn = FTurnDeg;
        Sim = FSimulating;
    }
    const qint64 Now = UtcNowMs();
    const QString Offset = std::fabs(A.MountOffsetDeg) >= 0.05
                               ? QStringLiteral(", mounting offset ") + FormatSignedDeg(A.MountOffsetDeg) +
                                     QStringLiteral(" deg")
                               : QString();
    const QString OffsetAlone = Offset.isEmpty() ? QString() : QStringLiteral(" (") + Offset.mid(2) + QLatin1Char(')');
    TDfHeading H;
    H.Source = A.North;
    switch (A.North) {
    case nsManual:
        H.Valid = true;
        H.HeadingDeg = NormDeg(S.ManualHeadingDeg + A.MountOffsetDeg);
        H.Text = QStringLiteral("Entered by hand ") + FormatDeg3(S.ManualHeadingDeg) + OffsetAlone;
        break;
    case nsGpsCourse:
        if (!HasFix || Now - FixMs > DfFixFreshMs)
            H.Text = QStringLiteral("No north: no GPS position");
        else if (!Fix.HasSpeed || Fix.SpeedKmh < 1)
            H.Text = QStringLiteral("No north: standing still - GPS gives no direction");
        else if (Fix.SpeedKmh < DfMinCourseSpeedKmh)
            H.Text = QStringLiteral("No north: too slow for a GPS direction (") + DfsSpeedText(Fix.SpeedKmh) +
                     QStringLiteral(" km/h, needs 8)");
        else if (!Fix.HasCourse)
            H.Text = QStringLiteral("No north: the GPS gives no direction of travel");
        else if (!TurnKnown || Turn >= DfMaxTurnDeg)
            H.Text = QStringLiteral("No north: turning - waiting for a steady course");
        else {
            H.Valid = true;
            H.HeadingDeg = NormDeg(Fix.CourseDeg + A.MountOffsetDeg);
            H.Text = QStringLiteral("GPS direction of travel ") + FormatDeg3(Fix.CourseDeg) + QStringLiteral(" (") +
                     DfsSpeedText(Fix.SpeedKmh) + QStringLiteral(" km/h") + Offset + QLatin1Char(')');
        }
        break;
    case nsCompass:
        if (!Sim || !FSim) {
            H.Text = QStringLiteral("No compass reading from the receiver");
            break;
        }
        {
            double Reading = FSim->OwnCompassDeg(Now, A.CompassMagnetic);
            if (A.CompassMagnetic) {
                Reading += S.DeclinationDeg;
                H.Text = QStringLiteral("Antenna compass ") + FormatDeg3(Reading) + QStringLiteral(" (magnetic, declination ") +
                         FormatSignedDeg(S.DeclinationDeg) + QStringLiteral(" deg added") + Offset + QLatin1Char(')');
            } else {
                H.Text = QStringLiteral("Antenna compass ") + FormatDeg3(Reading) + OffsetAlone;
            }
            H.Valid = true;
            H.HeadingDeg = NormDeg(Reading + A.MountOffsetDeg);
        }
        break;
    }
    return H;
}

void TDfCenter::CheckHeadingText()
{
    const QString Text = Heading().Text;
    if (Text == FLastHeadingText)
        return;
    FLastHeadingText = Text;
    ScheduleNotify();
}

QList<TPointF> TDfCenter::OwnTrack() const
{
    QMutexLocker G(&FLock);
    return FTrack;
}
