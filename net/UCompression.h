#pragma once
// zlib compression of texts, files and chunks; decompression straight into a file with a
// running CRC; and the list of file types that compression does not shrink.

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

// A stream that does not inflate, ends early or inflates beyond the caller's limit; the
// receivers turn it into their own refusal texts.
class EZlibError : public std::runtime_error
{
public:
    explicit EZlibError(const QString &AWhat) : std::runtime_error(AWhat.toStdString()) {}
};

// When on (the default), IsAlreadyCompressed recognises compressed file types. Written by the
// settings, read by any thread.
void SetSkipCompressedTypes(bool AOn);
bool SkipCompressedTypes();

// zlib stream (RFC 1950) at the default level.
QByteArray ZCompress(const QByteArray &ABytes);

// The inflated bytes. AMaxSize >= 0 bounds the output: a stream that would inflate beyond it
// is refused, so a small payload cannot grow without limit. Raises EZlibError.
QByteArray ZDecompress(const QByteArray &ABytes, qint64 AMaxSize = -1);

// Inflates into AFileName (created, or replaced) and returns the CRC text of what was written;
// ACount = bytes written. Raises EZlibError for a bad stream (what was written stays) and
// when the file cannot be created or written.
QString ZDecompressToFile(const QByteArray &ABytes, const QString &AFileName, qint64 &ACount,
                          qint64 AMaxSize = -1);

// Inflates ABytes in pieces of at most 65,536 bytes, handing each to ASink as it comes, so a
// large stream never sits whole in memory. Raises EZlibError like ZDecompress; an exception
// of ASink passes through.
void ZDecompressToSink(const QByteArray &ABytes, const std::function<void(const char *, int)> &ASink);

bool IsAlreadyCompressed(const QString &AFileName);

// The compressed form when strictly shorter, else the bytes unchanged.
QByteArray CompressIfSmaller(const QByteArray &ABytes, bool &ACompressed);
