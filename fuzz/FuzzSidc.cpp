// Symbol codes come from GeoPackage columns: parsing must not crash, a symbol it names is in
// the catalogue, and the code built for it parses back to the same symbol and amplifiers.

#include "mapobjects/UMilSymbol.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString Text = QString::fromUtf8(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    QString Symbol;
    TMilAffiliation Aff;
    TMilEchelon Ech;
    bool Planned = false;
    if (!MilParseSidc(Text, Symbol, Aff, Ech, Planned))
        return 0;
    if (MilSymbolIndex(Symbol) < 0)
        std::abort();
    QString Symbol2;
    TMilAffiliation Aff2;
    TMilEchelon Ech2;
    bool Planned2 = false;
    if (!MilParseSidc(MilBuildSidc(Symbol, Aff, Ech, Planned), Symbol2, Aff2, Ech2, Planned2) || Symbol2 != Symbol
        || Aff2 != Aff || Ech2 != Ech || Planned2 != Planned)
        std::abort();
    return 0;
}
