// kelvor-dfsolve: the direction-finding solver on the command line, for the tests and the
// benchmark. Reads observations as JSON objects (the form ObsToJson writes), one per line, from
// standard input; an empty line or the end of input closes a set (a set is at least one line).
// For each set it prints one compact JSON line:
//   {"valid":..,"method":..,"lat":..,"lon":..,"majorM":..,"minorM":..,"orientDeg":..,
//    "obsUsed":..,"stationsUsed":..,"why":..,"refused":..}
// where "refused" counts the set's lines that are no observation. No time window: every
// observation of a set is solved, at the newest one's time, so the output is repeatable.
// Options --path-loss-exp, --level-sigma-db and --max-range-km (defaults those of the solver).
// Numbers are read and written with a point whatever the locale.

#include "df/UDfSolver.h"
#include "df/UDfTypes.h"
#include "net/UJson.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

TJsonValue Num(double AValue)
{
    if (!std::isfinite(AValue))
        AValue = 0;
    char Buf[64];
    const auto R = std::to_chars(Buf, Buf + sizeof Buf, AValue);
    return TJsonValue::NumberText(QString::fromLatin1(Buf, int(R.ptr - Buf)));
}

void Emit(QFile &AOut, const QList<TDfObservation> &AObs, int ARefused, const TDfSolverParams &AParams)
{
    qint64 NowMs = 0;
    for (const TDfObservation &O : AObs)
        NowMs = std::max(NowMs, O.TimeMs);
    const TDfFix Fix = ComputeDfFix(AObs, AParams, NowMs);
    TJsonValue Line = TJsonValue::Object();
    Line.Add("valid", TJsonValue::Bool(Fix.Valid));
    Line.Add("method", TJsonValue::String(MethodText(Fix.Method)));
    Line.Add("lat", Num(Fix.Lat));
    Line.Add("lon", Num(Fix.Lon));
    Line.Add("majorM", Num(Fix.MajorM));
    Line.Add("minorM", Num(Fix.MinorM));
    Line.Add("orientDeg", Num(Fix.OrientDeg));
    Line.Add("obsUsed", TJsonValue::Number(Fix.ObsUsed));
    Line.Add("stationsUsed", TJsonValue::Number(Fix.StationsUsed));
    Line.Add("why", TJsonValue::String(Fix.Why));
    Line.Add("refused", TJsonValue::Number(ARefused));
    AOut.write(WriteJson(Line).toLatin1() + '\n');
    AOut.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);  // takes the user's locale, as the program does
    QCommandLineParser Parser;
    Parser.setApplicationDescription("Solves sets of direction-finding observations (JSON lines on stdin).");
    Parser.addHelpOption();
    const QCommandLineOption PathLoss("path-loss-exp", "Path-loss exponent n.", "n");
    const QCommandLineOption LevelSigma("level-sigma-db", "Standard deviation of a signal strength, dB.", "dB");
    const QCommandLineOption MaxRange("max-range-km", "How far beyond the measurements to search, km.", "km");
    Parser.addOptions({PathLoss, LevelSigma, MaxRange});
    Parser.process(App);

    TDfSolverParams Params = DefaultSolverParams();
    const auto Option = [&](const QCommandLineOption &AOption, double &AValue, double AFactor) {
        if (!Parser.isSet(AOption))
            return true;
        bool Ok = false;
        const double V = Parser.value(AOption).toDouble(&Ok);  // locale-free
        if (!Ok || !std::isfinite(V)) {
            std::fprintf(stderr, "kelvor-dfsolve: --%s needs a number\n", qPrintable(AOption.names().first()));
            return false;
        }
        AValue = V * AFactor;
        return true;
    };
    if (!Option(PathLoss, Params.PathLossExp, 1) || !Option(LevelSigma, Params.LevelSigmaDb, 1)
        || !Option(MaxRange, Params.MaxRangeM, 1000))
        return 2;

    QFile In, Out;
    if (!In.open(stdin, QIODevice::ReadOnly) || !Out.open(stdout, QIODevice::WriteOnly))
        return 1;
    QList<TDfObservation> Set;
    int Refused = 0;
    bool Open = false;
    for (;;) {
        const QByteArray Raw = In.readLine();
        const bool End = Raw.isEmpty();  // an empty line still holds its line break
        const QString Text = QString::fromUtf8(Raw).trimmed();
        if (End || Text.isEmpty()) {
            if (Open)
                Emit(Out, Set, Refused, Params);
            Set.clear();
            Refused = 0;
            Open = false;
            if (End)
                break;
            continue;
        }
        Open = true;
        TJsonValue V;
        TDfObservation O;
        if (ReadJson(Text, V) && ObsFromJson(V, O))
            Set.append(O);
        else
            ++Refused;
    }
    return 0;
}
