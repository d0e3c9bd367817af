// The DF centre's settings and antenna profiles (kept in the settings store under the centre's
// key), and its motion: GPS fixes, north reference, own position and own track.

#include "df/UDfCenter.h"

#include "df/UDfBearingSource.h"
#include "net/UChatCore.h"
#include "net/UChatTypes.h"
#include "platform/USettingsStore.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// ---- Helpers

double ClampOrLow(double AValue, double ALo, double AHi)
{
    // NaN is tested on its own because it fails every comparison: without this it would slip past
    // both limits and be returned. Infinities need no such test and end at the nearer limit.
    if (std::isnan(AValue) || AValue < ALo)
        return ALo;
    return AValue > AHi ? AHi : AValue;
}

// Gives back a corrected copy and rejects nothing, so stored values and those handed to
// ApplySettings pass the same limits. Whether ActiveAntennaId names a profile is left to the
// callers, who hold the list.
TDfSettings SanitizeSettings(const TDfSettings &ASettings)
{
    TDfSettings S = ASettings;
    S.DeclinationDeg = ClampOrLow(S.DeclinationDeg, -90, 90);
    // Bounded before wrapping, so NormDeg gets a finite number. The bounds are ten whole turns:
    // 370 passes unchanged and is wrapped, while 5000 is cut to 3600 and loses its direction.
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
    return std::clamp(AHz, DfFrequencyRange.LowHz, DfFrequencyRange.HighHz);
}

// An Id that is empty after trimming stays empty here; LoadFromRegistry and SetAntennas give such
// a profile a new one.
TAntennaProfile SanitizeAntenna(const TAntennaProfile &AProfile)
{
    TAntennaProfile A = AProfile;
    A.Id = A.Id.trimmed();
    A.Name = CleanName(A.Name);
    if (A.Name.isEmpty())
        A.Name = QStringLiteral("Antenna");
    // Both ends are clamped before they are put in order, so the swap cannot bring back a value
    // out of range. A band wholly above the range shrinks to the single frequency HighHz.
    A.FreqLoHz = DfsClampHz(A.FreqLoHz);
    A.FreqHiHz = DfsClampHz(A.FreqHiHz);
    if (A.FreqLoHz > A.FreqHiHz)
        std::swap(A.FreqLoHz, A.FreqHiHz);
    // Zero is accepted only for an antenna that takes no bearings. With CanDF set, a negative or
    // NaN sigma first becomes 0 and is then raised to 0.5.
    A.BearingSigmaDeg = ClampOrLow(A.BearingSigmaDeg, 0, 45);
    if (A.CanDF && A.BearingSigmaDeg < 0.5)
        A.BearingSigmaDeg = 0.5;
    A.MountOffsetDeg = AngleDiffDeg(ClampOrLow(A.MountOffsetDeg, -3600, 3600), 0);
    A.GainDbi = ClampOrLow(A.GainDbi, -40, 40);
    A.Notes = A.Notes.left(2000);
    return A;
}

// ---- The settings store

namespace {

// One value of a key; the default when it is missing or not of the type.
double DfsReadFloat(TRegKey &AKey, const QString &AName, double ADefault)
{
    // Floats are kept as text, so there are two ways to the default: the value is missing, or its
    // text does not parse.
    QString S;
    return AKey.ReadString(AName, S) ? ParseFloatDef(S, ADefault) : ADefault;
}

// Frequencies are stored as decimal text because the store's integers are read into an int, and
// 3000000000 is beyond a 32-bit one.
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
    // Callers cast the result straight to an enum, so an ordinal out of range must not get
    // through. It is replaced by the default, not clamped: with AMax 2, a stored 3 gives ADefault.
    int V = ADefault;
    if (!AKey.ReadInteger(AName, V) || V < 0 || V > AMax)
        return ADefault;
    return V;
}

// Profiles are keyed by their place in the list, not by Id, so removing one shifts those after it
// to other keys.
QString DfsAntennaKey(const QString &ARoot, int AIndex)
{
    return ARoot + QStringLiteral("\\DfAntennas\\") + QString::number(AIndex);
}

}  // namespace

// Reads into local copies without the lock and swaps settings and profiles in together at the end,
// so other threads never see a half-loaded state. With no key set, the members stay as they are.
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
            // The stored count is bounded before it drives the loop, so a damaged value costs at
            // most DfMaxAntennas attempts and a negative one gives none.
            Count = qBound(0, Count, DfMaxAntennas);
            A.Close();
            for (int I = 0; I < Count; ++I) {
                TRegKey P;
                // A missing sub-key is passed over, not taken as the end: with keys 0 and 2
                // present and a count of 3, both profiles are loaded and become entries 0 and 1.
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
    // Stands after the try block so that values from a read that broke off are corrected too.
    S = SanitizeSettings(S);
    if (List.isEmpty()) {
        List = DefaultAntennaProfiles();
    } else {
        for (TAntennaProfile &Ap : List) {
            Ap = SanitizeAntenna(Ap);
            // The new Id exists in memory only until the next SaveAntennas writes it.
            if (Ap.Id.isEmpty())
                Ap.Id = NewDfId();
        }
    }
    QMutexLocker G(&FLock);
    FSettings = S;
    FAntennas = List;
    // The stored Id may name a profile that is gone, in which case the first one becomes active.
    // IndexOfAntenna locks FLock again here, so FLock has to be recursive.
    if (IndexOfAntenna(FSettings.ActiveAntennaId) < 0 && !FAntennas.isEmpty())
        FSettings.ActiveAntennaId = FAntennas.first().Id;
}

// Works on a copy from Settings(), so the store is written without holding FLock, provided the
// caller has released it. A failure is only logged and the settings in memory stay in force.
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
        // Names and value forms have to match what LoadFromRegistry reads; a value written in
        // another form would come back as its default.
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

// Writes the count, then the profiles, then removes surplus sub-keys. If it stops midway,
// LoadFromRegistry passes over counted sub-keys that do not exist yet.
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
            // The first missing key ends the clean-up, as keys are numbered without gaps. After a
            // list shrinks from five to three, keys 3 and 4 are deleted and the missing 5 stops
            // the loop.
            if (!P.OpenUser(DfsAntennaKey(FRegKey, I), false, Why) || !P.KeyExists())
                break;
            // Closed first so that this object no longer holds the key open when it is deleted.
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
        // An unknown Id does not reject the other settings: the antenna active until now is kept
        // if it still exists, else the first in the list is taken.
        if (IndexOfAntenna(S.ActiveAntennaId) < 0) {
            if (IndexOfAntenna(FSettings.ActiveAntennaId) >= 0)
                S.ActiveAntennaId = FSettings.ActiveAntennaId;
            else if (!FAntennas.isEmpty())
                S.ActiveAntennaId = FAntennas.first().Id;
        }
        FSettings = S;
        if (FSim)
            FSim->SetSimDeclinationDeg(S.DeclinationDeg);
        FBook.MarkAllDue();
    }
    // Called after the lock's block has ended, so other threads do not wait for the store.
    SaveSettings();
    ScheduleNotify();
}

QList<TAntennaProfile> TDfCenter::Antennas() const
{
    QMutexLocker G(&FLock);
    return FAntennas;
}

// Ids are compared without regard to case; -1 means not found. The index holds only as long as the
// caller keeps FLock, since SetAntennas may replace the list, so callers that use it lock first
// and this lock nests inside theirs.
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
        // An empty Id counts as taken. Among duplicates the first keeps its Id: of "a1" and "A1"
        // the second gets a new one, as IndexOfAntenna would otherwise never reach it.
        bool Taken = A.Id.isEmpty();
        for (const TAntennaProfile &B : List)
            if (B.Id.compare(A.Id, Qt::CaseInsensitive) == 0)
                Taken = true;
        if (Taken)
            A.Id = NewDfId();
        List.append(A);
    }
    // The list must not end up empty, because first() below is called without a check.
    if (List.isEmpty())
        List = DefaultAntennaProfiles();
    {
        QMutexLocker G(&FLock);
        FAntennas = List;
        if (IndexOfAntenna(FSettings.ActiveAntennaId) < 0)
            FSettings.ActiveAntennaId = FAntennas.first().Id;
    }
    SaveAntennas();
    // The settings are saved as well, since the active Id may just have moved to the first
    // profile.
    SaveSettings();
    ScheduleNotify();
}

// Returns a copy, so the caller may use it after the lock is gone, and falls back to the first
// profile, then to the first default one.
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
        // An unknown Id or the antenna already active ends here, with nothing saved and nobody
        // notified.
        if (I < 0 || FAntennas[I].Id.compare(FSettings.ActiveAntennaId, Qt::CaseInsensitive) == 0)
            return;
        FSettings.ActiveAntennaId = FAntennas[I].Id;
    }
    SaveSettings();
    // The heading is worked out from the active antenna's profile, so its text may change with the
    // switch.
    CheckHeadingText();
    ScheduleNotify();
}

// ---- GPS, north and track

void TDfCenter::FeedGpsFix(const TGpsFix &AFix)
{
    // Real fixes are dropped while simulating, so they do not mix with the simulated ones in
    // FMotion.
    if (Closing() || Simulating())
        return;
    StoreGpsFix(AFix, false);
}

void TDfCenter::StoreGpsFix(const TGpsFix &AFix, bool ASimulated)
{
    if (!TDfMotion::Usable(AFix))
        return;
    bool Appended = false;
    {
        QMutexLocker G(&FLock);
        Appended = FMotion.Store(AFix, ASimulated, UtcNowMs());
    }
    if (Appended)
        ScheduleNotify();
    // Runs for every usable fix, even one that was not appended, and outside the block because
    // Heading reads the compass without the lock.
    CheckHeadingText();
}

bool TDfCenter::OwnPosition(double &ALat, double &ALon) const
{
    ALat = 0;
    ALon = 0;
    {
        QMutexLocker G(&FLock);
        if (FMotion.Position(FSimulating, UtcNowMs(), ALat, ALon))
            return true;
        // While simulating there is no fallback to the engine's position, which would put the real
        // place among simulated data.
        if (FSimulating)
            return false;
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
    TDfMotion Motion;
    bool Sim = false;
    {
        QMutexLocker G(&FLock);
        // FMotion is copied so that the heading can be worked out after the lock is released.
        Motion = FMotion;
        Sim = FSimulating;
    }
    // The compass is the receiver's, read without the lock.
    return Motion.Heading(A, S, Sim ? FBearings.get() : nullptr, UtcNowMs());
}

void TDfCenter::CheckHeadingText()
{
    const QString Text = Heading().Text;
    // Listeners are notified only when the displayed text differs from the last one, so fixes that
    // leave it unchanged cause no update from here.
    if (Text == FLastHeadingText)
        return;
    FLastHeadingText = Text;
    ScheduleNotify();
}

QList<TPointF> TDfCenter::OwnTrack() const
{
    QMutexLocker G(&FLock);
    return FMotion.Track();
}
