// The texts of the object and proposal windows.

#include "mapobjects/UMapObjTexts.h"

#include "map/UMGRS.h"
#include "net/UChatTypes.h"

namespace {

// The text without the blanks and line breaks at its end.
QString CutTrailing(const QString &AText)
{
    // Counts back from the end only, so blanks at the start stay, unlike with trimmed(); a text of
    // nothing but blanks comes out empty.
    qsizetype N = AText.size();
    while (N > 0 && AText.at(N - 1).isSpace())
        --N;
    return AText.left(N);
}

}  // namespace

QString ObjPositionText(double ALat, double ALon)
{
    const QString Coords = FormatCoord(ALat) + QStringLiteral(", ") + FormatCoord(ALon);
    const QString Mgrs = FormatMgrs(ALat, ALon, 5);
    // Mgrs is empty beyond the MGRS bands, as near the poles; without this case the line would
    // show empty text before the brackets.
    if (Mgrs.isEmpty())
        return Coords;
    return Mgrs + QStringLiteral("   (") + Coords + QLatin1Char(')');
}

QString ObjOneLineText(const QString &AText, int AMax)
{
    QString S = AText;
    // CR LF has to go first: it becomes one blank, where the two single replacements below would
    // make two of it.
    S.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    S.replace(QLatin1Char('\n'), QLatin1Char(' '));
    S.replace(QLatin1Char('\r'), QLatin1Char(' '));
    S = S.trimmed();
    // A text of exactly AMax stays whole. With AMax 300, a text of 301 units keeps its first 297
    // and the dots bring it back to 300. The max guards small limits, as left() takes a negative
    // count to mean the whole text.
    if (S.size() > AMax)
        S = S.left(std::max(0, AMax - 3)) + QStringLiteral("...");
    return S;
}

QStringList ProposalChangeLines(const TObjProposal &P)
{
    QStringList L;
    if (P.HasPosition)
        L << QStringLiteral("New position: ") + ObjPositionText(P.Lat, P.Lon);
    if (P.HasName)
        L << QStringLiteral("Name: ") + P.NewName;
    if (P.HasAffiliation)
        L << QStringLiteral("Affiliation: ") + MilAffiliationCaption(P.Affiliation);
    if (P.HasEchelon)
        L << QStringLiteral("Echelon: ") + MilEchelonCaption(P.Echelon);
    if (P.HasPlanned)
        L << (P.Planned ? QStringLiteral("Planned / anticipated: yes") : QStringLiteral("Planned / anticipated: no"));
    // The flag alone says that remarks are proposed, so blank remarks are a wish to clear them and
    // get a line of their own.
    if (P.HasRemarks)
        L << (P.Remarks.trimmed().isEmpty() ? QStringLiteral("Remarks: (cleared)")
                                            : QStringLiteral("Remarks: ") + ObjOneLineText(P.Remarks, 300));
    // An empty list with the flag set is a proposal too, shown as "(none)". Each value is cut to
    // 80 before the joined text is cut to 600, so one long value can't crowd out the others.
    if (P.HasFields) {
        QStringList Parts;
        for (const TObjField &F : P.Fields)
            Parts << F.Name + QStringLiteral(" = ") + ObjOneLineText(F.Value, 80);
        L << QStringLiteral("Properties: ") +
                 (Parts.isEmpty() ? QStringLiteral("(none)") : ObjOneLineText(Parts.join(QStringLiteral(";  ")), 600));
    }
    return L;
}

QString ProposalChangedItems(const TObjProposal &P)
{
    QStringList W;
    if (P.HasPosition)
        W << QStringLiteral("position");
    if (P.HasName)
        W << QStringLiteral("name");
    if (P.HasAffiliation)
        W << QStringLiteral("affiliation");
    if (P.HasEchelon)
        W << QStringLiteral("echelon");
    if (P.HasPlanned)
        W << QStringLiteral("planned");
    if (P.HasRemarks)
        W << QStringLiteral("remarks");
    if (P.HasFields)
        W << QStringLiteral("properties");
    return W.isEmpty() ? QStringLiteral("(nothing)") : W.join(QStringLiteral(", "));
}

bool SameObjFields(const TObjFields &A, const TObjFields &B)
{
    if (A.size() != B.size())
        return false;
    // Goes by position, so the same properties in another order count as different. The size check
    // above keeps B[I] in range.
    for (qsizetype I = 0; I < A.size(); ++I)
        if (A[I].Name.trimmed() != B[I].Name.trimmed() || A[I].Value != B[I].Value)
            return false;
    return true;
}

QString NormalizeRemarks(const QString &AText)
{
    QString S = AText;
    // All kinds of line break become LF before LF becomes CR LF; otherwise a CR LF already there
    // would turn into CR CR LF. "a\r\nb\rc\n" goes through "a\nb\nc\n" and ends as "a\r\nb\r\nc".
    S.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    S.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    S.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return CutTrailing(S);
}
