// The spell checker over the system's Dutch and English hunspell dictionaries: which words it
// marks, its suggestions, the personal words kept in the data folder across restarts, ignored
// words, and what it says when a dictionary is missing.

#include "chat/USpellCheck.h"

#include "platform/datafiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The words of the errors, in order.
QStringList Marked(const TSpeller &ASpeller, const QString &AText)
{
    QStringList Words;
    for (const TSpellError &Err : ASpeller.Check(AText)) {
        EXPECT_EQ(AText.mid(Err.Start, Err.Length), Err.Word) << AText.toStdString();
        Words << Err.Word;
    }
    return Words;
}

// Restores the system dictionary folders when a test ends.
struct TDictDirsGuard
{
    ~TDictDirsGuard() { SetSpellDictionaryDirs({}); }
};

// A folder holding the system's dictionary files under the given names ("nl_NL" -> "nl").
void LinkDictionaries(const QString &ADir, const QList<QPair<QString, QString>> &ANames)
{
    for (const auto &[Name, System] : ANames)
        for (const char *Ext : {".aff", ".dic"})
            ASSERT_TRUE(QFile::link("/usr/share/hunspell/" + System + Ext, ADir + "/" + Name + Ext));
}

}  // namespace

TEST(USpellCheck, MarksOnlyWhatBothLanguagesRejectAndLeavesNonWordsAlone)
{
    TSpeller Speller{QString()};
    Speller.IsKnownWord = [](const QString &AWord) {
        // What the window knows: a station "Zorbax Qwyn" and a group "Vlenterteam".
        for (const char *Part : {"Zorbax", "Qwyn", "Vlenterteam"})
            if (AWord.compare(QLatin1String(Part), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    struct TCase
    {
        const char *Text;
        QStringList Marked;
    };
    const TCase Cases[] = {
        {"fiets", {}},                       // Dutch only
        {"bicycle", {}},                     // English only
        {"kapoet", {"kapoet"}},              // both reject
        {"Ik heb een kapoet fiets", {"kapoet"}},
        {"GPS", {}},                         // an abbreviation (English knows it too)
        {"XQZT en QPWR", {}},                // abbreviations neither dictionary knows
        {"Xqzt", {"Xqzt"}},                  // not all capitals: a word
        {"x2 en 4x4", {}},                   // digits
        {"om 12:00 uur", {}},                // a time
        {"q", {}},                           // one character
        {"mail kees@voorbeeld.nl of kapoet@x.nl", {}},
        {"zie www.kapoetsite.nl", {}},       // an address
        {"kapoetsite.nl", {}},               // the first part of an address, widened over the dots
        {"pad /home/kapoet en C:\\kapoet", {}},
        {"tag #kapoet", {}},
        {"Zorbax", {}},                      // part of a station name
        {"zorbax en QWYN", {}},              // in any capitalisation
        {"vlenterteam", {}},                 // a group name
        {"Zorbaxx", {"Zorbaxx"}},            // not a known name
        {"zo'n fiets, don't", {}},           // apostrophes inside words
        {"hij zei 'kapoet' toen", {"kapoet"}},  // quotes around a word are not part of it
        {"(kapoet) \"blargh\"", {"kapoet", "blargh"}},
        {"e-mail en Noord-Holland", {}},      // hyphenated words, whole
        {"kapoet-blargh", {"kapoet-blargh"}},
        {"kees-jan@voorbeeld.nl", {}},
        {"de de fiets", {}},                 // a doubled word is no spelling error
        {"Het is kapoet. Echt kapoet!", {"kapoet", "kapoet"}},  // a sentence's full stop is no address
        {"Let op: blargh", {"blargh"}},
        {"  \n\t ", {}},
    };
    for (const TCase &Case : Cases)
        EXPECT_EQ(Marked(Speller, QString::fromUtf8(Case.Text)), Case.Marked) << Case.Text;
}

TEST(USpellCheck, ErrorsCountUtf16UnitsAsTheComposerDoes)
{
    TSpeller Speller{QString()};
    const QString Text = QString::fromUtf8("\xF0\x9F\x98\x80 kapoet\nblargh");  // an emoji of two units first
    const QList<TSpellError> Errors = Speller.Check(Text);
    ASSERT_EQ(Errors.size(), 2);
    EXPECT_EQ(Errors[0].Start, 3);
    EXPECT_EQ(Errors[0].Length, 6);
    EXPECT_EQ(Errors[1].Start, 10);
    EXPECT_EQ(Errors[1].Word, "blargh");
}

TEST(USpellCheck, SuggestsDutchFirstAtMostAsManyAsAskedWithoutRepeats)
{
    TSpeller Speller{QString()};
    const QStringList Fiets = Speller.Suggest("fietss", 5);
    ASSERT_FALSE(Fiets.isEmpty());
    EXPECT_TRUE(Fiets.contains("fiets"));
    EXPECT_TRUE(Speller.Suggest("recieve", 5).contains("receive"));  // English after Dutch
    for (const char *Word : {"fietss", "recieve", "kapoet", "hte", "wrk", "blargh", "zzzzqqq"}) {
        const QStringList Five = Speller.Suggest(Word, 5);
        EXPECT_LE(Five.size(), 5) << Word;
        EXPECT_EQ(Five.size(), QSet<QString>(Five.begin(), Five.end()).size()) << Word;
        EXPECT_FALSE(Five.contains(QString())) << Word;
        EXPECT_LE(Speller.Suggest(Word, 2).size(), 2) << Word;
        EXPECT_EQ(Speller.Suggest(Word, 2), Five.mid(0, 2)) << Word;
    }
    EXPECT_TRUE(Speller.Suggest("kapoet", 0).isEmpty());
}

TEST(USpellCheck, AddedWordsLastAcrossRestartsAndIgnoredWordsOnlyForTheRun)
{
    QTemporaryDir Home, Other;
    {
        TSpeller Speller(Home.path());
        EXPECT_EQ(Marked(Speller, "Kwizzlebop en plonkard"), QStringList({"Kwizzlebop", "plonkard"}));
        QString Why;
        EXPECT_TRUE(Speller.AddToDictionary("Kwizzlebop", Why)) << Why.toStdString();
        EXPECT_TRUE(Speller.AddToDictionary("Kwizzlebop", Why));  // twice: kept once
        Speller.Ignore("PLONKARD");
        EXPECT_TRUE(Marked(Speller, "Kwizzlebop en plonkard, Plonkard").isEmpty());
        EXPECT_FALSE(Speller.AddToDictionary("two words", Why));
        EXPECT_FALSE(Speller.AddToDictionary("", Why));
    }
    const QString File = TSpeller::WordFilePath(Home.path());
    EXPECT_EQ(File, Home.path() + "/" + SpellWordsFile);
    QFile Words(File);
    ASSERT_TRUE(Words.open(QIODevice::ReadOnly));
    EXPECT_EQ(Words.readAll(), "Kwizzlebop\n");
    struct stat Info{};
    ASSERT_EQ(stat(QFile::encodeName(File).constData(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0600u);

    // A new speller on the same data folder knows the word in both languages; the ignored word
    // is marked again; another data folder knows nothing of either.
    TSpeller Again(Home.path());
    EXPECT_EQ(Marked(Again, "Kwizzlebop en plonkard"), QStringList({"plonkard"}));
    TSpeller Elsewhere(Other.path());
    EXPECT_EQ(Marked(Elsewhere, "Kwizzlebop"), QStringList({"Kwizzlebop"}));
}

TEST(USpellCheck, AWordFileThatCannotBeReadIsNeverWrittenOver)
{
    QTemporaryDir Home;
    const QString File = TSpeller::WordFilePath(Home.path());
    {
        // Stray lines are left out; an oversized file is refused whole and kept.
        QFile Out(File);
        ASSERT_TRUE(Out.open(QIODevice::WriteOnly));
        Out.write("  Kwizzlebop  \n\nvrompel snirk\n\x01zz\nBlorfmat\n");
    }
    TSpeller Speller(Home.path());
    EXPECT_EQ(Marked(Speller, "Kwizzlebop Blorfmat vrompel snirk"), QStringList({"vrompel", "snirk"}));

    {
        QFile Out(File);
        ASSERT_TRUE(Out.open(QIODevice::WriteOnly));
        Out.write(QByteArray(2 << 20, 'a'));
    }
    TSpeller Big(Home.path());
    QString Why;
    EXPECT_FALSE(Big.AddToDictionary("Grumbleflix", Why));
    EXPECT_TRUE(Why.contains(File)) << Why.toStdString();
    EXPECT_EQ(QFileInfo(File).size(), qint64(2 << 20));
    EXPECT_TRUE(Big.Check("Grumbleflix").isEmpty());  // still counts for this run
}

TEST(USpellCheck, AvailabilityNamesWhatIsMissing)
{
    TDictDirsGuard Guard;
    QString Text;
    ASSERT_TRUE(SpellCheckAvailability(Text));
    EXPECT_EQ(Text, "Available: Dutch (nl-NL) and English (en-US), from hunspell.");
    EXPECT_NE(CreateSpeller(QString()), nullptr);

    struct TCase
    {
        QList<QPair<QString, QString>> Files;  // the name in the folder, the system's name
        bool Available;
        QString Text;
    };
    const QString NoDutch = "Not available: the Dutch dictionary is not installed. Install the package hunspell-nl "
                            "(the Dutch hunspell dictionary), then restart Kelvor.";
    const QList<TCase> Cases = {
        {{}, false, NoDutch},
        {{{"en_US", "en_US"}}, false, NoDutch},
        {{{"nl", "nl"}}, false,
         "Not available: the English dictionary is not installed. Install the package hunspell-en-us (the English "
         "hunspell dictionary), then restart Kelvor."},
        {{{"nl", "nl"}, {"en_GB", "en_US"}}, true, "Available: Dutch (nl-NL) and English (en-GB), from hunspell."},
        {{{"nl_NL", "nl"}, {"en", "en_US"}}, true, "Available: Dutch (nl-NL) and English (en), from hunspell."},
    };
    for (const TCase &Case : Cases) {
        QTemporaryDir Only;
        SetSpellDictionaryDirs({Only.path()});
        LinkDictionaries(Only.path(), Case.Files);
        EXPECT_EQ(SpellCheckAvailability(Text), Case.Available) << Case.Text.toStdString();
        EXPECT_EQ(Text, Case.Text);
        EXPECT_EQ(CreateSpeller(QString()) != nullptr, Case.Available);
        if (!Case.Available)
            EXPECT_THROW(TSpeller{QString()}, std::runtime_error);
        else
            EXPECT_EQ(TSpeller{QString()}.EnglishTag(), Case.Text.section('(', 2).section(')', 0, 0));
    }

    QTemporaryDir Only;
    SetSpellDictionaryDirs({Only.path() + "/none"});
    EXPECT_FALSE(SpellCheckAvailability(Text));
    EXPECT_EQ(Text, "Not available: no hunspell dictionaries on this computer (none in " + Only.path() + "/none).");
    EXPECT_EQ(CreateSpeller(QString()), nullptr);
}
