/*
 * Keeps a centre's command words with their handlers and serves them in two ways. RegisterWords
 * offers the rows to the engine's table, while HandleCommand searches the same list and runs the
 * handler directly. Words added after RegisterWords do not reach the engine.
 */
#include "net/UCentre.h"

#include "net/UChatCore.h"

#include <algorithm>

void TCentre::AddWord(const QString &AWord, int AMinFields, TCentreHandler AHandler, bool AStreams)
{
    AddWord(TCentreWord{AWord, AMinFields, std::move(AHandler), AStreams});
}

void TCentre::AddWord(TCentreWord AWord)
{
    FWords.append(std::move(AWord));
}

bool TCentre::RegisterWords(TChatEngine &AEngine, QString &ATaken) const
{
    ATaken.clear();
    for (const TCentreWord &W : FWords) {
        if (!AEngine.AddCommand(W.Word, W.MinFields, W.Handler, W.Streams)) {
            ATaken = W.Word;
            return false;
        }
    }
    return true;
}

bool TCentre::HandleCommand(TPeerConnection &AConnection, const QString &ACmd, const QStringList &AParts,
                            const QString &AFromGuid, const QString &AFromName, qint64 ASignedMs) const
{
    // The first row with the word decides; a second row with the same word would never run here.
    for (const TCentreWord &W : FWords) {
        if (W.Word != ACmd)
            continue;
        // The table's own rule: at least the four fields every header has.
        if (AParts.size() >= std::max(W.MinFields, 4))
            W.Handler(TCommandCall{AConnection, AParts, AFromGuid, AFromName, ASignedMs});
        return true;
    }
    return false;
}
