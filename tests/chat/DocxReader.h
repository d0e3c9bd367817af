#pragma once
// Reads a Word document back for tests: the zip entries (name, compression method, bytes) with
// libzip, and the texts of the document's w:t elements with QXmlStreamReader.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <zip.h>

struct TZipEntry {
    QString Name;
    int Method = -1;  // ZIP_CM_DEFLATE, ZIP_CM_STORE, ...
    QByteArray Data;
};

// The entries in the archive's order; false when it does not open as a consistent zip.
inline bool ReadZip(const QString &APath, QList<TZipEntry> &AEntries)
{
    AEntries.clear();
    int Error = 0;
    zip_t *Zip = zip_open(QFile::encodeName(APath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &Error);
    if (!Zip)
        return false;
    bool Ok = true;
    const zip_int64_t Count = zip_get_num_entries(Zip, 0);
    for (zip_int64_t I = 0; I < Count && Ok; ++I) {
        zip_stat_t Stat;
        zip_stat_init(&Stat);
        zip_file_t *File = nullptr;
        Ok = zip_stat_index(Zip, zip_uint64_t(I), 0, &Stat) == 0 && (File = zip_fopen_index(Zip, zip_uint64_t(I), 0));
        if (!Ok)
            break;
        TZipEntry Entry;
        Entry.Name = QString::fromUtf8(Stat.name);
        Entry.Method = Stat.comp_method;
        Entry.Data.resize(qsizetype(Stat.size));
        Ok = zip_fread(File, Entry.Data.data(), Stat.size) == zip_int64_t(Stat.size);
        zip_fclose(File);
        AEntries << Entry;
    }
    zip_discard(Zip);
    return Ok;
}

// Empty when the XML parses; else the parser's error.
inline QString XmlError(const QByteArray &AXml)
{
    QXmlStreamReader Reader(AXml);
    while (!Reader.atEnd())
        Reader.readNext();
    return Reader.hasError() ? Reader.errorString() : QString();
}

// The texts of the w:t elements in document order (title first).
inline QStringList DocumentTexts(const QByteArray &AXml)
{
    QStringList Texts;
    QXmlStreamReader Reader(AXml);
    while (!Reader.atEnd()) {
        if (Reader.readNext() == QXmlStreamReader::StartElement && Reader.qualifiedName() == QLatin1String("w:t"))
            Texts << Reader.readElementText();
    }
    return Texts;
}
