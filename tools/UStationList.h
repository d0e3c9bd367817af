#pragma once
// The station-list XML file: the writer, the tolerant reader and the test that recognises a
// received file as a station list.
//
// The reader is a text scanner, not an XML parser: operators edit these files by hand, and a
// file that is not well-formed XML is read all the same. Addresses are the values of the
// attributes address= and ip= (in double quotes or apostrophes, on any element) and the
// contents of <address>...</address>; comments are skipped (an unterminated one hides the
// rest), names are matched with exact letter case, and only IPv4 addresses are taken.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

extern const QString StationListExportName;     // "kelvor-stations.xml", proposed on export
extern const QString InstalledStationListName;  // "chat-stations.xml", beside the program

// "&" first, then "<", ">" and the double quote; the apostrophe stays.
QString XmlEscape(const QString &AText);
// "&lt;", "&gt;", "&quot;", "&apos;" in that order, then "&amp;" last.
QString XmlUnescape(const QString &AText);
QString StripXmlComments(const QString &AText);

// The scan state of the collectors: the text and what was found so far.
struct TXmlScan
{
    QString Text;
    QStringList Found;
};
// Appends every value of the attribute (unescaped and trimmed, also when empty).
void CollectXmlAttribute(TXmlScan &AScan, const QString &AName);
// Appends every content between the opening and the closing tag (unescaped and trimmed).
void CollectXmlElement(TXmlScan &AScan, const QString &AOpenTag, const QString &ACloseTag);

// The IPv4 addresses of a station-list text, in the order found, duplicates kept; AInvalid
// counts entries that are not blank and not an IPv4 address. Result: the number of addresses.
int ParseStationListXml(const QString &AText, QStringList &AAddresses, int &AInvalid);
// After the XML declaration the next text is the comment "<!-- Kelvor station list." (any case).
bool IsStationListXml(const QString &AText);

struct TStationListEntry
{
    QString Address;
    QString Name;  // the known station's name; informative only, left out when blank
};
// The file's bytes: UTF-8 with byte-order mark, CR LF after every line; blank addresses left out.
QByteArray BuildStationListXml(const QList<TStationListEntry> &AEntries);
// Writes the file in one piece (the old file stays until the new one is complete).
bool SaveStationListXml(const QString &APath, const QList<TStationListEntry> &AEntries, QString &AWhy);
constexpr qint64 StationListFileLimit = 5242880;  // a station list larger than 5 MiB is refused
// Reads a station-list file as UTF-8 text (a byte-order mark is skipped). False with the
// reason when it cannot be read or is larger than ALimit bytes.
bool ReadStationListFile(const QString &APath, qint64 ALimit, QString &AText, QString &AWhy);
