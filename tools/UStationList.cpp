/*
 * Writes and reads the station list as XML, using plain text searches instead of an XML parser.
 * Saving builds the whole file in memory and then replaces the target in one step. Reading is
 * split: ReadStationListFile only yields the text, which the caller hands to IsStationListXml to
 * recognise an export or to ParseStationListXml for the addresses. The parser removes comments
 * first, then lets the collectors gather candidates into one shared TXmlScan, and only at the end
 * sorts valid IPv4 addresses from invalid ones.
 */
#include "tools/UStationList.h"

#include "net/UChatTypes.h"
#include "net/UNetInfo.h"
#include "platform/safefile.h"

#include <QSaveFile>

#include <cerrno>

const QString StationListExportName = QStringLiteral("kelvor-stations.xml");
const QString InstalledStationListName = QStringLiteral("chat-stations.xml");

namespace {

bool IsScanBlank(QChar AChar)
{
    return AChar == '\t' || AChar == '\n' || AChar == '\r' || AChar == ' ';
}

// Returns the text's size when only blanks are left, so callers must check the result before
// reading a character there.
qsizetype SkipScanBlanks(const QString &AText, qsizetype APos)
{
    while (APos < AText.size() && IsScanBlank(AText.at(APos)))
        ++APos;
    return APos;
}

QString TrimLeftText(const QString &AText)
{
    qsizetype First = 0;
    // Drops every character up to and including the space, control characters too, which is wider
    // than IsScanBlank.
    while (First < AText.size() && AText.at(First).unicode() <= ' ')
        ++First;
    return AText.mid(First);
}

}  // namespace

QString XmlEscape(const QString &AText)
{
    QString Result = AText;
    // The ampersand goes first; done later, it would escape the entities just made and turn "<"
    // into "&amp;lt;".
    Result.replace("&", "&amp;");
    Result.replace("<", "&lt;");
    Result.replace(">", "&gt;");
    Result.replace("\"", "&quot;");
    return Result;
}

QString XmlUnescape(const QString &AText)
{
    QString Result = AText;
    Result.replace("&lt;", "<");
    Result.replace("&gt;", ">");
    Result.replace("&quot;", "\"");
    Result.replace("&apos;", "'");
    // The ampersand goes last, so that "&amp;lt;" gives back the text "&lt;" and not "<". Numeric
    // references such as "&#38;" stay as they are.
    Result.replace("&amp;", "&");
    return Result;
}

// Each comment is cut from its "<!--" to the end of its "-->" and the search starts over, so a
// "<!--" that only forms once a comment is gone ("<!<!-- x -->--") opens a comment too. Built
// in one pass, so that a file of many comments costs no more than its length.
QString StripXmlComments(const QString &AText)
{
    const QString Open = QStringLiteral("<!--");
    const QString Close = QStringLiteral("-->");
    QString Kept;
    Kept.reserve(AText.size());
    qsizetype Pos = 0;
    for (;;) {
        // Kept holds no "<!--"; one may form across the join with the rest.
        qsizetype OpenEnd = -1;
        // Looks for an opening split across the join. With "<!" kept and "--" next, K = 2 matches:
        // the two kept characters are dropped and the comment's content starts at Pos + 2.
        for (int K = 3; K >= 1 && OpenEnd < 0; --K)
            if (Kept.endsWith(Open.left(K)) && QStringView(AText).mid(Pos).startsWith(Open.mid(K))) {
                Kept.chop(K);
                OpenEnd = Pos + 4 - K;
            }
        if (OpenEnd < 0) {
            const qsizetype At = AText.indexOf(Open, Pos);
            if (At < 0) {
                Kept += QStringView(AText).mid(Pos);
                return Kept;
            }
            Kept += QStringView(AText).mid(Pos, At - Pos);
            OpenEnd = At + 4;
        }
        // Searching from behind the opening keeps its own dashes from counting towards the end, so
        // "<!-->" does not close itself.
        const qsizetype At = AText.indexOf(Close, OpenEnd);
        if (At < 0)
            return Kept;  // an unterminated comment swallows the rest
        Pos = At + 3;
    }
}

// Collects the quoted value of each attribute with this name, whatever element it stands in.
// Blanks around the equals sign and either kind of quote are accepted, but the name must match in
// case.
void CollectXmlAttribute(TXmlScan &AScan, const QString &AName)
{
    const QString &Text = AScan.Text;
    qsizetype From = 0;
    // An empty name would match without moving From forward, and the loop would not end.
    while (!AName.isEmpty() && From < Text.size()) {
        const qsizetype At = Text.indexOf(AName, From, Qt::CaseSensitive);
        if (At < 0)
            return;
        From = At + AName.size();  // where the search goes on when this is no attribute
        if (At > 0) {
            const QChar Before = Text.at(At - 1);
            // The name must start here and not be the tail of a longer one: "ip" is not taken out
            // of "zip".
            if (!IsScanBlank(Before) && Before != '/' && Before != '<')
                continue;
        }
        qsizetype Pos = SkipScanBlanks(Text, At + AName.size());
        if (Pos >= Text.size() || Text.at(Pos) != '=')
            continue;
        Pos = SkipScanBlanks(Text, Pos + 1);
        if (Pos >= Text.size() || (Text.at(Pos) != '"' && Text.at(Pos) != '\''))
            continue;
        const QChar Quote = Text.at(Pos);
        const qsizetype Start = Pos + 1;
        qsizetype End = Text.indexOf(Quote, Start);
        // A value without its closing quote runs to the end of the text; From then lies past the
        // end and stops the loop.
        if (End < 0)
            End = Text.size();
        // Entities are decoded only after the value is cut out, so a "&quot;" inside it does not
        // end it early.
        AScan.Found << TrimText(XmlUnescape(Text.mid(Start, End - Start)));
        From = End + 1;
    }
}

// Both tags are matched literally, so an opening tag with attributes or extra blanks is not found.
// Unlike an unclosed attribute value, an unclosed element is dropped and ends the scan.
void CollectXmlElement(TXmlScan &AScan, const QString &AOpenTag, const QString &ACloseTag)
{
    const QString &Text = AScan.Text;
    qsizetype From = 0;
    while (!AOpenTag.isEmpty() && !ACloseTag.isEmpty() && From < Text.size()) {
        const qsizetype Open = Text.indexOf(AOpenTag, From, Qt::CaseSensitive);
        if (Open < 0)
            return;
        const qsizetype Start = Open + AOpenTag.size();
        const qsizetype Close = Text.indexOf(ACloseTag, Start, Qt::CaseSensitive);
        if (Close < 0)
            return;
        AScan.Found << TrimText(XmlUnescape(Text.mid(Start, Close - Start)));
        From = Close + ACloseTag.size();
    }
}

// Results come grouped by the three searches, not in file order, and duplicates are kept. Empty
// entries count neither way: one valid, one malformed and one empty entry give a return value of 1
// and AInvalid = 1.
int ParseStationListXml(const QString &AText, QStringList &AAddresses, int &AInvalid)
{
    AAddresses.clear();
    AInvalid = 0;
    TXmlScan Scan;
    Scan.Text = StripXmlComments(AText);
    if (Scan.Text.isEmpty())
        return 0;
    CollectXmlAttribute(Scan, QStringLiteral("address"));
    CollectXmlAttribute(Scan, QStringLiteral("ip"));
    CollectXmlElement(Scan, QStringLiteral("<address>"), QStringLiteral("</address>"));
    for (const QString &Entry : Scan.Found) {  // trimmed by the collectors
        if (Entry.isEmpty())
            continue;
        quint32 Value = 0;
        // Value is needed only for the call; the address is kept as the text that was written.
        if (ParseIPv4(Entry, Value))
            AAddresses << Entry;
        else
            ++AInvalid;
    }
    return int(AAddresses.size());
}

// Needs the text with its comments still in place, since the opening comment is what marks an
// export. A hand-written list without it gives false, though ParseStationListXml can still read
// its addresses.
bool IsStationListXml(const QString &AText)
{
    QString Text = AText;
    // TrimLeftText would not remove a byte order mark, as its code lies far above the space.
    if (Text.startsWith(QChar(0xFEFF)))
        Text.remove(0, 1);
    Text = TrimLeftText(Text);
    if (!Text.startsWith("<?xml", Qt::CaseInsensitive))
        return false;
    const qsizetype End = Text.indexOf("?>");
    if (End < 0)
        return false;
    return TrimLeftText(Text.mid(End + 2)).startsWith("<!-- Kelvor station list.", Qt::CaseInsensitive);
}

QByteArray BuildStationListXml(const QList<TStationListEntry> &AEntries)
{
    // IsStationListXml looks for the start of this comment, so rewording its first line means
    // changing the test there too.
    QStringList Lines{
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        QStringLiteral("<!-- Kelvor station list."),
        QStringLiteral("     Addresses of stations that a broadcast cannot reach."),
        QStringLiteral("     Safe to edit by hand: one station element per address,"),
        QStringLiteral("     attribute order does not matter, and a commented-out"),
        QStringLiteral("     station stays out. -->"),
        QStringLiteral("<stations>"),
    };
    for (const TStationListEntry &Entry : AEntries) {
        const QString Address = TrimText(Entry.Address);
        if (Address.isEmpty())
            continue;
        QString Line = "  <station address=\"" + XmlEscape(Address) + "\"";
        // A name of blanks only is left out; otherwise it is written untrimmed, while the address
        // is trimmed.
        if (!TrimText(Entry.Name).isEmpty())
            Line += " name=\"" + XmlEscape(Entry.Name) + "\"";
        Lines << Line + " />";
    }
    Lines << QStringLiteral("</stations>");
    return QByteArray("\xEF\xBB\xBF") + (Lines.join("\r\n") + "\r\n").toUtf8();
}

bool SaveStationListXml(const QString &APath, const QList<TStationListEntry> &AEntries, QString &AWhy)
{
    AWhy.clear();
    QSaveFile File(APath);
    const QByteArray Bytes = BuildStationListXml(AEntries);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure at any of
    // these steps leaves an existing list untouched.
    if (!File.open(QIODevice::WriteOnly) || File.write(Bytes) != Bytes.size() || !File.commit()) {
        AWhy = File.errorString();
        return false;
    }
    return true;
}

bool ReadStationListFile(const QString &APath, qint64 ALimit, QString &AText, QString &AWhy)
{
    AText.clear();
    AWhy.clear();
    QByteArray Bytes;
    int Error = 0;
    if (!ReadFileLimited(APath, ALimit, Bytes, Error)) {
        // The size limit gets its own wording because the system's text for EFBIG would not tell
        // the limit.
        AWhy = Error == EFBIG ? QString("the file is larger than %1 bytes").arg(ALimit) : ErrnoText(Error);
        return false;
    }
    // BuildStationListXml puts this mark in front; it is removed so that the text starts with the
    // XML itself.
    if (Bytes.startsWith("\xEF\xBB\xBF"))
        Bytes.remove(0, 3);
    AText = QString::fromUtf8(Bytes);
    return true;
}
