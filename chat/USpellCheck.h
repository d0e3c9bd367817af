#pragma once
// Spell checking of the composer in two languages at once: a word counts as wrong only when
// the Dutch and the English hunspell dictionaries both reject it. Words that are plainly no
// dictionary words (abbreviations, numbers, addresses, paths, tags) and the names the owner
// knows (IsKnownWord) are never marked. Words the operator adds are kept in a personal word
// file in the data folder and loaded into both dictionaries at every start; ignored words last
// as long as the object. No widgets here. Main thread only.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Hunspell;

// One wrong word of a checked text: its UTF-16 index, its length and the text itself.
struct TSpellError
{
    int Start = 0;
    int Length = 0;
    QString Word;
};

// The folders searched for the dictionaries, first hit wins; tests point them elsewhere. An
// empty list restores the system folders.
void SetSpellDictionaryDirs(const QStringList &ADirs);
QStringList SpellDictionaryDirs();

// True when the Dutch and an English dictionary are there; AText says which, or why not.
bool SpellCheckAvailability(QString &AText);

class TSpeller
{
public:
    // Loads both dictionaries and the personal words of ADataDir (none with an empty folder);
    // throws std::runtime_error when a dictionary cannot be loaded.
    explicit TSpeller(const QString &ADataDir);
    ~TSpeller();
    TSpeller(const TSpeller &) = delete;
    TSpeller &operator=(const TSpeller &) = delete;

    QString EnglishTag() const { return FEnTag; }

    // The wrong words of AText in text order.
    QList<TSpellError> Check(const QString &AText) const;
    // Dutch suggestions first, then English; at most AMax, no empty texts or repeats.
    QStringList Suggest(const QString &AWord, int AMax) const;
    // Into both dictionaries now and into the personal word file for later runs; false with
    // the reason when the file could not be written (the word still counts for this run).
    bool AddToDictionary(const QString &AWord, QString &AWhy);
    // The word in any capitalisation, for the life of this object.
    void Ignore(const QString &AWord);

    // A whole token that is never marked: one character, an address, path, time or tag, a
    // number, an abbreviation, an ignored or a known word.
    bool ShouldSkip(const QString &AToken) const;

    // The owner's names: a word for which this returns true is never marked.
    std::function<bool(const QString &)> IsKnownWord;

    // The personal word file of a data folder.
    static QString WordFilePath(const QString &ADataDir);

private:
    bool IsCorrectIn(Hunspell &AChecker, const QString &AText) const;
    void LoadWordFile();

    std::unique_ptr<Hunspell> FNl;
    std::unique_ptr<Hunspell> FEn;
    QString FEnTag;
    QHash<QString, bool> FIgnored;
    QString FWordFile;
    QString FWordFileTrouble;  // set when the word file exists but cannot be read
    QStringList FWords;  // the personal words, in the order they were added
};

// A new speller when the dictionaries are available and load, else null.
std::unique_ptr<TSpeller> CreateSpeller(const QString &ADataDir);
