/*
 * Finds the hunspell files for Dutch and English, loads both and marks the words that neither
 * accepts. CreateSpeller first asks SpellCheckAvailability and then builds a TSpeller, whose
 * constructor loads the dictionaries before the personal words, because those words are added to
 * both. Check cuts a text into words with WordSpans, tries Dutch, judges the wider token around
 * the word with ShouldSkip, and tries English last. Text goes to and from hunspell through ToDict
 * and FromDict, which know two encodings, so LoadDictionary refuses others. The searches for
 * dictionary files share the folder list in GDictDirs.
 */
#include "chat/USpellCheck.h"

#include "platform/datafiles.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFileInfo>

#include <hunspell/hunspell.hxx>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
constexpr qint64 WordFileLimit = 1 << 20;
constexpr int MaxWordLength = 100;  // longer "words" are never added to the word file

// Empty means the system folders, see SpellDictionaryDirs. A change affects later searches; a
// TSpeller that already exists keeps the dictionaries it loaded.
QStringList GDictDirs;

const QStringList &SystemDictDirs()
{
    static const QStringList Dirs{QStringLiteral("/usr/share/hunspell"), QStringLiteral("/usr/share/myspell"),
                                  QStringLiteral("/usr/share/myspell/dicts")};
    return Dirs;
}

// One dictionary found on disk: its language tag and its two files.
struct TDictFiles
{
    QString Tag;
    QString Aff;
    QString Dic;
};

// The first of the names (e.g. "nl_NL") whose .aff and .dic are readable in a folder.
bool FindDictionary(const QStringList &ANames, TDictFiles &AFound)
{
    // The names are the outer loop, so a preferred name in the last folder beats a lesser name in
    // the first: en_US in /usr/share/myspell/dicts wins over en_GB in /usr/share/hunspell.
    for (const QString &Name : ANames)
        for (const QString &Dir : SpellDictionaryDirs()) {
            const QString Base = Dir + QLatin1Char('/') + Name;
            if (QFileInfo(Base + ".aff").isReadable() && QFileInfo(Base + ".dic").isReadable()) {
                AFound.Tag = QString(Name).replace(QLatin1Char('_'), QLatin1Char('-'));
                AFound.Aff = Base + ".aff";
                AFound.Dic = Base + ".dic";
                return true;
            }
        }
    return false;
}

bool FindDutch(TDictFiles &AFound)
{
    if (!FindDictionary({QStringLiteral("nl_NL"), QStringLiteral("nl")}, AFound))
        return false;
    AFound.Tag = QStringLiteral("nl-NL");
    return true;
}

bool FindEnglish(TDictFiles &AFound)
{
    return FindDictionary({QStringLiteral("en_US"), QStringLiteral("en_GB"), QStringLiteral("en")}, AFound);
}

bool IsSpellWhite(char32_t AChar)
{
    return (AChar >= 9 && AChar <= 13) || AChar == 32 || AChar == 133 || AChar == 160 || AChar == 0x2028 ||
           AChar == 0x2029 || QChar::category(AChar) == QChar::Separator_Space;
}

// The code point at AIndex (a whole surrogate pair where one starts) and its UTF-16 length.
char32_t CodeAt(const QString &AText, qsizetype AIndex, int &AUnits)
{
    const QChar C = AText.at(AIndex);
    if (C.isHighSurrogate() && AIndex + 1 < AText.size() && AText.at(AIndex + 1).isLowSurrogate()) {
        AUnits = 2;
        return QChar::surrogateToUcs4(C, AText.at(AIndex + 1));
    }
    // A lone surrogate comes back as itself with length 1, so loops that step by AUnits still move
    // on.
    AUnits = 1;
    return C.unicode();
}

// The code point that ends just before AIndex and its UTF-16 length.
char32_t CodeBefore(const QString &AText, qsizetype AIndex, int &AUnits)
{
    const QChar C = AText.at(AIndex - 1);
    if (C.isLowSurrogate() && AIndex >= 2 && AText.at(AIndex - 2).isHighSurrogate()) {
        AUnits = 2;
        return QChar::surrogateToUcs4(AText.at(AIndex - 2), C);
    }
    AUnits = 1;
    return C.unicode();
}

bool IsWordChar(char32_t AChar)
{
    return QChar::isLetterOrNumber(AChar) || QChar::isMark(AChar);
}

// Apostrophes and hyphens join two word parts into one word ("zo'n", "e-mail").
bool IsJoiner(char32_t AChar)
{
    return AChar == '\'' || AChar == 0x2019 || AChar == '-';
}

// The words of a text as [start, length) in UTF-16 units.
QList<QPair<int, int>> WordSpans(const QString &AText)
{
    QList<QPair<int, int>> Spans;
    qsizetype I = 0;
    const qsizetype N = AText.size();
    while (I < N) {
        int Units = 1;
        if (!IsWordChar(CodeAt(AText, I, Units))) {
            I += Units;
            continue;
        }
        const qsizetype Start = I;
        I += Units;
        while (I < N) {
            const char32_t C = CodeAt(AText, I, Units);
            if (IsWordChar(C)) {
                I += Units;
                continue;
            }
            // A joiner counts when a word character follows at once, and both are taken in one
            // step. So "zo'n e-mail" gives {0, 4} and {5, 6}, while "a--b" gives two words and a
            // closing quote stays outside the word.
            int Next = 1;
            if (IsJoiner(C) && I + Units < N && IsWordChar(CodeAt(AText, I + Units, Next))) {
                I += Units + Next;
                continue;
            }
            break;
        }
        Spans.append({int(Start), int(I - Start)});
    }
    return Spans;
}

// The whole token around a word: left up to white space or an opening quote or parenthesis,
// right up to white space or closing punctuation. A full stop or colon that ends the token is
// sentence punctuation, not part of an address, and is left out.
QString WidenedToken(const QString &AText, int AStart, int ALength)
{
    qsizetype First = AStart;
    while (First > 0) {
        int Units = 1;
        const char32_t C = CodeBefore(AText, First, Units);
        if (IsSpellWhite(C) || C == '"' || C == '\'' || C == '(')
            break;
        First -= Units;
    }
    const qsizetype WordEnd = AStart + ALength;
    qsizetype Last = WordEnd;
    while (Last < AText.size()) {
        int Units = 1;
        const char32_t C = CodeAt(AText, Last, Units);
        if (IsSpellWhite(C) || C == '!' || C == '"' || C == ')' || C == ',' || C == ';' || C == '?')
            break;
        Last += Units;
    }
    // Without this the last word of a sentence would carry its full stop, and ShouldSkip would
    // pass over it as an address. In "Open a.txt." the word txt widens to "a.txt": the inner stop
    // stays, the last one goes. WordEnd keeps the trimming out of the word itself.
    while (Last > WordEnd && (AText.at(Last - 1) == QLatin1Char('.') || AText.at(Last - 1) == QLatin1Char(':')))
        --Last;
    return AText.mid(First, Last - First);
}

bool DictIsUtf8(Hunspell &AChecker)
{
    return QString::fromStdString(AChecker.get_dict_encoding()).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) ==
           0;
}

// A text in a dictionary's encoding: UTF-8, else ISO 8859-1 (false when it does not fit).
bool ToDict(Hunspell &AChecker, const QString &AText, std::string &AOut)
{
    if (DictIsUtf8(AChecker)) {
        AOut = AText.toStdString();
        return true;
    }
    for (const QChar C : AText)
        if (C.unicode() > 0xFF)
            return false;
    // No unit is above 0xFF here, so toLatin1 has nothing to replace.
    const QByteArray Latin = AText.toLatin1();
    AOut.assign(Latin.constData(), size_t(Latin.size()));
    return true;
}

QString FromDict(Hunspell &AChecker, const std::string &AText)
{
    if (DictIsUtf8(AChecker))
        return QString::fromStdString(AText);
    return QString::fromLatin1(AText.data(), qsizetype(AText.size()));
}

std::unique_ptr<Hunspell> LoadDictionary(const TDictFiles &AFiles)
{
    auto Checker = std::make_unique<Hunspell>(QFile::encodeName(AFiles.Aff).constData(),
                                              QFile::encodeName(AFiles.Dic).constData());
    const QString Encoding = QString::fromStdString(Checker->get_dict_encoding());
    // ToDict and FromDict treat whatever is not UTF-8 as Latin-1, so a dictionary in another
    // encoding would be asked for the wrong letters; it is refused instead.
    if (Encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0 &&
        Encoding.compare(QLatin1String("ISO8859-1"), Qt::CaseInsensitive) != 0)
        throw std::runtime_error("Spell checker could not be created");
    return Checker;
}

// A word as the word file keeps it: one line, no blanks or control characters.
bool IsStorableWord(const QString &AWord)
{
    if (AWord.isEmpty() || AWord.size() > MaxWordLength)
        return false;
    // The file holds one word per line, so a line break inside a word would come back as two words
    // at the next load.
    for (const QChar C : AWord)
        if (C.unicode() < 32 || C.isSpace() || C.category() == QChar::Other_Control)
            return false;
    return true;
}
}  // namespace

void SetSpellDictionaryDirs(const QStringList &ADirs)
{
    GDictDirs = ADirs;
}

QStringList SpellDictionaryDirs()
{
    return GDictDirs.isEmpty() ? SystemDictDirs() : GDictDirs;
}

// Nothing is loaded here: readable files are enough to pass, and a dictionary that LoadDictionary
// refuses shows up later, in the TSpeller constructor.
bool SpellCheckAvailability(QString &AText)
{
    bool AnyFolder = false;
    for (const QString &Dir : SpellDictionaryDirs())
        AnyFolder = AnyFolder || QFileInfo(Dir).isDir();
    if (!AnyFolder) {
        AText = "Not available: no hunspell dictionaries on this computer (none in " +
                SpellDictionaryDirs().join(QStringLiteral(", ")) + ").";
        return false;
    }
    TDictFiles Dutch, English;
    if (!FindDutch(Dutch)) {
        AText = QStringLiteral("Not available: the Dutch dictionary is not installed. Install the package hunspell-nl "
                               "(the Dutch hunspell dictionary), then restart Kelvor.");
        return false;
    }
    if (!FindEnglish(English)) {
        AText = QStringLiteral("Not available: the English dictionary is not installed. Install the package "
                               "hunspell-en-us (the English hunspell dictionary), then restart Kelvor.");
        return false;
    }
    AText = "Available: Dutch (nl-NL) and English (" + English.Tag + "), from hunspell.";
    return true;
}

// The order matters: LoadWordFile uses both checkers and FWordFile, so it comes last. An exception
// on the way leaves no object, and the unique_ptr members free what was loaded.
TSpeller::TSpeller(const QString &ADataDir)
{
    TDictFiles Dutch, English;
    if (!FindDutch(Dutch) || !FindEnglish(English))
        throw std::runtime_error("No spell checker");
    FEnTag = English.Tag;
    FNl = LoadDictionary(Dutch);
    FEn = LoadDictionary(English);
    if (!ADataDir.isEmpty())
        FWordFile = WordFilePath(ADataDir);
    LoadWordFile();
}

// Defined here, where Hunspell is a complete type; the header only declares the class, and
// deleting it through unique_ptr needs the full definition.
TSpeller::~TSpeller() = default;

QString TSpeller::WordFilePath(const QString &ADataDir)
{
    return DataFilePath(ADataDir, SpellWordsFile);
}

void TSpeller::LoadWordFile()
{
    // A missing file is no trouble: FWordFileTrouble stays empty, and AddToDictionary may write
    // the file.
    if (FWordFile.isEmpty() || !QFileInfo::exists(FWordFile))
        return;
    QByteArray Data;
    int Error = 0;
    // The trouble text makes AddToDictionary hold back its write, which would replace the file
    // with a list that lacks the unread words.
    if (!ReadFileLimited(FWordFile, WordFileLimit, Data, Error)) {
        // Never written over: the words in it are the operator's.
        FWordFileTrouble = "the word list " + FWordFile + " could not be read (" + ErrnoText(Error) + ")";
        return;
    }
    for (const QString &Line : QString::fromUtf8(Data).split(QLatin1Char('\n'))) {
        // Trimming also takes off a carriage return, and blank lines then fail IsStorableWord.
        // Repeats are dropped, so FWords holds a word once.
        const QString Word = Line.trimmed();
        if (!IsStorableWord(Word) || FWords.contains(Word))
            continue;
        FWords << Word;
        std::string Encoded;
        if (ToDict(*FNl, Word, Encoded))
            FNl->add(Encoded);
        if (ToDict(*FEn, Word, Encoded))
            FEn->add(Encoded);
    }
}

bool TSpeller::IsCorrectIn(Hunspell &AChecker, const QString &AText) const
{
    std::string Encoded;
    if (!ToDict(AChecker, AText, Encoded))
        return false;  // not writable in that dictionary's characters: not one of its words
    return AChecker.spell(Encoded);
}

QList<TSpellError> TSpeller::Check(const QString &AText) const
{
    QList<TSpellError> Errors;
    if (AText.trimmed().isEmpty())
        return Errors;
    for (const auto &[Start, Length] : WordSpans(AText)) {
        const QString Word = AText.mid(Start, Length);
        if (IsCorrectIn(*FNl, Word))
            continue;
        if (ShouldSkip(WidenedToken(AText, Start, Length)))
            continue;
        if (IsCorrectIn(*FEn, Word))
            continue;
        Errors.append(TSpellError{Start, Length, Word});
    }
    return Errors;
}

bool TSpeller::ShouldSkip(const QString &AToken) const
{
    // Counted in code points, so an emoji of two UTF-16 units is one character.
    int Chars = 0, Letters = 0, Upper = 0;
    bool HasDigit = false;
    for (qsizetype I = 0; I < AToken.size();) {
        int Units = 1;
        const char32_t C = CodeAt(AToken, I, Units);
        I += Units;
        ++Chars;
        if (QChar::isLetter(C)) {
            ++Letters;
            Upper += QChar::isUpper(C) ? 1 : 0;
        }
        HasDigit = HasDigit || QChar::isDigit(C);
    }
    if (Chars <= 1)
        return true;
    // WidenedToken has already cut stops and colons from the token's end, so "done." is not
    // skipped here, while "12:30" is.
    for (const char Mark : {'@', '.', '/', '\\', ':', '#'})
        if (AToken.contains(QLatin1Char(Mark)))
            return true;
    if (HasDigit)
        return true;
    // Two or more letters, all of them capitals: "NL" and "A-B" are skipped, "Nl" is not.
    if (Letters >= 2 && Upper == Letters)
        return true;
    // Ignore stores its words in lower case, so the token must be lowered the same way to match.
    if (FIgnored.contains(AToken.toLower()))
        return true;
    // An empty std::function throws when called, so without an owner's function no word counts as
    // known.
    return IsKnownWord && IsKnownWord(AToken);
}

QStringList TSpeller::Suggest(const QString &AWord, int AMax) const
{
    QStringList Result;
    for (Hunspell *Checker : {FNl.get(), FEn.get()}) {
        std::string Encoded;
        // AMax counts for both languages together: with AMax 5 and five Dutch suggestions, English
        // is not asked. A word that does not fit one dictionary's encoding passes over that
        // dictionary alone.
        if (Result.size() >= AMax || !ToDict(*Checker, AWord, Encoded))
            continue;
        for (const std::string &Suggestion : Checker->suggest(Encoded)) {
            if (Result.size() >= AMax)
                break;
            const QString Text = FromDict(*Checker, Suggestion);
            if (!Text.isEmpty() && !Result.contains(Text))
                Result << Text;
        }
    }
    return Result;
}

bool TSpeller::AddToDictionary(const QString &AWord, QString &AWhy)
{
    AWhy.clear();
    const QString Word = AWord.trimmed();
    if (!IsStorableWord(Word)) {
        AWhy = QStringLiteral("not a single word");
        return false;
    }
    std::string Encoded;
    if (ToDict(*FNl, Word, Encoded))
        FNl->add(Encoded);
    if (ToDict(*FEn, Word, Encoded))
        FEn->add(Encoded);
    if (FWords.contains(Word))
        return true;
    FWords << Word;
    if (FWordFile.isEmpty())
        return true;
    if (!FWordFileTrouble.isEmpty()) {
        AWhy = FWordFileTrouble;
        return false;
    }
    int Error = 0;
    // The whole list is written each time, one word per line and a line break after the last,
    // which is the form LoadWordFile splits again.
    if (!WriteFileReplacing(FWordFile, FWordFile + ".tmp", (FWords.join(QLatin1Char('\n')) + "\n").toUtf8(), Error)) {
        AWhy = ErrnoText(Error);
        return false;
    }
    return true;
}

void TSpeller::Ignore(const QString &AWord)
{
    FIgnored.insert(AWord.toLower(), true);
}

std::unique_ptr<TSpeller> CreateSpeller(const QString &ADataDir)
{
    QString Text;
    if (!SpellCheckAvailability(Text))
        return nullptr;
    try {
        // Readable files can still fail to load, for instance because of their encoding. The
        // constructor then throws and the result is null, as it is when no dictionaries are found,
        // so callers must test it.
        return std::make_unique<TSpeller>(ADataDir);
    } catch (const std::exception &) {
        return nullptr;
    }
}
