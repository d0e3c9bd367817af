/*
 * Keeps the three words of the remote-assistance mode in one table, which serves storing, showing
 * and parsing alike, and writes the chosen mode to the settings file that ServiceGroupSetting also
 * reads.
 */
#include "service/UQuarnOutSetting.h"

#include "platform/USettingsStore.h"

#include <QDir>

namespace {
struct TModeRow {
    TQuarnMode Mode;
    const char *Word;
    const char *Caption;
};
// Indexed by the enumerator's value, so the rows must stand in the enum's order: Auto = 2 takes
// the third row.
constexpr TModeRow Modes[] = {
    {TQuarnMode::Off, "off", "Off"},
    {TQuarnMode::Ask, "ask", "Ask each time"},
    {TQuarnMode::Auto, "auto", "Allow without asking"},
};

const TModeRow &RowOf(TQuarnMode AMode)
{
    return Modes[int(AMode)];
}
}  // namespace

QString QuarnModeWord(TQuarnMode AMode)
{
    return QString::fromLatin1(RowOf(AMode).Word);
}

QString QuarnModeCaption(TQuarnMode AMode)
{
    return QString::fromLatin1(RowOf(AMode).Caption);
}

// "\tAsk " is cut to "Ask" and matched. On false, as for blank text, AMode keeps its old value.
bool ParseQuarnMode(const QString &AText, TQuarnMode &AMode)
{
    qsizetype From = 0, To = AText.size();
    while (From < To && AText.at(From).unicode() <= 0x20) ++From;
    while (To > From && AText.at(To - 1).unicode() <= 0x20) --To;
    const QString Word = AText.mid(From, To - From);
    for (const TModeRow &Row : Modes)
        if (Word.compare(QLatin1String(Row.Word), Qt::CaseInsensitive) == 0) {
            AMode = Row.Mode;
            return true;
        }
    return false;
}

QString QuarnModeFile()
{
    QString First = qEnvironmentVariable("XDG_CONFIG_DIRS").section(':', 0, 0);
    // Also reached when the variable starts with ':', which makes its first entry empty.
    if (First.isEmpty()) First = QStringLiteral("/etc/xdg");
    return QDir(First).filePath(QStringLiteral("Dravik IT/Kelvor.conf"));
}

bool WriteQuarnMode(TQuarnMode AMode)
{
    TRegKey Key;
    QString Why;
    if (!Key.OpenFile(QuarnModeFile(), QString(), true, Why)) return false;
    Key.WriteString(QStringLiteral("QuarnOut"), QuarnModeWord(AMode));
    return Key.Flush(Why);
}
