// Opened task messages carry any text a verified station chose: for each of the four command
// words, processing must not crash, and whatever is stored keeps the store's own rules (ids
// that can be found again by their exact member, times in the fixed form).

#include "platform/sqldb.h"
#include "tasks/UTaskCenter.h"

#include "fuzz/FuzzHome.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {
struct TFixture
{
    QTemporaryDir *Home = nullptr;
    TSqlDb Db;
    TTaskCenter *Center = nullptr;
    TFixture()
    {
        Home = MakeFuzzApplication("fuzz_task_message");
        Db.OpenMemory();
        Center = new TTaskCenter(nullptr, Db);
        // One outgoing task with a recipient, so answers and acknowledgements reach their rules.
        TTask T;
        T.Title = "Fuzzed";
        Center->CreateAndSend(T, {{"{B}", "B"}});
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static TFixture F;
    if (Size < 1)
        return 0;
    static const char *const Words[] = {"TASK", "TASKSTATUS", "TASKWITHDRAW", "TASKACK"};
    const QString Text =
        QString::fromUtf8(reinterpret_cast<const char *>(Data) + 1, static_cast<qsizetype>(Size) - 1);
    F.Center->ProcessMessage(QString::fromLatin1(Words[Data[0] % 4]), Data[0] & 4 ? "{B}" : "{C}", "B", Text);
    for (const TTask &T : F.Center->GetTasks(true)) {
        if (!TaskIdAcceptable(T.Id) || T.CreatedUtc.size() != 24 || (!T.DeadlineUtc.isEmpty() && T.DeadlineUtc.size() != 24))
            std::abort();
    }
    if (F.Center->TaskCount() > 200)
        F.Center->ClearAll();
    return 0;
}
