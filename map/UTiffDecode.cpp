// TIFF block decoders: LZW, PackBits, Deflate (libdeflate and zlib) and JPEG (libjpeg-turbo).

#include "map/UTiffDecode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <libdeflate.h>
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

    // A code's string is its prefix's string plus one byte, and that prefix string was written
    // to the output just before the byte: so each entry is a place in the output (its first
    // occurrence) and a length, and decoding a code is one copy. Entries 0-255 are the bytes.
    struct TEntry {
        int64_t Offset;
        int32_t Len;
    };
    constexpr int TableSize = 4096, ClearCode = 256, EndCode = 257, FirstFree = 258;
    TEntry Table[TableSize];

    int Width = 9, Next = FirstFree, Prev = -1;
    int64_t PrevPos = 0;
    int32_t PrevLen = 0;
    int64_t Pos = 0, InPos = 0;
    // Input bits, most significant first, left-aligned; Have of them are valid.
    uint64_t Bits = 0;
    int Have = 0;
    while (Pos < AExpected) {
        if (Have < Width) {
            while (Have <= 56 && InPos < InBytes) {
                Bits |= uint64_t(In[InPos++]) << (56 - Have);
                Have += 8;
            }
            if (Have < Width)
                break;
        }
        const int Code = int(Bits >> (64 - Width));
        Bits <<= Width;
        Have -= Width;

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
                // The previous string plus the first byte of this one (of the previous one when
                // the code is the entry being defined now): both stand at PrevPos onwards.
                Table[Next] = {PrevPos, PrevLen + 1};
                ++Next;
                // TIFF's early change: wider codes one entry before the table needs them.
                if (Next == (1 << Width) - 1 && Width < 12)
                    ++Width;
            }
        }
        // The string at the current position; only the bytes below the expected length.
        int32_t Len;
        if (Code < 256) {
            Len = 1;
            O[Pos] = uint8_t(Code);
        } else {
            const TEntry E = Table[Code];
            Len = E.Len;
            const uint8_t *Src = O + E.Offset;
            uint8_t *Dst = O + Pos;
            if (E.Offset + Len <= Pos && Pos + Len + 8 <= AExpected) {
                // The source lies wholly before the destination: eight bytes at a time through
                // a word (a chunk's ends may overlap), the overrun landing on bytes that later
                // strings overwrite.
                for (int32_t I = 0; I < Len; I += 8) {
                    uint64_t Word;
                    std::memcpy(&Word, Src + I, 8);
                    std::memcpy(Dst + I, &Word, 8);
                }
            } else {
                // The entry defined by this very code ends with its own first byte; and the
                // last string of the block may pass the expected length.
                const int64_t Count = std::min<int64_t>(Len, AExpected - Pos);
                for (int64_t I = 0; I < Count; ++I)
                    Dst[I] = Src[I];
            }
        }
        PrevPos = Pos;
        PrevLen = Len;
        Pos += Len;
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

namespace {

// libdeflate's decompressor: one per thread, made on first use and kept (it is a table of
// a few dozen kilobytes, too large to build per block).
libdeflate_decompressor *Decompressor()
{
    struct THolder {
        libdeflate_decompressor *D = libdeflate_alloc_decompressor();
        ~THolder() { libdeflate_free_decompressor(D); }
    };
    thread_local THolder Holder;
    return Holder.D;
}

// zlib's streaming inflate: the bytes up to a break in the data, or up to the expected length.
QByteArray InflateStreaming(const QByteArray &AData, int64_t AExpected)
{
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

}  // namespace

QByteArray InflateBytes(const QByteArray &AData, int64_t AExpected)
{
    if (AExpected <= 0 || AExpected > int64_t(UINT32_MAX))
        return QByteArray();
    // A whole, sound stream (nearly every block) in one pass of libdeflate straight into the
    // output; a damaged, truncated or longer one goes through zlib, whose output ends where
    // the data breaks or the expected length is reached.
    if (libdeflate_decompressor *D = Decompressor()) {
        QByteArray Out(AExpected, Qt::Uninitialized);
        size_t Produced = 0;
        if (libdeflate_zlib_decompress(D, AData.constData(), size_t(AData.size()), Out.data(), size_t(AExpected),
                                       &Produced) == LIBDEFLATE_SUCCESS) {
            Out.truncate(qsizetype(Produced));
            return Out;
        }
    }
    return InflateStreaming(AData, AExpected);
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

bool DecodeJpegInto(const QByteArray &ABlock, const QByteArray &ATables, int APhotometric, int AExpectWidth,
                    int AExpectHeight, int AAltHeight, TJpegLayout ALayout, const TJpegAlloc &AAlloc)
{
    if (ABlock.isEmpty() || !AAlloc)
        return false;
    // TIFF keeps the tables apart: tables without their end-of-image marker, then the block
    // without its start-of-image marker, make one stream.
    qsizetype TablesLen = ATables.size();
    if (ATables.endsWith("\xFF\xD9"))
        TablesLen -= 2;
    const qsizetype Skip = TablesLen > 0 && ABlock.startsWith("\xFF\xD8") ? 2 : 0;
    QByteArray Stream(TablesLen + ABlock.size() - Skip, Qt::Uninitialized);
    std::memcpy(Stream.data(), ATables.constData(), size_t(TablesLen));
    std::memcpy(Stream.data() + TablesLen, ABlock.constData() + Skip, size_t(ABlock.size() - Skip));

    // Nothing with a destructor is created between setjmp and the last libjpeg call; the
    // pixels belong to the caller.
    jpeg_decompress_struct Info;
    TJpegError Err;
    Info.err = jpeg_std_error(&Err.Pub);
    Err.Pub.error_exit = JpegErrorExit;
    Err.Pub.emit_message = JpegQuietMessage;
    Err.Pub.output_message = JpegQuietOutput;
    if (setjmp(Err.Jump)) {
        jpeg_destroy_decompress(&Info);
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
    // Straight into the caller's pixels in their own layout: libjpeg-turbo's colour converters
    // write RGB, BGR or RGBX rows, so no row is copied or reordered afterwards.
    const int PixelBytes = ALayout == jlRgbx ? 4 : 3;
    Info.out_color_space = ALayout == jlRgb ? JCS_RGB : ALayout == jlBgr ? JCS_EXT_BGR : JCS_EXT_RGBX;
    jpeg_start_decompress(&Info);
    // A grey JPEG comes out as RGB too (its one component repeated).
    if (Info.output_components != PixelBytes || int(Info.output_width) != W || int(Info.output_height) != H) {
        jpeg_destroy_decompress(&Info);
        return false;
    }
    uint8_t *Pixels = nullptr;
    try {
        Pixels = AAlloc(W, H);
    } catch (...) {
        Pixels = nullptr;
    }
    if (!Pixels) {
        jpeg_destroy_decompress(&Info);
        return false;
    }
    const size_t RowBytes = size_t(W) * PixelBytes;
    while (Info.output_scanline < Info.output_height) {
        // As many rows as the decoder gives in one call (an iMCU row at most).
        JSAMPROW Rows[16];
        const JDIMENSION First = Info.output_scanline;
        const int Count = int(std::min<JDIMENSION>(16, Info.output_height - First));
        for (int I = 0; I < Count; ++I)
            Rows[I] = Pixels + size_t(First + I) * RowBytes;
        if (jpeg_read_scanlines(&Info, Rows, JDIMENSION(Count)) == 0)
            break;
    }
    const bool Complete = Info.output_scanline == Info.output_height;
    if (Complete)
        jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    return Complete;
}

bool DecodeJpegRgb(const QByteArray &ABlock, const QByteArray &ATables, int APhotometric, int AExpectWidth,
                   int AExpectHeight, int AAltHeight, int &AWidth, int &AHeight, std::vector<uint8_t> &ARgb)
{
    AWidth = AHeight = 0;
    ARgb.clear();
    int W = 0, H = 0;
    const bool Ok = DecodeJpegInto(ABlock, ATables, APhotometric, AExpectWidth, AExpectHeight, AAltHeight, jlRgb,
                                   [&](int AW, int AH) {
                                       W = AW;
                                       H = AH;
                                       ARgb.resize(size_t(AW) * AH * 3);
                                       return ARgb.data();
                                   });
    if (!Ok) {
        ARgb.clear();
        return false;
    }
    AWidth = W;
    AHeight = H;
    return true;
}
