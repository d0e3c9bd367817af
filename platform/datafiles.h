#pragma once
// The names of what Kelvor keeps in its data folder, written once for every folder that opens,
// cleans or wipes them. Stored files keep these names across versions: never rename one.

#include <QLatin1String>
#include <QString>

inline constexpr char IdentityKeyFile[] = "identity.key";          // the station's protected RSA key
inline constexpr char DatabaseKeyFile[] = "database.key";          // the message database's protected key
inline constexpr char TrustStoreFile[] = "trusted_identities.dat";  // pinned identity keys of other stations
inline constexpr char ReplayGuardFile[] = "replay_guard.dat";       // stamps already seen
inline constexpr char MessageDatabaseFile[] = "chatapp.db";
inline constexpr char OldChatLogFile[] = "chatlog.txt";             // the log of older versions
inline constexpr char ReceivedFilesFolder[] = "ReceivedFiles";      // the default received-files folder
inline constexpr char PositionCardsFolder[] = "PositionCards";
inline constexpr char PublishedFilesFolder[] = "PublishedFiles";    // copies of the files this station shares
inline constexpr char NetworkFilesFolder[] = "NetworkFiles";        // shared files fetched from others
inline constexpr char FileShareStateFolder[] = "FileShare";         // the share catalogue's state files
inline constexpr char SpellWordsFile[] = "spelling_words.txt";      // words added to the spelling dictionaries

// AName inside the data folder ADataDir.
inline QString DataFilePath(const QString &ADataDir, const char *AName)
{
    return ADataDir + QLatin1Char('/') + QLatin1String(AName);
}
