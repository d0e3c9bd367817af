/*
 * Turns stored chat rows into a minimal Word document. ExportRowsToDocx is the outer call:
 * ExportLines makes one text line of each kept row, BuildDocumentXml wraps the title and lines in
 * paragraphs, and ExportDocx zips that XML with two fixed parts. Failures in the zip work travel
 * as exceptions, raised through ExportFail with libzip's reason, until ExportRowsToDocx turns them
 * into false and a message. The functions share no changing state.
 */
#include "chat/UDocExport.h"

#include "chat/UDataStore.h"

#include <QByteArray>
#include <QFile>

#include <zip.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace {

const char XmlDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

QByteArray ContentTypesXml()
{
    return QByteArray(XmlDecl)
           + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/word/document.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
             "</Types>";
}

QByteArray RelsXml()
{
    return QByteArray(XmlDecl)
           + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"word/document.xml\"/>"
             "</Relationships>";
}

bool IsXmlChar(char32_t ACode)
{
    return ACode == 0x9 || ACode == 0xA || ACode == 0xD || (ACode >= 0x20 && ACode <= 0xD7FF)
           || (ACode >= 0xE000 && ACode <= 0xFFFD) || (ACode >= 0x10000 && ACode <= 0x10FFFF);
}

QString ZipErrorText(zip_error_t *AError)
{
    return QString::fromUtf8(zip_error_strerror(AError));
}

[[noreturn]] void ExportFail(const QString &AText)
{
    throw std::runtime_error(AText.toStdString());
}

// The text as XML character data (see BuildDocumentXml).
QString XmlEscape(const QString &AText)
{
    // One pass over the UTF-16 units, so an entity just written is never escaped again: "a<b"
    // gives "a&lt;b", while a typed "&lt;" gives "&amp;lt;".
    QString Out;
    Out.reserve(AText.size() + 16);
    for (qsizetype I = 0; I < AText.size(); ++I) {
        const QChar C = AText.at(I);
        // Must come before the surrogate test below, which would drop both halves of a valid pair.
        if (C.isHighSurrogate() && I + 1 < AText.size() && AText.at(I + 1).isLowSurrogate()) {
            Out += C;
            Out += AText.at(++I);  // a whole pair: a character above U+FFFF, always allowed
            continue;
        }
        if (C.isSurrogate() || !IsXmlChar(C.unicode()))
            continue;
        switch (C.unicode()) {
        case '&': Out += QLatin1String("&amp;"); break;
        case '<': Out += QLatin1String("&lt;"); break;
        case '>': Out += QLatin1String("&gt;"); break;
        case '"': Out += QLatin1String("&quot;"); break;
        default: Out += C;
        }
    }
    return Out;
}

}  // namespace

QString BuildDocumentXml(const QString &ATitle, const QStringList &ALines)
{
    // w:sz counts half-points, so 32 is 16 points. xml:space="preserve" keeps leading and trailing
    // blanks, which Word would otherwise trim.
    QString Xml = QString::fromLatin1(XmlDecl)
                  + "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                    "<w:p><w:r><w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr><w:t xml:space=\"preserve\">"
                  + XmlEscape(ATitle) + "</w:t></w:r></w:p>";
    for (const QString &Line : ALines)
        Xml += "<w:p><w:r><w:t xml:space=\"preserve\">" + XmlEscape(Line) + "</w:t></w:r></w:p>";
    Xml += "<w:sectPr/></w:body></w:document>";
    return Xml;
}

void ExportDocx(const QString &AFileName, const QString &ATitle, const QStringList &ALines)
{
    // libzip reads the buffers only when the archive is closed: they live until then.
    const QByteArray Parts[3] = {ContentTypesXml(), RelsXml(), BuildDocumentXml(ATitle, ALines).toUtf8()};
    // Paired with Parts by index: both arrays must keep the same order.
    const char *Names[3] = {"[Content_Types].xml", "_rels/.rels", "word/document.xml"};

    int Code = 0;
    zip_t *Zip = zip_open(QFile::encodeName(AFileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &Code);
    if (!Zip) {
        zip_error_t Error;
        // There is no archive to ask for the error, so it is rebuilt from Code; its text is copied
        // out before zip_error_fini releases it.
        zip_error_init_with_code(&Error, Code);
        const QString Text = ZipErrorText(&Error);
        zip_error_fini(&Error);
        ExportFail("Cannot create " + AFileName + ": " + Text);
    }
    for (int I = 0; I < 3; ++I) {
        // The final 0 leaves the buffer's ownership with Parts; libzip must not free it.
        zip_source_t *Source = zip_source_buffer(Zip, Parts[I].constData(), zip_uint64_t(Parts[I].size()), 0);
        // Once added, the source belongs to the archive; after a failed add it is still ours and
        // must be freed below.
        const zip_int64_t Index = Source ? zip_file_add(Zip, Names[I], Source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (Index < 0) {
            if (Source)
                zip_source_free(Source);
            // The error lives inside the archive, so its text is taken before zip_discard frees
            // it.
            const QString Text = ZipErrorText(zip_get_error(Zip));
            zip_discard(Zip);
            ExportFail("Cannot write " + AFileName + ": " + Text);
        }
        // Level 0 selects the default Deflate level; it does not mean storing uncompressed.
        if (zip_set_file_compression(Zip, zip_uint64_t(Index), ZIP_CM_DEFLATE, 0) != 0) {
            const QString Text = ZipErrorText(zip_get_error(Zip));
            zip_discard(Zip);
            ExportFail("Cannot write " + AFileName + ": " + Text);
        }
    }
    if (zip_close(Zip) != 0) {  // the file is written here
        // A failed zip_close leaves the archive open, so it still has to be discarded.
        const QString Text = ZipErrorText(zip_get_error(Zip));
        zip_discard(Zip);
        ExportFail("Cannot write " + AFileName + ": " + Text);
    }
}

QStringList ExportLines(const QList<TChatMessageRow> &ARows)
{
    QStringList Lines;
    for (const TChatMessageRow &Row : ARows) {
        if (Row.Deleted)
            continue;
        const QString Time = StoredTsText(Row.Ts);
        // Passing all strings to one arg call fills the places in a single pass: a body that
        // contains "%1" is kept as typed.
        if (Row.Kind == mkFile)
            Lines << QString("[%1] %2 sent file: %3").arg(Time, Row.PeerName, Row.FileName);
        else
            Lines << QString("[%1] %2: %3").arg(Time, Row.PeerName, Row.Body);
    }
    return Lines;
}

bool ExportRowsToDocx(const QString &AFileName, const QString &ATitle, const QList<TChatMessageRow> &ARows,
                      QString &AError)
{
    AError.clear();
    try {
        // ExportLines runs inside the try as well, so an exception while making the lines is also
        // reported through AError.
        ExportDocx(AFileName, ATitle, ExportLines(ARows));
        return true;
    } catch (const std::exception &E) {
        AError = QString::fromStdString(E.what());
    } catch (...) {
        AError = "unknown error";
    }
    return false;
}
