// The reload of the open conversation, run by hand: every incoming message reloads it, so this
// times, for conversations of 1,000, 10,000 and 50,000 rows in a real encrypted message
// database, the reload (GetHistoryRows and the message list refilled) and its first paint, the
// layout of one row, and beside them a plain SELECT of the same rows through platform/sqldb in
// the same run; the ratio reload / SELECT is printed per size.
//
//   bench_message_view [--rows 1000,10000,50000] [--repeat 5]
//
// The database and a private home go to a temporary folder that is deleted at the end. No
// station is started and nothing reaches any network. Runs offscreen unless QT_QPA_PLATFORM says
// otherwise.

#include "bench/BenchKit.h"
#include "chat/UDataStore.h"
#include "chat/UMessageLayout.h"
#include "chat/UMessageList.h"
#include "platform/sqldb.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString OwnGuid = "{0AAAAAAA-0000-4000-8000-000000000001}";
const QString PeerGuid = "{0BBBBBBB-0000-4000-8000-000000000002}";

QString NewMsgId()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

// Chat-like texts: mostly one line, some paragraphs, a few long words and mentions.
QString SampleText(QRandomGenerator &ARandom, int AIndex)
{
    static const QStringList Words = {"convoy", "grid", "north", "bridge", "hold", "position", "@bert", "ready",
                                      "copy", "radio", "check", "sector", "route", "clear", "ETA", "10"};
    const int Count = 2 + int(ARandom.bounded(AIndex % 7 == 0 ? 60 : 14));
    QStringList Out;
    for (int I = 0; I < Count; ++I)
        Out << Words.at(int(ARandom.bounded(Words.size())));
    if (AIndex % 53 == 0)
        Out << QString(70, QLatin1Char('x'));  // a word wider than any bubble
    return Out.join(QLatin1Char(' '));
}

// AFrom .. ATotal rows of one conversation, alternating direction in runs, one transaction.
void FillConversation(TChatDataStore &AStore, const QString &AKey, int AFrom, int ATotal)
{
    QRandomGenerator Random(42 + AFrom);
    AStore.Connection().Exec("BEGIN");
    for (int I = AFrom; I < ATotal; ++I) {
        const bool Mine = (I / 3) % 2 == 0;
        const QString Id = NewMsgId();
        AStore.AddMessage(AKey, Id, Mine ? QString() : PeerGuid, Mine ? "anna" : "bert", QString(),
                          Mine ? mdOutgoing : mdIncoming, mkText, SampleText(Random, I), QString(), QString(),
                          I % 11 == 0 ? Id : QString(), I % 11 == 0 ? "an earlier message" : QString());
    }
    AStore.Connection().Exec("COMMIT");
}

// Milliseconds of the plain query: every column of every row read as text.
double PlainSelectMs(TSqlDb &ADb, const QString &AKey, int &ARows)
{
    QElapsedTimer Clock;
    Clock.start();
    TSqlStatement Q = ADb.Prepare("SELECT * FROM Messages WHERE ConvKey = :C ORDER BY SortMs, Id");
    Q.Bind(":C", AKey);
    ARows = 0;
    qint64 Bytes = 0;
    while (Q.Step()) {
        for (int C = 0; C < Q.ColumnCount(); ++C)
            Bytes += Q.Text(C).size();
        ++ARows;
    }
    return double(Clock.nsecsElapsed()) / 1e6 + (Bytes < 0 ? 1 : 0);
}

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir Home;
    UsePaintingBenchSetup(Home.path());
    QApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    Parser.addOption({"rows", "Conversation sizes, comma-separated.", "list", "1000,10000,50000"});
    Parser.addOption({"repeat", "Runs per size (the median is printed).", "n", "5"});
    Parser.process(App);
    std::vector<int> Sizes;
    for (const QString &S : Parser.value("rows").split(QLatin1Char(','), Qt::SkipEmptyParts))
        Sizes.push_back(std::max(1, S.toInt()));
    std::sort(Sizes.begin(), Sizes.end());
    const int Repeat = std::max(1, Parser.value("repeat").toInt());

    QByteArray KeyBytes(32, Qt::Uninitialized);
    for (char &B : KeyBytes)
        B = char(QRandomGenerator::global()->bounded(256));
    const QString DbFile = Home.filePath("chatapp.db");
    TChatDataStore Store(DbFile, QString::fromLatin1(KeyBytes.toHex()));
    // The plain query on its own connection to the same file, keyed the same way.
    TSqlDb Plain;
    Plain.Open(DbFile, true);
    Plain.SetRawKey(KeyBytes);

    TMessageViewContext Context;
    Context.Env.OwnGuid = [] { return OwnGuid; };
    TMessageList List(Context);
    List.resize(900, 700);
    List.show();
    QImage Canvas(List.size(), QImage::Format_ARGB32_Premultiplied);

    std::printf("%8s %12s %12s %12s %14s %8s\n", "rows", "SELECT ms", "reload ms", "paint ms", "layout us/row",
                "ratio");
    int Filled = 0;
    for (const int Size : Sizes) {
        const QString Key = PeerGuid;
        FillConversation(Store, Key, Filled, Size);
        Filled = Size;
        std::vector<double> SelectMs, ReloadMs, PaintMs, LayoutUs;
        for (int R = 0; R < Repeat; ++R) {
            int Selected = 0;
            SelectMs.push_back(PlainSelectMs(Plain, Key, Selected));

            QElapsedTimer Clock;
            Clock.start();
            QList<TChatMessageRow> All;
            Store.GetHistoryRows(Key, All);
            List.SetRows(Key, All);
            const double Loaded = double(Clock.nsecsElapsed()) / 1e6;
            List.render(&Canvas);  // lays the items out and paints what is in view
            const double Painted = double(Clock.nsecsElapsed()) / 1e6;
            ReloadMs.push_back(Painted);
            PaintMs.push_back(Painted - Loaded);

            Clock.restart();
            const TMessageRows Rows{All, Key, List.viewport()->width()};
            for (int I = 0; I < All.size(); ++I)
                LayoutMessage(Rows, I, Context);
            LayoutUs.push_back(double(Clock.nsecsElapsed()) / 1e3 / std::max<qsizetype>(1, All.size()));
            if (Selected != All.size())
                std::fprintf(stderr, "row counts differ: %d and %d\n", Selected, int(All.size()));
        }
        const double Select = Median(SelectMs), Reload = Median(ReloadMs);
        std::printf("%8d %12.2f %12.2f %12.2f %14.2f %8.1f\n", Size, Select, Reload, Median(PaintMs),
                    Median(LayoutUs), Select > 0 ? Reload / Select : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
