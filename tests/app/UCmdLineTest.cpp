// The program entry's routines in process: the switch matcher, the display check, wiping and
// clearing a data folder, the safe-display relaunch, the clock shift with a replaced clock and
// the elevated starts through a stand-in pkexec.

#include "app/UClockSync.h"
#include "app/UCmdLine.h"
#include "app/UConsole.h"
#include "app/UPortReserve.h"
#include "app/UStoredState.h"
#include "net/UChatTypes.h"
#include "platform/systemclock.h"
#include "tests/support/ScriptFiles.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <unistd.h>

// Calls the routines behind the program's switches inside the test process. SetCommandLine
// replaces the arguments they read, a fake clock takes the place of the system's, and small shell
// scripts play the relaunched program and pkexec, writing what they were given into files that the
// tests compare. The command line, safe mode, the port and the environment belong to the whole
// process, so a test sets what it needs before each call and resets what could reach the next one.
// The last tests hold the manual page and the printed switch list against the switches the code
// takes.
TEST(UCmdLine, SwitchMatcherTakesSlashOrDashAndAnyLetterCase)
{
    // Names are listed without their prefix. Exactly one slash or dash may stand before the word,
    // and the word must match as a whole: --yes still has a dash left over, /resetx has a letter
    // too many.
    const struct {
        const char *Arg;
        QStringList Names;
        bool Want;
    } Cases[] = {
        {"/help", {"?", "h", "help"}, true},  {"-HELP", {"?", "h", "help"}, true},
        {"/Help", {"?", "h", "help"}, true},  {"/?", {"?", "h", "help"}, true},
        {"-h", {"?", "h", "help"}, true},     {"help", {"?", "h", "help"}, false},
        {"reset", {"reset"}, false},          {"/reset", {"reset"}, true},
        {"/resetx", {"reset"}, false},        {"/", {"reset"}, false},
        {"", {"reset"}, false},               {"/YES", {"y", "yes"}, true},
        {"--yes", {"y", "yes"}, false},       {"/dpi=system", {"dpi=system"}, true},
        {"\\reset", {"reset"}, false},        {"/timesync", {"timesync"}, true},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(SwitchMatches(C.Arg, C.Names), C.Want) << C.Arg;

    // The bare word comes first and does not count, so the search must go on to the second
    // parameter.
    SetCommandLine("/opt/kelvor", {"timesync", "-TimeSync"});
    EXPECT_TRUE(HasTimeSyncSwitch());
    SetCommandLine("/opt/kelvor", {"timesync", "/port", "51600"});
    EXPECT_FALSE(HasTimeSyncSwitch());
    SetCommandLine("/opt/kelvor", {"-reserveports"});
    EXPECT_FALSE(HasReservePortsSwitch());  // the dash form is not recognised
    SetCommandLine("/opt/kelvor", {"/ReservePorts"});
    EXPECT_TRUE(HasReservePortsSwitch());
}

TEST(UCmdLine, DisplayIsFoundForEachPlatform)
{
    // A platform that is named needs its own display: xcb wants DISPLAY, offscreen wants none. In
    // a list one usable entry is enough, so wayland;xcb passes with only :0 set.
    const struct {
        const char *Platform, *X11, *Wayland;
        bool Want;
    } Cases[] = {
        {nullptr, nullptr, nullptr, false}, {nullptr, ":0", nullptr, true},
        {nullptr, nullptr, "wayland-0", true}, {"offscreen", nullptr, nullptr, true},
        {"xcb", nullptr, nullptr, false},   {"xcb", ":0", nullptr, true},
        {"wayland", nullptr, nullptr, false}, {"wayland;xcb", ":0", nullptr, true},
        {"", ":1", nullptr, true},
    };
    for (const auto &C : Cases) {
        // The three values last for one turn of the loop, so a row never sees the display of the
        // row before.
        TScopedEnv Platform("QT_QPA_PLATFORM", C.Platform ? QByteArray(C.Platform) : QByteArray());
        TScopedEnv X11("DISPLAY", C.X11 ? QByteArray(C.X11) : QByteArray());
        TScopedEnv Wayland("WAYLAND_DISPLAY", C.Wayland ? QByteArray(C.Wayland) : QByteArray());
        EXPECT_EQ(HasDisplay(), C.Want) << (C.Platform ? C.Platform : "-") << " " << (C.X11 ? C.X11 : "-");
    }
}

// A hard link keeps the wiped file's bytes visible after its name is gone.
TEST(UCmdLine, WipeFileOverwritesWithItsOwnLengthAndNeverFollowsALink)
{
    QTemporaryDir Dir;
    const QList<QByteArray> Contents = {QByteArray(), QByteArray(100, 'k'), QByteArray(200000, 's')};
    for (const QByteArray &Content : Contents) {
        const QString File = Dir.filePath("identity.key"), Witness = Dir.filePath("witness");
        // link() fails when the new name already exists, so the witness of the last round has to
        // go first.
        QFile::remove(Witness);
        ASSERT_TRUE(WriteBytes(File, Content));
        // Both names now stand for the same data on disk. If WipeFile wrote a new file and swapped
        // it in, the witness would still show the old content and the check below would fail.
        ASSERT_EQ(link(QFile::encodeName(File).constData(), QFile::encodeName(Witness).constData()), 0);
        WipeFile(File);
        EXPECT_FALSE(QFileInfo::exists(File));
        const QByteArray After = FileBytes(Witness);
        EXPECT_EQ(After.size(), qMax<qsizetype>(Content.size(), 1)) << Content.size();  // 0 bytes become 1
        // Compared only for the contents of 100 and 200000 bytes; the empty one has no old bytes
        // that could be left over.
        if (Content.size() > 16) {
            EXPECT_NE(After, Content);
        }
    }

    const QString Target = Dir.filePath("elsewhere.txt"), Link = Dir.filePath("link.key");
    ASSERT_TRUE(WriteBytes(Target, "keep me"));
    ASSERT_TRUE(QFile::link(Target, Link));
    WipeFile(Link);
    // Asks about the link itself. QFileInfo::exists follows links, so it would also say false for
    // a link left behind after its target had been deleted.
    EXPECT_FALSE(QFileInfo(Link).isSymLink());
    EXPECT_EQ(FileBytes(Target), "keep me");
    WipeFile(Dir.filePath("missing.key"));  // silent
}

TEST(UCmdLine, ClearDataFolderEmptiesItButLeavesWhatLinksPointTo)
{
    QTemporaryDir Dir, Outside;
    const QString Data = Dir.filePath("Kelvor");
    ASSERT_TRUE(QDir().mkpath(Data + "/ReceivedFiles/deep"));
    for (const char *Name : {"identity.key", "database.key.new", "chatapp.db", ".hidden", "ReceivedFiles/a.txt",
                             "ReceivedFiles/deep/b.key"})
        ASSERT_TRUE(WriteBytes(Data + "/" + Name, "x"));
    ASSERT_TRUE(WriteBytes(Outside.filePath("mine.txt"), "keep"));
    // Going down into this link as if it were a plain folder would delete mine.txt outside the
    // data folder; only the link itself may go.
    ASSERT_TRUE(QFile::link(Outside.path(), Data + "/linked-folder"));
    ASSERT_TRUE(QFile::link(Outside.filePath("mine.txt"), Data + "/linked.key"));

    EXPECT_EQ(ClearDataFolder(Data), 0);
    // Hidden and System are needed here: without them a remaining .hidden file or a broken link
    // would not be listed and the folder would pass as empty.
    EXPECT_TRUE(QDir(Data).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_EQ(FileBytes(Outside.filePath("mine.txt")), "keep");
    EXPECT_EQ(ClearDataFolder(Dir.filePath("never-made")), 0);
}

// Without a terminal the question goes to the program's box (here a stand-in).
TEST(UCmdLine, ResetAsksThroughTheBoxWithoutATerminal)
{
    // With a terminal, ResetForUser would put its question there and the run would wait for
    // someone to type.
    if (isatty(STDIN_FILENO))
        GTEST_SKIP() << "a terminal takes the question";
    TTempHome Home;
    const QString Key = Home.DataFolder() + "/identity.key";
    ASSERT_TRUE(WriteBytes(Key, "x"));
    QString Caption, Text;
    bool Answer = false;
    // The lambda holds the local variables by reference, so changing Answer later changes the next
    // reply. It must therefore be taken out again before the test ends.
    SetResetQuestion([&](const QString &ACaption, const QString &AText) {
        Caption = ACaption;
        Text = AText;
        return Answer;
    });
    // Returns 2 when the question is answered with No, with the key file still there, and 0 once
    // the reset is done.
    EXPECT_EQ(ResetForUser(false), 2);
    EXPECT_EQ(Caption, "Kelvor - reset");
    EXPECT_EQ(Text, "Reset Kelvor for " + UserName() +
                        "?\n\nAll settings, messages, groups, tasks, the log, received files in the data folder, the "
                        "keys and this station's identity are deleted. Other stations will see this station as a new "
                        "one.\n\nThis cannot be undone.");
    EXPECT_TRUE(QFileInfo::exists(Key));
    Answer = true;
    EXPECT_EQ(ResetForUser(false), 0);
    EXPECT_FALSE(QFileInfo::exists(Key));
    SetResetQuestion(nullptr);
}

// The relaunched program is a script that writes down the arguments it was given.
TEST(UCmdLine, SafeDisplayRelaunchPassesTheArgumentsAsTheyCame)
{
    QTemporaryDir Dir;
    const QString Out = Dir.filePath("args"), Program = Dir.filePath("kelvor");
    // The script writes its arguments to a .part file, then the environment values, and only then
    // renames the first file to its final name. Once that name exists, both files are complete, so
    // waiting for it is enough.
    ASSERT_TRUE(WriteScript(Program, "printf '%s\\n' \"$@\" > '" + Out + ".part'; printf '%s\\n' \"$__COMPAT_LAYER\" "
                                     "\"$QT_ENABLE_HIGHDPI_SCALING\" > '" + Out + ".env'; mv '" + Out + ".part' '" +
                                     Out + "'"));
    // The last five would be split, expanded or stripped if a shell came between; they must arrive
    // as they are. The dpi=system among them is what asks for the relaunch.
    const QStringList Params = {"/safe", "dpi=system", "two words", "a\"quote", "back\\slash", "$HOME", "*"};
    TScopedEnv Compat("__COMPAT_LAYER", QByteArray());
    TScopedEnv Scaling("QT_ENABLE_HIGHDPI_SCALING", QByteArray());
    SetSafeMode(false);
    SetCommandLine(Program, Params);
    ASSERT_TRUE(SafeModeRelaunch());
    EXPECT_TRUE(SafeMode());
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Out); }, 10000));
    EXPECT_EQ(FileLines(Out), Params);
    EXPECT_EQ(FileLines(Out + ".env"), QStringList({"DPIUNAWARE", "0"}));

    // The relaunched copy does not relaunch again; /safe alone never relaunches.
    QFile::remove(Out);
    // The relaunch above also set __COMPAT_LAYER in this process, which now looks like the
    // relaunched copy: safe mode comes on, but nothing is started. The variable is removed below
    // to get back to a first start.
    SetSafeMode(false);
    EXPECT_FALSE(SafeModeRelaunch());
    EXPECT_TRUE(SafeMode());
    qunsetenv("__COMPAT_LAYER");
    SetSafeMode(false);
    SetCommandLine(Program, {"-SAFE"});
    EXPECT_FALSE(SafeModeRelaunch());
    EXPECT_TRUE(SafeMode());
    SetCommandLine(Program, {"DPI=System"});  // the bare word also switches safe mode on
    SetSafeMode(false);
    EXPECT_TRUE(SafeModeRelaunch());
    EXPECT_TRUE(SafeMode());
    // The old file was removed further up, so it exists again only if the second relaunch ran.
    // Waiting also lets the script finish before its folder is deleted.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Out); }, 10000));
    SetSafeMode(false);
}

TEST(UClockSync, SwitchValueIsAWholeNumberOfMilliseconds)
{
    // A sign is allowed, a space or a fraction is not. 9223372036854775807 is the largest qint64
    // and still passes, while twenty nines do not fit and are refused.
    const struct {
        QStringList Params;
        bool Want;
        qint64 Ms;
    } Cases[] = {
        {{"/settime:-250"}, true, -250},
        {{"/SETTIME:1000"}, true, 1000},
        {{"/settime:+7"}, true, 7},
        {{"/settime:9223372036854775807"}, true, LLONG_MAX},
        {{"/settime:abc"}, false, 0},
        {{"/settime:"}, false, 0},
        {{"/settime: 5"}, false, 0},
        {{"/settime:99999999999999999999"}, false, 0},
        {{"/settime:1.5"}, false, 0},
        {{"-settime:5"}, false, 0},
        {{"/settime:x", "/settime:5"}, false, 0},  // the first decides
        {{"/port", "1", "/settime:12"}, true, 12},
    };
    for (const auto &C : Cases) {
        SetCommandLine("/opt/kelvor", C.Params);
        qint64 Ms = 0;
        EXPECT_EQ(SetTimeSwitchValue(Ms), C.Want) << C.Params.join(' ').toStdString();
        // The value is compared only when the switch was accepted; for a refused one the test
        // leaves open what Ms holds.
        if (C.Want) {
            EXPECT_EQ(Ms, C.Ms);
        }
    }
}

namespace {
// Set only records the time asked for and Now stands still, so every shift is reckoned from the
// same moment and the expected values can be given exactly, in nanoseconds.
class TFakeClock : public TSystemClock
{
public:
    bool May = true;
    qint64 Now = 1'800'000'000'000'000'000;
    QList<qint64> Sets;
    bool MaySet() override { return May; }
    bool Read(qint64 &ANs) override
    {
        ANs = Now;
        return true;
    }
    bool Set(qint64 ANs) override
    {
        Sets << ANs;
        return true;
    }
};

// Puts the fake in place for one scope. Fake has to be declared before Old, whose initialiser
// hands out its address, and the destructor brings the former clock back even when an assertion
// ends the test early.
struct TClockInUse {
    TFakeClock Fake;
    TSystemClock *Old = SetSystemClock(&Fake);
    ~TClockInUse() { SetSystemClock(Old); }
};
}  // namespace

TEST(UClockSync, ShiftMovesTheReplacedClockOrLeavesItAlone)
{
    TClockInUse Clock;
    EXPECT_TRUE(ShiftSystemClock(-250));
    EXPECT_TRUE(ShiftSystemClock(3'600'000));
    // 250 ms are 250,000,000 ns and one hour is 3,600,000,000,000 ns. The second shift does not
    // build on the first, because the fake's Now has not moved.
    EXPECT_EQ(Clock.Fake.Sets, QList<qint64>({Clock.Fake.Now - 250'000'000, Clock.Fake.Now + 3'600'000'000'000}));

    Clock.Fake.Sets.clear();
    // One millisecond is 1,000,000 ns, so a shift beyond about 9.2 million million ms no longer
    // fits into a qint64 of nanoseconds.
    EXPECT_FALSE(ShiftSystemClock(LLONG_MAX));  // out of range: refused, not wrapped
    EXPECT_FALSE(ShiftSystemClock(LLONG_MIN));
    // Without the right to set the clock the shift must fail before Set is reached, which the
    // empty list below confirms.
    Clock.Fake.May = false;
    EXPECT_FALSE(ShiftSystemClock(1000));
    EXPECT_TRUE(Clock.Fake.Sets.isEmpty());
}

// pkexec is a script on PATH that writes down its arguments and ends with $FAKE_PKEXEC_EXIT.
TEST(UCmdLine, ElevatedStartsGoThroughPkexecWithTheAbsolutePath)
{
    QTemporaryDir Bin;
    const QString Out = Bin.filePath("pkexec-args");
    ASSERT_TRUE(WriteScript(Bin.filePath("pkexec"), "printf '%s\\n' \"$@\" > '" + Out + "'; exit $FAKE_PKEXEC_EXIT"));
    // The script's folder comes first, so it is found before an installed pkexec. The rest of PATH
    // stays, because a later script needs the sleep command.
    TScopedEnv Path("PATH", (Bin.path() + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());
    // The first value is the path that pkexec must be given. The parameter is there to show that
    // the elevated copy gets its own switch and not the ones this program was started with.
    SetCommandLine("/opt/kelvor/kelvor", {"/settime:1"});

    // Starts as true, so the check for false shows that the call really wrote it.
    bool Declined = true;
    {
        TScopedEnv Exit("FAKE_PKEXEC_EXIT", "0");
        EXPECT_TRUE(RunElevatedSetTime(-250, Declined));
        EXPECT_FALSE(Declined);
        EXPECT_EQ(FileLines(Out), QStringList({"/opt/kelvor/kelvor", "/settime:-250"}));
    }
    {
        TScopedEnv Exit("FAKE_PKEXEC_EXIT", "126");  // the operator dismissed the dialog
        QString Why;
        EXPECT_FALSE(RunElevatedSetTime(5, Declined, &Why));
        EXPECT_TRUE(Declined);
        EXPECT_EQ(Why, "administrator permission was declined");
    }
    {
        TScopedEnv Exit("FAKE_PKEXEC_EXIT", "1");
        // An ordinary failure of the elevated copy: Declined, still true from the block before,
        // has to be cleared.
        EXPECT_FALSE(RunElevatedSetTime(5, Declined));
        EXPECT_FALSE(Declined);
    }
    {
        TScopedEnv Exit("FAKE_PKEXEC_EXIT", "2");
        // The exit code of the elevated copy comes back unchanged, while -1 stands for a copy that
        // could not be run or did not finish.
        EXPECT_EQ(ReservePortsElevated(Declined), 2);
        EXPECT_FALSE(Declined);
        EXPECT_EQ(FileLines(Out), QStringList({"/opt/kelvor/kelvor", "/reserveports"}));
        TScopedEnv Exit127("FAKE_PKEXEC_EXIT", "127");  // not allowed
        EXPECT_EQ(ReservePortsElevated(Declined), -1);
        EXPECT_FALSE(Declined);
    }
    {
        // Too slow counts as failed; the copy is not waited for.
        ASSERT_TRUE(WriteScript(Bin.filePath("pkexec"), "sleep 3"));
        QElapsedTimer Timer;
        Timer.start();
        QString Why;
        // The limit is 1000 ms and the script sleeps for 3 seconds, so coming back within 2500 ms
        // shows that the call gave up rather than waited for the end.
        EXPECT_EQ(RunElevatedSelf({"/reserveports"}, 1000, Declined, &Why), -1);
        EXPECT_LT(Timer.elapsed(), 2500);
        EXPECT_TRUE(Why.contains("did not finish")) << Why.toStdString();
    }
    {
        // From the window: on a thread, the result queued back to the owner.
        TScopedEnv Exit("FAKE_PKEXEC_EXIT", "2");
        // Replaces the sleeping script of the block before, which would hold up the results here.
        ASSERT_TRUE(WriteScript(Bin.filePath("pkexec"), "exit $FAKE_PKEXEC_EXIT"));
        QObject Owner;
        // A value that no start gives back, so it shows whether the callback has run at all.
        int Code = -5;
        StartElevatedReservation(&Owner, [&](int ACode, bool, const QString &) { Code = ACode; });
        EXPECT_EQ(Code, -5);  // never at once
        EXPECT_TRUE(WaitFor([&] { return Code == 2; }, 10000));
        // An owner that is gone hears nothing.
        bool Heard = false;
        auto Gone = std::make_unique<QObject>();
        StartElevatedReservation(Gone.get(), [&](int, bool, const QString &) { Heard = true; });
        // The owner goes while the start may still be running. The pumping afterwards gives a late
        // result the time to arrive, so that silence means it was dropped.
        Gone.reset();
        Pump(500);
        EXPECT_FALSE(Heard);
    }
    {
        QTemporaryDir Empty;
        // PATH holds nothing but an empty folder, so neither the script nor an installed pkexec
        // can be found. The result is -1 as for exit code 127, and only the text tells the two
        // apart.
        TScopedEnv NoPkexec("PATH", Empty.path().toLocal8Bit());
        QString Why;
        EXPECT_EQ(ReservePortsElevated(Declined, &Why), -1);
        EXPECT_FALSE(Declined);
        EXPECT_EQ(Why, "pkexec is not installed, so Kelvor cannot ask for administrator rights");
    }
}

// The switches page of the manual lists exactly the switches the program takes: each spelling
// in the page's table is accepted by the routine that reads it, and each spelling accepted is in
// the table (and the one-word ones in the /? list).
TEST(UCmdLine, TheSwitchesPageListsWhatTheProgramTakes)
{
    QFile Page(QStringLiteral(KELVOR_SOURCE_DIR "/docs/manual/Kelvor Command-line Switches.html"));
    ASSERT_TRUE(Page.open(QIODevice::ReadOnly));
    const QString Html = QString::fromUtf8(Page.readAll());
    // Only the first table is read, so switches named in the text around it do not count as
    // listed.
    const qsizetype TableStart = Html.indexOf("<table"), TableEnd = Html.indexOf("</table>");
    ASSERT_GT(TableEnd, TableStart);
    QSet<QString> OnPage;
    const QRegularExpression Code(QStringLiteral("<code>([^<]*)</code>"));
    // Each code element is split at spaces, so one holding "/port 51600" gives /port and drops the
    // number. The test for an equals sign keeps dpi=system, which has no prefix.
    for (auto It = Code.globalMatch(Html.mid(TableStart, TableEnd - TableStart)); It.hasNext();)
        for (const QString &Word : It.next().captured(1).split(' ', Qt::SkipEmptyParts))
            if (Word.startsWith('/') || Word.startsWith('-') || Word.contains('='))  // not a name such as _admin
                OnPage << Word;

    // How each switch is told apart: the parameters, and whether the program takes them.
    const auto Restore = [] { SetCommandLine("/bin/kelvor", {}); ResetPortSwitch(); SetSafeMode(false); };
    // Code starts at -1, so a switch passes only if the routine both says it handled the line and
    // sets the exit code to 0.
    const auto Handled = [&](const QString &ASwitch) {
        SetCommandLine("/bin/kelvor", {ASwitch});
        int Code = -1;
        const bool Result = HandleCommandLine(Code);
        Restore();
        return Result && Code == 0;
    };
    // Must return no relaunch but safe mode on. The variable has to be removed again, or later
    // calls would also take this process for the relaunched copy.
    const auto SafeTaken = [&](const QStringList &AParams) {
        SetCommandLine("/bin/kelvor", AParams);
        qputenv("__COMPAT_LAYER", "DPIUNAWARE");  // the relaunched copy: nothing is started
        const bool Relaunch = SafeModeRelaunch();
        const bool Safe = SafeMode();
        qunsetenv("__COMPAT_LAYER");
        Restore();
        return !Relaunch && Safe;
    };
    // Restore puts the port back after each try; otherwise a spelling that is not taken would pass
    // on the port left by the one before.
    const auto PortTaken = [&](const QStringList &AParams) {
        ApplyPortSwitch(AParams);
        const bool Moved = DiscoveryPort() == 51600;
        Restore();
        return Moved;
    };
    // ARead looks at the command line when it is called, so the switch has to be put there first.
    const auto Flag = [&](const QString &ASwitch, bool (*ARead)()) {
        SetCommandLine("/bin/kelvor", {ASwitch});
        const bool Result = ARead();
        Restore();
        return Result;
    };
    const auto SetTime = [&](const QString &ASwitch) {
        // The spelling on the page ends with its colon, so the number is added here to make a
        // complete switch.
        SetCommandLine("/bin/kelvor", {ASwitch + "250"});
        qint64 Ms = 0;
        const bool Result = SetTimeSwitchValue(Ms) && Ms == 250;
        Restore();
        return Result;
    };
    struct TSpelling
    {
        QString OnPage;
        // Kept as a function and called in the loop below, because each try changes the shared
        // command line and must run and be reset before the next.
        std::function<bool()> Taken;
    };
    // A new switch needs a row here and an entry in the page's table. The tried forms vary the
    // prefix and the letter case on purpose, and the rows with a second, negated try also hold
    // that the dash form is refused.
    const std::vector<TSpelling> Spellings = {
        {"/?", [&] { return Handled("/?"); }},
        {"/h", [&] { return Handled("-H"); }},
        {"/help", [&] { return Handled("/Help"); }},
        // /reset itself is tried in the reset tests; here its word and that of its /y.
        {"/reset", [] { return SwitchMatches("-RESET", {"reset"}); }},
        {"/y", [] { return SwitchMatches("/Y", {"y", "yes"}); }},
        {"/yes", [] { return SwitchMatches("-yes", {"y", "yes"}); }},
        {"/reserveports", [&] { return Flag("/ReservePorts", HasReservePortsSwitch) && !Flag("-reserveports", HasReservePortsSwitch); }},
        {"/safe", [&] { return SafeTaken({"-SAFE"}); }},
        {"dpi=system", [&] { return SafeTaken({"dpi=system"}); }},
        {"/dpi=system", [&] { return SafeTaken({"/dpi=system"}); }},
        {"/port", [&] { return PortTaken({"/port", "51600"}) && PortTaken({"-Port", "51600"}); }},
        {"/port:", [&] { return PortTaken({"/port:51600"}); }},
        {"/port=", [&] { return PortTaken({"-port=51600"}); }},
        {"/timesync", [&] { return Flag("-TimeSync", HasTimeSyncSwitch); }},
        {"/settime:", [&] { return SetTime("/settime:") && !SetTime("-settime:"); }},
    };
    QSet<QString> Known;
    for (const TSpelling &S : Spellings) {
        Known << S.OnPage;
        EXPECT_TRUE(OnPage.contains(S.OnPage)) << "not on the switches page: " << S.OnPage.toStdString();
        EXPECT_TRUE(S.Taken()) << "on the page but not taken as written there: " << S.OnPage.toStdString();
    }
    // The other direction: a word in the page's table that has no row above fails here.
    for (const QString &Word : OnPage)
        EXPECT_TRUE(Known.contains(Word)) << "on the switches page but not taken: " << Word.toStdString();
    // Words near to a switch are none.
    EXPECT_FALSE(Handled("help"));
    EXPECT_FALSE(PortTaken({"port", "51600"}));
    EXPECT_FALSE(Flag("/timesyncs", HasTimeSyncSwitch));
}

// The /? list reads as two columns: every switch's words begin where the lines under it do.
TEST(UCmdLine, TheSwitchListKeepsOneDescriptionColumn)
{
    // The console text keeps growing over the whole test run, so only what is added after this
    // point belongs to the list.
    const qsizetype Before = ConsoleText().size();
    PrintSwitchOverview();
    const QStringList Lines = ConsoleText().mid(Before).split('\n');
    // Two spaces, the switch with at most one word after it, then padding and the description as
    // the second group. For a line starting with "  /help", 7 characters, 20 spaces must follow to
    // reach column 27.
    const QRegularExpression SwitchLine(QStringLiteral(R"(^  (/\S+(?: \S+)?) +(\S.*)$)"));
    int Rows = 0;
    for (const QString &Line : Lines) {
        const QRegularExpressionMatch M = SwitchLine.match(Line);
        if (M.hasMatch()) {
            ++Rows;
            EXPECT_EQ(M.capturedStart(2), 27) << Line.toStdString();
        } else if (Line.startsWith(' ')) {
            // An indented line that names no switch carries on the description above it, so its
            // first character must stand in the same column. Lines without an indent are not
            // checked.
            EXPECT_EQ(Line.indexOf(QRegularExpression(QStringLiteral("\\S"))), 27) << Line.toStdString();
        }
    }
    // Guards the loop: if the pattern no longer matched the list, the column checks for switches
    // would be passed over without a failure. Adding a switch to the list changes this number.
    EXPECT_EQ(Rows, 7);
}
