// Opened map-object messages carry any text a verified station chose: for each of the six
// command words, processing must not crash, and what is stored keeps the centre's rules: ids
// within their limits, the library version never below 0 nor lifted far past the own one by a
// message, and an object owned here stays owned here whoever sends it.

#include "fuzz/FuzzCheck.h"
#include "mapobjects/UMapObjects.h"
#include "platform/sqldb.h"

#include "fuzz/FuzzHome.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {
const QString Own = QStringLiteral("0123456789abcdef0123456789abcdef");

struct TFixture
{
    QTemporaryDir *Home = nullptr;
    TSqlDb Db;
    TMapObjectCenter *Center = nullptr;
    QString ObjId;
    TFixture()
    {
        Home = MakeFuzzApplication("fuzz_obj_message");
        Db.OpenMemory();
        Center = new TMapObjectCenter(nullptr, Db);
        Center->SetIdentity(Own, "Alpha");
        // "{R}" holds a bound office role; "{C}" holds none.
        Center->RoleBound = [](const QString &AGuid) { return AGuid == "{R}"; };
        // One distributed object of this station, so changes, deletions and proposals reach
        // their rules.
        const TMapObj O = Center->CreateDraft(Center->LibIdForSymbol("tank"), 52, 5);
        ObjId = O.Id;
        Center->Distribute(ObjId, {"{C}", "{R}"}, "fuzz");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static TFixture F;
    if (Size < 1)
        return 0;
    static const char *const Words[] = {"OBJLIB", "OBJPUT", "OBJDEL", "OBJPROP", "OBJPROPANS", "OBJACK"};
    const QString Text =
        QString::fromUtf8(reinterpret_cast<const char *>(Data) + 1, static_cast<qsizetype>(Size) - 1);
    const qint64 Before = F.Center->LibraryVersion();
    F.Center->ProcessMessage(QString::fromLatin1(Words[Data[0] % 6]), Data[0] & 8 ? "{R}" : "{C}", "station", Text);
    const qint64 After = F.Center->LibraryVersion();
    Check(After >= 0 && (After == Before || After <= Before + LibraryVersionMaxStep));
    TMapObj O;
    if (F.Center->LoadObj(F.ObjId, O))
        Check(O.OwnerGuid == Own);
    for (const TMapObj &Each : F.Center->Objects(QString()))
        Check(Each.Id.size() <= 64 && Each.OwnerGuid.size() <= 64);
    for (const TObjProposal &P : F.Center->Proposals(QString()))
        Check(P.Id.size() <= 64 && P.ObjId.size() <= 64);
    if (F.Db.QueryInt("SELECT COUNT(*) FROM ObjProposals") > 200)
        F.Db.Exec("DELETE FROM ObjProposals");
    return 0;
}
