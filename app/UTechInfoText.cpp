/*
 * Builds the technical description as one text with CR LF line ends. TechSpecText writes the title
 * lines, passes one TTechText through the section functions in turn and closes with the list of
 * changes. ChangesText reads that list from the program's resources and hands the bytes, or null
 * when it cannot be opened, to ChangesTextOf, which drops the preamble and gives an unreleased
 * section its own heading or leaves it out. The sections carry their numbers in their titles, so
 * the order of the calls has to follow them. Nothing is kept between two calls.
 */
#include "app/UTechInfoText.h"

#include "map/UDefaultMap.h"

#include <QFile>
#include <QStringList>

namespace {

// ChangesTextOf also uses it to find the breaks it turns into plain line feeds. It is set up with
// the file's static data, so the functions here must not be called from another file's static
// initialiser.
const QString Eol = QStringLiteral("\r\n");

// The three kinds of element of the description; every line ends with CR LF.
class TTechText
{
public:
    // The break goes after the text, so an empty AText makes a blank line. AText should hold no
    // break of its own, as it is passed on unchanged.
    void AddLine(const QString &AText) { FText += AText + Eol; }
    // The blank line after the text parts it from whatever follows, so callers add none
    // themselves. AText stays one line however long it is; the text box wraps it to the window's
    // width.
    void AddParagraph(const QString &AText)
    {
        AddLine(AText);
        AddLine(QString());
    }
    // Gives a caption line, a text line and a blank line: "Speed" becomes "> Speed" with its text
    // right below. The "> " is what tells an entry from a plain paragraph.
    void AddEntry(const QString &ACaption, const QString &AText)
    {
        AddLine("> " + ACaption);
        AddParagraph(AText);
    }
    // What comes before a heading ends with AddParagraph's blank line, so the two added here make
    // three blank lines between sections. None follows the underline: the first entry starts right
    // below it.
    void AddHeading(const QString &ATitle)
    {
        AddLine(QString());
        AddLine(QString());
        AddLine(ATitle);
        // One "=" for each character of the title: "1.  ARCHITECTURE" has 16 characters and gets
        // 16 of them.
        AddLine(QString(ATitle.size(), '='));
    }
    // For text that brings its own line breaks, such as the result of ChangesText; AddLine would
    // put one more break behind it.
    void AddRaw(const QString &AText) { FText += AText; }
    QString Text() const { return FText; }

private:
    // Only ever added to at the end, so the order of the calls is the order of the finished text.
    QString FText;
};

// The literals of one text are joined with nothing between them, so each piece except the last has
// to end with its own space, or two words run together. The section number is typed into the
// title, not counted. Numbers below 10 take two spaces after the dot and the others one, so that
// all titles start in the same column.
void AddArchitecture(TTechText &T)
{
    T.AddHeading("1.  ARCHITECTURE");
    T.AddEntry("No server",
               "Every computer runs the same program and is a station of its own. There is no server, directory or "
               "cloud service of any kind: stations find each other and talk directly.");
    T.AddEntry("One copy per operator",
               "One copy runs per operator session and discovery port. A second copy in the same session needs the "
               "/port switch and then runs without the companion link.");
    // The key size stands again under "Identity key" and "Cryptography" in AddSecurity; change
    // them together.
    T.AddEntry("Station identity",
               "Each station has a display name, a station GUID and an RSA-2048 identity key made on the station the "
               "first time the program runs.");
    T.AddEntry("Networks",
               "Stations that share a network passphrase form a network. A station may hold up to four passphrases, "
               "each with a name, and is then a member of every one of those networks.");
    // The name ending _admin returns in AddOperationalNotes, and /timesync in AddTimeSync and
    // AddDeployment.
    T.AddEntry("Admin role",
               "A station whose display name ends in _admin takes the admin role of its network (one per network): "
               "it sends station lists and may order time synchronisation when started with /timesync.");
    T.AddEntry("Office role",
               "Stations whose display name ends in _office edit the object library together with the admin station.");
    T.AddEntry("Chat engine",
               "One chat engine per station owns the listening sockets, the peer table, the network keys and one "
               "send worker per destination address; every feature that talks to stations goes through it.");
    T.AddEntry("Commands",
               "Stations give each other commands as TAB-separated text lines over TCP, each preceded by a signed "
               "AUTH line. Texts travel as base64 of their UTF-8 bytes, checksums as 8 hexadecimal digits.");
    T.AddEntry("Threads",
               "The windows, timers and event handlers run on the main thread; listeners, incoming connections, send "
               "workers, downloads and the GPS reader run on threads of their own and never touch a window.");
    // AddSecurity describes the same encryption together with its key file, so the two entries
    // have to agree.
    T.AddEntry("Message database",
               "Conversations, the log, tasks and map objects are kept in chatapp.db in the data folder, an SQLite "
               "database encrypted page by page with AES-256.");
    T.AddEntry("Feature centres",
               "Shared files, tasks, map objects, remote assistance and direction finding each have a centre that "
               "takes the commands it knows from the chat engine and sends through it.");
    T.AddEntry("Service program",
               "KelvorService runs beside the program and sets the clock and the time zone on request, so that no "
               "administrator prompt is needed.");
}

// The figures in the sections are typed text and are not read from the code or settings they
// describe. When a default, a range or a port changes elsewhere in the program, the sentence here
// has to be changed by hand.
void AddDiscovery(TTechText &T)
{
    T.AddHeading("2.  FINDING OTHER STATIONS");
    T.AddParagraph("Stations find each other without any server. Every station announces itself at a fixed interval; "
                   "every station that hears an announcement checks its signature, pins the sender's identity key "
                   "on first sight and keeps the sender in its peer table.");
    // The port numbers of this section are listed once more under "Ports" in AddDeployment, and
    // both places have to match.
    T.AddEntry("Announcements",
               "A signed UDP datagram to the discovery port 51500, broadcast on every connected network and sent "
               "directly to every address on the station list. Default interval 4 seconds (2 to 600).");
    // With 100 addresses at half a kilobyte each, the default interval of 4 seconds comes to about
    // 12.5 KB per second and one of 20 seconds to about 2.5 KB.
    T.AddEntry("Announcement cost",
               "About half a kilobyte each: with many addresses on the station list and a slow radio, use 15 to 30 "
               "seconds.");
    // The two figures are read together: three ping intervals of 5 seconds fit into the 16
    // seconds, so look at both when either changes.
    T.AddEntry("Presence",
               "Every 5 seconds each station pings every peer over the discovery port to measure latency and clock "
               "offset. A station not heard for 16 seconds leaves the peer table.");
    // The range counts both ends, so it names ten ports before the text falls back to any free
    // one.
    T.AddEntry("Data port",
               "Commands and files arrive on TCP 51501, or the first free port of 51501 to 51510, else any free "
               "port; the port in use is announced.");
    T.AddEntry("Backup entrance",
               "Where the program may listen on TCP 443 it does so as well; a sender whose data port connection "
               "fails tries there, and remembers which entrance answered.");
    T.AddEntry("Across routers",
               "A broadcast never crosses a router and a radio often drops them. Stations beyond it are announced "
               "to by address (Remote Stations tab); a station that hears such an announcement answers by itself.");
    T.AddEntry("Address sweeps",
               "The Remote Stations tab can sweep a range of addresses, or a grid of two octet ranges, with paced "
               "announcements; whoever answers enters the peer table.");
    T.AddEntry("TCP fallback",
               "When the discovery port cannot be opened, or no announcement arrived by UDP for 30 seconds, the "
               "station asks known stations by TCP every 10 seconds with a HELLO line carrying its announcements.");
    T.AddEntry("Several copies on one computer",
               "Only one copy can own the discovery port. It relays every datagram to the other copies over "
               "loopback ports from 51520; they report every 2 seconds, and one takes over when the holder closes.");
    T.AddEntry("Network adapter",
               "The engine listens on every adapter, or on the one chosen in the settings; a chosen adapter that is "
               "gone at start is cleared and the operator is told.");
    T.AddEntry("Sealed discovery",
               "With a network passphrase every discovery datagram is sealed with AES-256-GCM under the network "
               "key; stations without the passphrase neither see the network's stations nor are seen by them.");
}

// Goes from sending a message over its receipts to the special kinds and the cases where something
// arrives late or not at all. The entries name the default in the sentence, so a reader can follow
// them without the settings window.
void AddMessaging(TTechText &T)
{
    T.AddHeading("3.  MESSAGING");
    T.AddEntry("Conversations",
               "Chats with one station, groups, one chat per network and the public chat with every station. "
               "Messages hold up to 2000 characters.");
    T.AddEntry("Sending",
               "Each message is sealed separately for every recipient with a fresh key and queued to the send "
               "worker of that station's address, which connects, writes and disconnects.");
    T.AddEntry("Checksum and compression",
               "A CRC-32 of the UTF-8 text travels with it; the text is compressed with zlib when that makes it "
               "smaller, before it is sealed.");
    T.AddEntry("Delivery and read marks",
               "The receiving station answers every message with a DELIVERED receipt (with the result of the "
               "checksum and the clock difference); read marks follow when the message is seen.");
    T.AddEntry("Replies, edits and reactions",
               "Messages can be answered, edited, deleted, pinned and reacted to; the change is sent to the "
               "stations of the chat.");
    T.AddEntry("Priorities",
               "Normal, Important, Alarm and FLASH. Alarm and FLASH need the station's permission to send them; the "
               "receiving operator acknowledges each with Seen, which is reported to the author.");
    // The count and the letters say the same thing twice, six answers and A to F, and change
    // together.
    T.AddEntry("Polls",
               "A poll has up to six answers (A to F), may be anonymous and may close at a set time; every station "
               "counts the votes itself from the reactions.");
    // "At least" includes the threshold itself: at the default, a message held up for 3 seconds
    // stays unmarked and one held up for exactly 5 is marked.
    T.AddEntry("Late messages",
               "A message held up for at least the late threshold (default 5 seconds) is placed at the time it was "
               "sent and marked with a small clock; clock differences between stations are left out.");
    // Two limits with different tasks: the 120 minutes concern the age of a message, the 5 minutes
    // how long the station was away. The second only decides whether a question comes first.
    T.AddEntry("Missed messages",
               "A message to a station that is offline stays sent. When the station returns, messages up to 120 "
               "minutes old are offered again, without asking when it was away for less than 5 minutes.");
    T.AddEntry("Groups",
               "A group has one owner, the station that created it. Group changes go to the stations online at that "
               "moment; each station trusts only the owner it stored for the group.");
    T.AddEntry("Export",
               "A conversation can be exported to a Word document. The export is a plain, unencrypted copy; the "
               "program warns about that each time.");
}

void AddFileTransfer(TTechText &T)
{
    T.AddHeading("4.  FILE TRANSFER IN A CHAT");
    // "Up to" puts the threshold itself on the side of the small files. By the defaults a file of
    // exactly 16 MB goes in one command, while one of 20 MB is streamed as 20 chunks of 1024 KB.
    T.AddEntry("Small files",
               "A file up to the stream threshold (default 16 MB) travels in one command, compressed when that "
               "helps and sealed for the recipient as one payload.");
    T.AddEntry("Large files",
               "Larger files are streamed in chunks (default 1024 KB, 64 to 8192) at constant memory; the header is "
               "signed and carries the file's size and SHA-256, and every chunk is sealed with the transfer key.");
    // The progress threshold is separate from the stream threshold: by the defaults a 5 MB file
    // shows a bar although it travels in one command.
    T.AddEntry("Recipients",
               "A chat file is sent to every station of the chat in turn. A progress bar shows for files over the "
               "progress threshold (default 2 MB).");
    T.AddEntry("Compression",
               "Formats that are compressed already (MP4, JPEG, ZIP, PDF and the like) are sent without "
               "compression when the setting asks for it.");
    T.AddEntry("Checks",
               "The receiver checks the whole file against its SHA-256 and the sender's signature before it "
               "reports the file; a damaged transfer is discarded.");
    T.AddEntry("Received files",
               "Saved under a unique name in the received-files folder (ReceivedFiles in the data folder unless the "
               "settings name another). A received file is stored as a plain file.");
}

// Kept apart from the chat transfer of section 4 because limits and folders differ: a chat file
// ends up in the received-files folder, a fetched one in the network-files folder. Take care which
// of the two an edit is about.
void AddSharedFiles(TTechText &T)
{
    T.AddHeading("5.  SHARED FILES (NETWORK FILES)");
    T.AddParagraph("A file offered to a network is listed on every station that may see it and fetched piece by "
                   "piece from every station that holds it, without any server.");
    T.AddEntry("Publishing",
               "The file is copied into the published-files folder, hashed piece by piece and described by a card "
               "signed with the publisher's identity key.");
    T.AddEntry("Cards",
               "A card names the file, its size, piece layout, hashes, publisher and audience. It is believed only "
               "when it verifies against the identity key pinned for the publisher.");
    T.AddEntry("Audience",
               "Everyone, or a set of groups, single stations and networks named in the card; only the audience "
               "receives the card and may fetch pieces.");
    T.AddEntry("Inventory exchange",
               "When a station comes online the others pass on the cards and withdrawals it lacks, so catalogues "
               "stay in step without a server.");
    T.AddEntry("Swarm download",
               "Up to four sources at a time per download; every piece is checked against its fingerprint, and the "
               "whole file against its hash before it is moved into the network-files folder.");
    // Here 0 stands for never passing on, while under "Retention" in AddPrivacy 0 stands for
    // keeping; that is why each place spells the meaning out.
    T.AddEntry("Passing on",
               "Pieces already verified are served to other stations while the download runs; a fetched file is "
               "passed on for the pass-on time (default 4 hours, 0 = never).");
    T.AddEntry("Resume",
               "Interrupted downloads resume after a restart from the pieces already stored.");
    // The range in brackets is in MB, like the figures before it.
    T.AddEntry("Size limit",
               "The largest file this station may offer: 64 MB by default, 16 MB is usual on slow links (1 to "
               "1024). The limit applies to what this station offers, not to what it may fetch.");
    T.AddEntry("Withdrawing",
               "Only the publisher can withdraw a file; the signed withdrawal travels to the audience and the file "
               "leaves their lists.");
    T.AddEntry("Satellite links",
               "Over a BGAN satellite link file sharing is off: nothing is offered or fetched.");
    T.AddEntry("Network files tab",
               "Lists the files this station may see with their state, and fetches, stops, opens, withdraws and "
               "tidies them.");
}

// Goes from the station's own key over signing and sealing to storage, lock and wipe. Several
// facts are told elsewhere too: the database in AddArchitecture, sealed discovery in AddDiscovery,
// the wipe in AddPrivacy. A change to one of these entries needs the matching text changed with
// it.
void AddSecurity(TTechText &T)
{
    T.AddHeading("6.  SECURITY");
    T.AddEntry("Identity key",
               "RSA-2048, made on the station; kept in identity.key, protected for this user on this computer. It "
               "signs every announcement, command stamp, file header and share card.");
    T.AddEntry("Fingerprint",
               "The identity key's fingerprint (shown in About) lets operators compare keys by voice.");
    T.AddEntry("Trust on first use",
               "The first key a station announces for a GUID is pinned in trusted_identities.dat; every later "
               "signature for that GUID is checked against the pinned key only.");
    T.AddEntry("Key changes",
               "A known station with a new key is accepted so that the chat keeps working, and the operator is "
               "told; an operator who refuses the change keeps the old key for the rest of the run.");
    T.AddEntry("Signed stamps",
               "Every command carries a stamp of sender, recipient, UTC time and a random nonce, signed together "
               "with the command line (the AUTH line).");
    // The limit counts in both directions: a stamp 25 hours old and one 25 hours ahead of the
    // clock both fall outside it. AddOperationalNotes repeats the 24 hours as a reason to keep the
    // clocks close.
    T.AddEntry("Replay guard",
               "A stamp is accepted once, and only within 24 hours of this station's clock; accepted nonces are "
               "kept in replay_guard.dat and survive a restart.");
    T.AddEntry("Sealed content",
               "Every content is sealed for exactly one station with AES-256-GCM under a fresh random key and "
               "nonce, signed and stamped.");
    // By these figures a key is dropped when the third one after it is made, so it lasts about
    // three hours.
    T.AddEntry("Forward secrecy",
               "Message keys are wrapped for the recipient's temporary ECDH P-256 key. A new one is made every hour "
               "and only the three newest are kept, in memory only.");
    T.AddEntry("Network keys",
               "Each passphrase gives a 256-bit network key and a 12-character network id; discovery datagrams are "
               "sealed under every key in use.");
    T.AddEntry("Passphrase storage",
               "Passphrases and the lock PIN hash are stored protected for this user; one that cannot be opened is "
               "never replaced by no passphrase, so nothing leaves in the clear.");
    T.AddEntry("Database",
               "The message database is encrypted with AES-256 under a 32-byte key kept in database.key, protected "
               "for this user and, where the computer has one, sealed by a TPM-held key.");
    T.AddEntry("Refusals",
               "What another station sends that fails a check is refused, logged as a SECURITY line and never "
               "answered on the wire.");
    T.AddEntry("Integrity",
               "CRC-32 over texts and files, SHA-256 over streamed and shared files, and the GCM tag over every "
               "sealed block.");
    T.AddEntry("Lock screen",
               "Locks by hand (Ctrl+L or /lock), after idle minutes or when minimised; unlocks with the program's "
               "own PIN or the user's password. Each wrong attempt doubles the wait.");
    T.AddEntry("Emergency wipe",
               "Destroys the keys first, then received files, the data folder and the settings; the next start is a "
               "new station. It also works from the lock screen.");
    T.AddEntry("Remote assistance",
               "Watching or operating another screen needs that operator's consent or standing answer; a red bar "
               "shows who watches, and every session is logged.");
    T.AddEntry("Cryptography",
               "All primitives come from the system's cryptography library: AES-256-GCM, RSA-2048 with SHA-256, "
               "ECDH P-256, SHA-256 and PBKDF2 with HMAC-SHA256.");
}

void AddSlowLinks(TTechText &T)
{
    T.AddHeading("7.  SLOW LINKS AND BANDWIDTH");
    T.AddEntry("Link kind",
               "Fast network, slow radio link, 4G/5G or BGAN satellite; each choice fills in typical values. Set the "
               "same on every station of a link.");
    // By the defaults the cap works out at 240 KB/s, which is 80 % of 300, and transfers running
    // at the same time share it.
    T.AddEntry("Send-rate cap",
               "On a limited link the station caps what it writes to TCP at a share of the link speed (default 80 % "
               "of 300 KB/s); one cap covers every transfer at once. 1 MB/s is about 8 Mbit/s.");
    // The number is written as a word before the list, so a light added or removed means changing
    // both.
    T.AddEntry("Activity bar",
               "Eight lights show what the station does: SWARM, CHUNKING, GPS, ZLIB, AES-256, CRC-32, TX and RX, "
               "with the word of the current work stage.");
}

// One paragraph without entries, as its steps lean on each other: offsets are measured, the clocks
// are set, and the old offsets are forgotten because they were measured against clocks that have
// since moved.
void AddTimeSync(TTechText &T)
{
    T.AddHeading("8.  TIME SYNCHRONISATION");
    T.AddParagraph("Every station measures the clock offset of each peer with its pings and shows the difference to "
                   "the admin station. An admin station started with /timesync may order the others to set their "
                   "clocks to its own (ZULU/UTC); the clock and the time zone are set through KelvorService, or "
                   "through an elevated copy of the program, and the measured offsets are then forgotten. Each "
                   "station also warns when the computer is not on the expected time zone, and an acoustic time "
                   "check lets operators compare clocks by ear.");
}

void AddMapping(TTechText &T)
{
    T.AddHeading("9.  MAPPING AND POSITION");
    T.AddEntry("Map files", "GeoTIFF (with external .ovr overviews), GeoPackage and MBTiles, read only and offline.");
    T.AddEntry("Projections",
               "Tiles in Web Mercator, UTM (WGS84 or ETRS89), RD New or WGS84.");
    // Among the entries, the one text completed at run time. The result of DefaultMapPlaces has to
    // read on after "opens" and bring no full stop, since that is added here.
    T.AddEntry("Default map",
               "Without a chosen file the map opens " + DefaultMapPlaces() + ".");
    T.AddEntry("Overlay layers", "A GeoPackage with layers drawn over the map.");
    T.AddEntry("Own position", "The GPS position of this station, shown on the map and in MGRS.");
    T.AddEntry("Distances", "Great-circle distance and bearing between stations and points.");
    T.AddEntry("Position reports", "Stations announce their position with their presence.");
    T.AddEntry("Map objects",
               "Objects of named missions placed on the map with their military symbols.");
    T.AddEntry("Object library",
               "Made at the office by the admin and office stations and distributed as an encrypted .klib file.");
    T.AddEntry("Change proposals", "Other stations send change proposals for objects, with their files.");
    T.AddEntry("GeoPackage export", "Map objects are written to and read from GeoPackage files.");
    T.AddEntry("Direction finding",
               "DF tasks are shared between the stations that offer direction finding; their bearings are combined "
               "into a transmitter position with an error ellipse.");
    T.AddEntry("Simulator", "The DF simulator trains the whole chain without a receiver.");
}

// Plain paragraphs stand before and after the entries. The closing one has no caption, so only the
// blank line and the missing "> " keep it from reading as part of "Sentences".
void AddGps(TTechText &T)
{
    T.AddHeading("10. GPS RECEIVERS");
    T.AddParagraph("The station reads NMEA sentences from a GPS receiver on a serial or USB-serial port and uses "
                   "the fix for its own position on the map and in its announcements.");
    T.AddEntry("Port", "Chosen on the GPS page of the settings; Refresh lists the ports present.");
    T.AddEntry("Speed", "4800 baud by default, which most receivers use; 9600 to 115200 can be chosen.");
    T.AddEntry("Connect at start", "The receiver can be connected whenever the program starts.");
    T.AddEntry("Status", "The GPS page shows the receiver's state; the GPS light of the activity bar shows data.");
    T.AddEntry("Sentences", "Position, time and fix quality are read from the standard NMEA sentences.");
    T.AddParagraph("Plug the receiver in before pressing Refresh, and give the system a moment to set it up the "
                   "first time it is used on a computer.");
}

// Gathers folders, ports, command-line switches and files in one place for whoever installs the
// program. Most of it is explained in earlier sections, so a new port or switch usually has to be
// entered both there and here.
void AddDeployment(TTechText &T)
{
    T.AddHeading("11. DEPLOYMENT");
    T.AddEntry("Data folder",
               "Kelvor in the user's application-data folder: keys, trust store, replay guard, message database, "
               "received and shared files.");
    // The doubled backslash is one backslash in the shown text.
    T.AddEntry("Settings", "Kept per user in the program's settings store under Dravik IT\\Kelvor.");
    T.AddEntry("Ports",
               "UDP 51500 (discovery), TCP 51501 to 51510 (data), TCP 443 (backup entrance) and loopback ports from "
               "51520 for copies on one computer.");
    T.AddEntry("/port", "Moves the discovery and data ports (1024 to 65534) for a second copy or a test instance.");
    T.AddEntry("/safe", "Starts with the plain window style.");
    T.AddEntry("/timesync", "Lets this admin station order time synchronisation.");
    T.AddEntry("/reset /y", "Clears the data folder, the keys and the settings of this user.");
    T.AddEntry("/reserveports",
               "Reserves the program's ports so no other program is given them, and registers the start-up task.");
    T.AddEntry("Station list",
               "chat-stations.xml beside the program gives the addresses the discovery fallback asks; station lists "
               "are imported and exported as XML.");
    T.AddEntry("Service", "KelvorService runs beside the program to set the clock and the time zone.");
    T.AddEntry("Manual",
               "Kelvor-Manual.html and Kelvor Command-line Switches.html in the Docs folder (Help menu, F1).");
}

// Tells from the side of personal data what other sections tell technically. The encrypted
// database and the wipe are also in AddSecurity and the unencrypted Word export in AddMessaging;
// the statements must stay in step.
void AddPrivacy(TTechText &T)
{
    T.AddHeading("12. PRIVACY AND PERSONAL DATA (GDPR)");
    T.AddParagraph("Everything stays on the stations: nothing is sent to any server. Each station keeps only what it "
                   "sent and received, encrypted, and deletes it by its own retention settings.");
    T.AddEntry("What is stored",
               "Messages, station names and GUIDs, groups, the log, tasks, map objects and received files.");
    T.AddEntry("Where", "In the encrypted message database and the data folder of this user on this computer.");
    // 0 switches the deletion off; it does not mean deleting at once.
    T.AddEntry("Retention",
               "Chat messages, received files, log entries and tasks can each be deleted after a number of days "
               "(0 = keep).");
    T.AddEntry("Pinned messages", "Can be kept however old.");
    T.AddEntry("When", "Deletion runs at start, once a day and after changing these settings, and the database is "
                       "compacted.");
    T.AddEntry("Other stations", "Keep their own copies, under their own retention settings.");
    T.AddEntry("Clean-up",
               "Removes chats, groups, contacts, files, the log, tasks, settings or the identity, one part at a "
               "time.");
    T.AddEntry("Emergency wipe", "Destroys every key and file of the station at once.");
    T.AddEntry("Exports", "A Word export of a chat is unencrypted; the operator is responsible for it.");
}

// Advice in plain paragraphs, resting on rules stated earlier: one admin station per network, the
// announcement interval, the pinned identity key and the 24-hour limit for stamps. When one of
// those changes, the advice here has to follow.
void AddOperationalNotes(TTechText &T)
{
    T.AddHeading("13. OPERATIONAL NOTES");
    T.AddParagraph("Give every station a distinct display name; only one station of a network may end its name in "
                   "_admin.");
    T.AddParagraph("On slow radio links choose the link kind on every station of the link, and raise the "
                   "announcement interval when the station list is long.");
    T.AddParagraph("When a station reports a changed identity key, confirm the new fingerprint with its operator by "
                   "voice before trusting it.");
    T.AddParagraph("Keep the clocks within a few seconds of each other: stamps more than 24 hours away are refused, "
                   "and late-message marks depend on the clocks.");
    T.AddParagraph("Every setting takes effect with Apply; none needs a restart.");
}

}  // namespace

// Builds the whole text anew on each call and reads the list of changes along the way, so nothing
// has to be loaded beforehand. AVersion is put in as given and not checked; an empty one leaves
// "Build " with nothing behind it.
QString TechSpecText(const QString &AVersion)
{
    TTechText T;
    T.AddLine("KELVOR VUROREZO VEVU - TECHNICAL DESCRIPTION");
    T.AddLine("Serverless peer-to-peer messaging and file sharing for local and zuvuzuze networks.");
    T.AddLine(QString());
    T.AddLine("Build " + AVersion);
    T.AddLine(QString());
    T.AddParagraph("This describes, for operators and administrators, how Kelvor behaves: how stations find each "
                   "other, how messages and files travel and are protected, and what is kept where.");
    // The calls follow the numbers in the titles, 1 to 13, with CHANGES as 14. A new section needs
    // its call at the right place and a higher number in the title of each section after it.
    AddArchitecture(T);
    AddDiscovery(T);
    AddMessaging(T);
    AddFileTransfer(T);
    AddSharedFiles(T);
    AddSecurity(T);
    AddSlowLinks(T);
    AddTimeSync(T);
    AddMapping(T);
    AddGps(T);
    AddDeployment(T);
    AddPrivacy(T);
    AddOperationalNotes(T);
    T.AddHeading("14. CHANGES");
    // The result is empty when the list holds no heading that ChangesTextOf recognises; the
    // heading "14. CHANGES" then stands with nothing below it.
    T.AddRaw(ChangesText());
    return T.Text();
}

// Does the reading only. The shaping is left to ChangesTextOf, which takes plain bytes and so can
// be run on a list that comes from somewhere else.
QString ChangesText()
{
    // The ":/" marks a Qt resource built into the program, not a file on disk.
    QFile File(QStringLiteral(":/CHANGES"));
    // Opened without the Text flag, so CR LF pairs arrive as they are and ChangesTextOf deals with
    // them. A failed open is passed on as null, which gives a sentence saying so; a resource that
    // is there but empty gives an empty text.
    if (!File.open(QIODevice::ReadOnly))
        return ChangesTextOf(nullptr);
    const QByteArray Bytes = File.readAll();
    // Points to a local array, which is enough because ChangesTextOf uses it only during the call
    // and returns a text of its own.
    return ChangesTextOf(&Bytes);
}

// Works on a list of lines with one index that moves forward. For the lines "Intro", "Not released
// yet", "----", "- A", an empty one and "1.4", the preamble loop stops at index 1, the section is
// found to end at 5 and to hold an entry at 3, the new heading is written and the index moves to
// 3. From there "- A", the empty line and "1.4" are copied.
QString ChangesTextOf(const QByteArray *AChanges)
{
    if (!AChanges)
        return "(The list of changes is not included in this build.)" + Eol;
    QString Text = QString::fromUtf8(*AChanges);
    // Brings both kinds of line end to a line feed before the split; otherwise a CR would stay at
    // the end of each line and be doubled when Eol is added again.
    Text.replace(Eol, QStringLiteral("\n"));
    // Empty pieces are kept, so the blank lines between versions survive. "a\nb\n" gives "a", "b"
    // and an empty piece, which the next step takes off; one piece at most is removed, so further
    // blank lines at the end stay.
    QStringList Lines = Text.split('\n');
    if (!Lines.isEmpty() && Lines.last().isEmpty())
        Lines.removeLast();  // the break that ends the last line

    // Compares the start of the line only, so words after the phrase do not matter, but capitals
    // and leading spaces do.
    const auto IsUnreleased = [](const QString &L) { return L.startsWith(QStringLiteral("Not released yet")); };
    // The test for an empty line has to come first, as there is no L[0] to look at then. A digit
    // in the first column is all that makes a version heading, so a wrapped line of an entry in an
    // unreleased section must not start with one: it would end the section early.
    const auto IsVersion = [](const QString &L) { return !L.isEmpty() && L[0] >= '0' && L[0] <= '9'; };

    QString Out;
    int I = 0;
    // The bounds test stands first so that no line is read past the end. Without any heading the
    // index runs to the end and the result is empty.
    while (I < Lines.size() && !IsUnreleased(Lines[I]) && !IsVersion(Lines[I]))
        ++I;  // the preamble
    // Each pass moves the index forward, by one line, to the end of the section or past its
    // heading, so the loop comes to an end.
    while (I < Lines.size()) {
        // Takes version headings, their entries and blank lines alike, and also the entries of an
        // unreleased section once its own heading has been replaced below.
        if (!IsUnreleased(Lines[I])) {
            Out += Lines[I++] + Eol;
            continue;
        }
        // Finds the line after the section: the next version heading, or the end of the list when
        // no version follows.
        int End = I + 1;
        while (End < Lines.size() && !IsVersion(Lines[End]))
            ++End;
        bool HasEntries = false;
        // An entry starts with a dash and a space in the first column. An underline such as "----"
        // does not match, because its second character is another dash.
        for (int J = I + 1; J < End && !HasEntries; ++J)
            HasEntries = Lines[J].startsWith(QStringLiteral("- "));
        if (!HasEntries) {
            I = End;  // an unreleased section without entries does not show
            continue;
        }
        // The new heading has 32 characters, so 32 dashes underline it; change the number together
        // with the wording.
        Out += "In this build (not released yet)" + Eol + QString(32, '-') + Eol;
        // Relies on the underline standing directly below the heading. The step stays within the
        // list: an entry was found after the heading, so the section has at least two lines. The
        // entries themselves are copied by the following passes.
        I += 2;  // the heading and its underline
    }
    return Out;
}
