// Opened DF messages carry any text a verified station chose: DFTASK and DFOBS texts go through
// the same parsing and main-thread handling as received ones, into a centre without an engine
// (no peers, nothing sent) and without settings. Whatever arrives, the centre keeps its own
// rules: at most 200 tasks, each id once, each with an owner, observations of a task in time
// order and of the sender only.

#include "df/UDfCenter.h"

#include "fuzz/FuzzHome.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
const QString Sender = QStringLiteral("{B0000000-0000-4000-8000-00000000000B}");

struct TFixture
{
    QTemporaryDir *Home = nullptr;
    std::unique_ptr<TDfCenter> Center;
    TFixture()
    {
        Home = MakeFuzzApplication("fuzz_df_message");
        Renew();
    }
    void Renew() { Center = std::make_unique<TDfCenter>(nullptr, QString()); }
};

void Check(TDfCenter &ACenter)
{
    const QList<TDfTask> Tasks = ACenter.Tasks();
    if (Tasks.size() > DfMaxTasksLearnt)
        std::abort();
    QSet<QString> Ids;
    for (const TDfTask &T : Tasks) {
        if (T.Id.isEmpty() || T.OwnerGuid.isEmpty() || Ids.contains(T.Id.toUpper()))
            std::abort();
        Ids.insert(T.Id.toUpper());
        const QList<TDfObservation> Obs = ACenter.Observations(T.Id);
        for (int I = 0; I < Obs.size(); ++I)
            if (Obs.at(I).StationGuid.compare(Sender, Qt::CaseInsensitive) != 0 ||
                (I > 0 && Obs.at(I).TimeMs < Obs.at(I - 1).TimeMs))
                std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static TFixture F;
    if (Size < 1)
        return 0;
    const QString Text =
        QString::fromUtf8(reinterpret_cast<const char *>(Data) + 1, static_cast<qsizetype>(Size) - 1);
    TDfTask Task;
    QList<TDfObservation> Obs;
    if (Data[0] & 1) {
        if (TDfCenter::ParseObsMessage(Text, Sender, Task, Obs))
            F.Center->ObservationsReceived(Task, Obs, Sender, QStringLiteral("Bravo"));
    } else if (TDfCenter::ParseTaskMessage(Text, Task)) {
        F.Center->TaskReceived(Task, Sender, QStringLiteral("Bravo"));
    }
    Check(*F.Center);
    if (F.Center->Tasks().size() >= DfMaxTasksLearnt)
        F.Renew();
    return 0;
}
