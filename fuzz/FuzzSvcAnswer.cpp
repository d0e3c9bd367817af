// What the service client makes of any answer: success only on the words it knows, on failure
// the answer's second field as the reason (or its own when there is none), and the agent's path
// exactly that second field.
#include "service/UKelvorSvcApi.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString Answer = QString::fromUtf8(reinterpret_cast<const char *>(Data), qsizetype(Size));
    const QStringList Fields = Answer.split('\t');
    const QString Reason = Fields.size() >= 2 ? Fields.at(1) : QStringLiteral("the Kelvor Service gave no answer");
    QString Version, Why, Path;
    if (ParseSvcPong(Answer, Version) != Answer.startsWith("PONG")) std::abort();
    if (!Version.isEmpty() && Version != Fields.value(1)) std::abort();
    if (ParseSvcRequestAnswer(Answer, Why)) {
        if (Fields.at(0) != "OK" || !Why.isEmpty()) std::abort();
    } else if (Fields.at(0) == "OK" || Why != Reason) {
        std::abort();
    }
    if (ParseSvcDeskAgentAnswer(Answer, Path, Why)) {
        if (Fields.size() < 2 || Fields.at(0) != "OK" || Path != Fields.at(1) || !Why.isEmpty()) std::abort();
    } else if (Why != Reason || !Path.isEmpty()) {
        std::abort();
    }
    return 0;
}
