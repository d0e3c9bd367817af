#include "service/UKelvorSvc.h"

namespace {

// The switch word of an argument ("/Agent", "-agent" -> "agent"), or empty when it is none.
QString SwitchWord(const QString &AArg)
{
    if (AArg.size() < 2 || (AArg[0] != u'/' && AArg[0] != u'-')) return {};
    return AArg.mid(1).toLower();
}

}  // namespace

TSvcSwitches ParseSvcSwitches(const QStringList &AArgs)
{
    TSvcSwitches Result;
    for (const QString &Arg : AArgs) {
        const QString Word = SwitchWord(Arg);
        if (Word == u"agent") Result.Action = TSvcAction::Agent;
        else if (Word == u"install" && Result.Action != TSvcAction::Agent) Result.Action = TSvcAction::Install;
        else if (Word == u"uninstall" && Result.Action != TSvcAction::Agent) Result.Action = TSvcAction::Uninstall;
        else if (Word == u"silent") Result.Silent = true;
    }
    return Result;
}
