// TIFF block decoders: LZW, PackBits, Deflate (zlib) and JPEG (libjpeg-turbo).

#include "map/UTiffDecode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <zlib.h>

QByteArray LzwDecode(const QByteArray &AData, int64_t AExpected)
{
    if (AExpected <= 0)
        return QByteArray();
    // Reserved, not touched: a block that ends early costs only the pages it wrote.
    QByteArray Out(AExpected, Qt::Uninitialized);
    uint8_t *O = reinterpret_cast<uint8_t *>(Out.data());
    const uint8_t *In = reinterpret_cast<const uint8_t *>(AData.constData());
    const int64_t InBytes = AData.size();
    const int64_t InBits = InBytes * 8;

    // Each entry: the entry it extends, the first and last byte of its string and its length.
    struct TEntry {
        uint16_t Prefix;
        uint8_t First, Last;
        uint16_t Len;
    };
    constexpr int TableSize = 4096, ClearCode = 256, EndCode = 257, FirstFree = 258;
    std::vector<TEntry> Table(TableSize);
    for (int I = 0; I < 256; ++I)
        Table[I] = {0, uint8_t(I), uint8_t(I), 1};

    int Width = 9, Next = FirstFree, Prev = -1;
    int64_t BitPos = 0, Pos = 0;
    while (Pos < AExpected && InBits - BitPos >= Width) {
        // Width bits, most significant first, from the three bytes that hold them.
        const int64_t Byte = BitPos >> 3;
        const int Shift = int(BitPos & 7);
        uint32_t Window = uint32_t(In[Byte]) << 16;
        if (Byte + 1 < InBytes)
            Window |= uint32_t(In[Byte + 1]) << 8;
        if (Byte + 2 < InBytes)
            Window |= In[Byte + 2];
        const int Code = int((Window >> (24 - Shift - Width)) & ((1u << Width) - 1));
        BitPos += Width;

        if (Code == ClearCode) {
            Width = 9;
            Next = FirstFree;
            Prev = -1;
            continue;
        }
        if (Code == EndCode)
            break;
        if (Prev < 0) {
            if (Code > 255)
                break;
        } else {
            if (Code > Next)
                break;
            if (Next < TableSize) {
                // A code equal to the next free entry names the string being defined now.
                const uint8_t Tail = Code == Next ? Table[Prev].First : Table[Code].First;
                Table[Next] = {uint16_t(Prev), Table[Prev].First, Tail, uint16_t(Table[Prev].Len + 1)};
                ++Next;
                // TIFF's early change: wider codes one entry before the table needs them.
                if (Next == (1 << Width) - 1 && Width < 12)
                    ++Width;
            }
        }
        // The string, written back to front; only the bytes below the expected length.
        const int64_t End = Pos + Table[Code].Len;
        int C = Code;
        for (int64_t I = End - 1; I >= Pos; --I) {
            if (I < AExpected)
                O[I] = Table[C].Last;
            C = Table[C].Prefix;
        }
        Pos = End;
        Prev = Code;
    }
    Out.truncate(std::min(Pos, AExpected));
    return Out;
}

QByteArray PackBitsDecode(const QByteArray &AData, int64_t AExpected)
{
    if (AExpected <= 0)
        return QByteArray();
    QByteArray Out(AExpected, Qt::Uninitialized);
    char *O = Out.data();
    const char *In = AData.constData();
    const int64_t N = AData.size();
    int64_t I = 0, Pos = 0;
    while (I < N && Pos < AExpected) {
        const int H = int8_t(In[I++]);
        if (H >= 0) {
            const int64_t Count = std::min<int64_t>({H + 1, N - I, AExpected - Pos});
            std::memcpy(O + Pos, In + I, size_t(Count));
            Pos += Count;
            I += H + 1;
        } else if (H != -128) {
            if (I >= N)
                break;
            const int64_t Count = std::min<int64_t>(1 - H, AExpected - Pos);
            std::memset(O + Pos, In[I++], size_t(Count));
            Pos += Count;
        }
    }
    Out.truncate(Pos);
    return Out;
}

QByteArray InflateBytes(const QByteArray &AData, int64_t AExpected)
{
    if (AExpected <= 0 || AExpected > int64_t(UINT32_MAX))
        return QByteArray();
    QByteArray Out(AExpected, Qt::Uninitialized);
    z_stream Z {};
    if (inflateInit2(&Z, 15) != Z_OK)
        return QByteArray();
    Z.next_out = reinterpret_cast<Bytef *>(Out.data());
    Z.avail_out = uInt(AExpected);
    const Bytef *In = reinterpret_cast<const Bytef *>(AData.constData());
    int64_t InLeft = AData.size();
    int Ret = Z_OK;
    while (Ret == Z_OK && Z.avail_out > 0) {
        if (Z.avail_in == 0) {
            if (InLeft == 0)
                break;
            const uInt Chunk = uInt(std::min<int64_t>(InLeft, 1 << 30));
            Z.next_in = const_cast<Bytef *>(In);
            Z.avail_in = Chunk;
            In += Chunk;
            InLeft -= Chunk;
        }
        Ret = inflate(&Z, Z_NO_FLUSH);
    }
    const int64_t Produced = int64_t(AExpected) - Z.avail_out;
    inflateEnd(&Z);
    Out.truncate(Produced);
    return Out;
}

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: back to the decoder's
// set-jump point. Warnings (corrupt data the library works around) are not printed.
struct TJpegError {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr AInfo)
{
    std::longjmp(reinterpret_cast<TJpegError *>(AInfo->err)->Jump, 1);
}

void JpegQuietMessage(j_common_ptr, int) {}
void JpegQuietOutput(j_common_ptr) {}

// Working memory of one decode (progressive images buffer all coefficients).
constexpr long JpegMemoryLimit = 512L << 20;

}  // namespace

bool DecodeJpegRgb(const QByteArray &ABlock, const QByteArray &ATables, int APhotometric, int AExpectWidth,
                   int AExpectHeight, int AAltHeight, int &AWidth, int &AHeight, std::vector<uint8_t> &ARgb)
{
    AWidth = AHeight = 0;
    ARgb.clear();
    if (ABlock.isEmpty())
        return false;
    // TIFF keeps the tables apart: tables without their end-of-image marker, then the block
    // without its start-of-image marker, make one stream.
    QByteArray Tables = ATables;
    if (Tables.endsWith("\xFF\xD9"))
        Tables.chop(2);
    QByteArray Stream = Tables;
    if (!Tables.isEmpty() && ABlock.startsWith("\xFF\xD8"))
        Stream += ABlock.mid(2);
    else
        Stream += ABlock;

    // Nothing with a destructor is created between setjmp and the last libjpeg call but ARgb,
    // which belongs to the caller.
    jpeg_decompress_struct Info;
    TJpegError Err;
    Info.err = jpeg_std_error(&Err.Pub);
    Err.Pub.error_exit = JpegErrorExit;
    Err.Pub.emit_message = JpegQuietMessage;
    Err.Pub.output_message = JpegQuietOutput;
    if (setjmp(Err.Jump)) {
        jpeg_destroy_decompress(&Info);
        ARgb.clear();
        AWidth = AHeight = 0;
        return false;
    }
    jpeg_create_decompress(&Info);
    Info.mem->max_memory_to_use = JpegMemoryLimit;
    jpeg_mem_src(&Info, reinterpret_cast<const unsigned char *>(Stream.constData()), (unsigned long)Stream.size());
    const bool Header = jpeg_read_header(&Info, TRUE) == JPEG_HEADER_OK;
    const int W = Header ? int(Info.image_width) : 0, H = Header ? int(Info.image_height) : 0;
    if (!Header || W != AExpectWidth || !(H == AExpectHeight || (AAltHeight > 0 && H == AAltHeight)) || W < 1 ||
        H < 1) {
        jpeg_destroy_decompress(&Info);
        return false;
    }
    // The TIFF says how the colours are coded; the JPEG's own markers are not trusted for it.
    if (Info.num_components == 3) {
        if (APhotometric == 2)
            Info.jpeg_color_space = JCS_RGB;
        else if (APhotometric == 6)
            Info.jpeg_color_space = JCS_YCbCr;
    }
    Info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&Info);
    if (Info.output_components != 3 || int(Info.output_width) != W || int(Info.output_height) != H) {
        jpeg_destroy_decompress(&Info);
        return false;
    }
    ARgb.resize(size_t(W) * H * 3);
    while (Info.output_scanline < Info.output_height) {
        JSAMPROW Row = ARgb.data() + size_t(Info.output_scanline) * W * 3;
        if (jpeg_read_scanlines(&Info, &Row, 1) != 1)
            break;
    }
    const bool Complete = Info.output_scanline == Info.output_height;
    if (Complete)
        jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    if (!Complete) {
        ARgb.clear();
        return false;
    }
    AWidth = W;
    AHeight = H;
    return true;
}
