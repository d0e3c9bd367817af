// The service socket's one handler with any request text from any kind of caller: every
// answer is "PONG\t", "OK\t" or "ERR\t" and something; a caller other than the kelvor beside the
// service gets nothing but PONG or the refusal; QUARNMODE succeeds only for root; SETTIME,
// SETZONE and DESKAGENT only for root and the user of an active local session (1000); a SETTIME
// that succeeds moved the clock by exactly the number it answers.
#include "platform/systemclock.h"
#include "service/UKelvorSvc.h"

#include <cstdint>
#include <cstdlib>

namespace {

class TMemoryClock : public TSystemClock {
public:
    qint64 Now = 1700000000LL * 1000000000LL;
    bool MaySet() override { return true; }
    bool Read(qint64 &ANs) override
    {
        ANs = Now;
        return true;
    }
    bool Set(qint64 ANs) override
    {
        Now = ANs;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1) return 0;
    static TMemoryClock Clock;
    SetSystemClock(&Clock);
    static TKelvorServiceModule Module;
    static bool Seamed = false;
    if (!Seamed) {
        TSvcSeams Seams;
        Seams.Folder = "/opt/kelvor/";
        Seams.ApplyZone = [](const QString &AKey, QString &AWhy) {
            if (AKey.startsWith('W')) return true;
            AWhy = "not a time zone name";
            return false;
        };
        Seams.DeskAgent = [](const TPipeRequest &R) { return "OK\t/run/user/" + QString::number(R.ClientUid); };
        Seams.WriteQuarnMode = [](int AMode) { return AMode != 1; };
        Seams.ActiveSeatUser = [](uint AUid) { return AUid == 1000; };
        Module.SetSeams(Seams);
        Seamed = true;
    }

    TPipeRequest Request;
    const uint8_t Who = Data[0];
    Request.ClientImage = (Who & 3) == 0 ? "/opt/kelvor/kelvor" : (Who & 3) == 1 ? "/tmp/kelvor" : (Who & 3) == 2 ? "/opt/kelvor/../kelvor/kelvor" : "";
    Request.ClientUid = (Who & 4) ? ((Who & 16) ? 1001 : 1000) : (Who & 8) ? -1 : 0;
    Request.Session = Request.ClientUid < 0 ? 0 : quint32(Request.ClientUid);
    Request.Text = QString::fromUtf8(reinterpret_cast<const char *>(Data + 1), qsizetype(Size - 1));
    const bool Allowed = Module.IsAllowedClient(Request);

    const qint64 Before = Clock.Now;
    const QString Answer = Module.HandleRequest(Request);
    const QString Word = Request.Text.section('\t', 0, 0);
    if (!(Answer.startsWith("PONG\t") || Answer.startsWith("OK\t") || Answer.startsWith("ERR\t"))) std::abort();
    if ((Word == "PING") != Answer.startsWith("PONG\t")) std::abort();
    if (!Allowed && Answer.startsWith("OK\t")) std::abort();
    if (Word == "QUARNMODE" && Answer.startsWith("OK\t") && Request.ClientUid != 0) std::abort();
    const bool ChangesMachine = Word == "SETTIME" || Word == "SETZONE" || Word == "DESKAGENT";
    if (ChangesMachine && Answer.startsWith("OK\t") && Request.ClientUid != 0 && Request.ClientUid != 1000) std::abort();
    if (Word == "SETTIME" && Answer.startsWith("OK\t")) {
        qint64 Ms = 0;
        if (!ParseStrictInt64(Answer.mid(3), Ms) || Clock.Now - Before != Ms * 1000000) std::abort();
    } else if (Clock.Now != Before) {
        std::abort();
    }
    Clock.Now = Before;
    return 0;
}
