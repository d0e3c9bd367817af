// TSettingsForm: the General page and the small pages (Discovery, Late messages, Shared Files,
// Timezone) with their texts.

#include "app/USettingsForm.h"
#include "app/USettingsFormPages.h"

#include "ui/UMsgDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

// Builds the General, Discovery, Late messages, Shared Files and Timezone pages and keeps their
// explanatory texts in step with the controls. The build methods create the controls and connect
// them to small routines that work out a note from the current values: the effect of the chunk
// size, the network cost of announcements and the state of the time zone. These routines write to
// labels without testing for them, so the pages must be built before any of them is called. The
// station count comes from outside, while the zone list is shared by the box and the zone
// routines, which must agree on its indexes.
void TSettingsForm::BuildGeneralPage()
{
    QWidget *Panel = nullptr;
    tsGeneral = NewPage(pgcSettings, QStringLiteral("General"), QStringLiteral("tsGeneral"), Panel);
    TPageRows Rows(Panel);
    Rows.Section(QStringLiteral("File transfer"));
    edtChunk = NewSpin(Panel, 64, 8192, 1024);
    Rows.Row(QStringLiteral("Send large files in chunks of"), edtChunk, QStringLiteral("KB"));
    lblChunkNote = Rows.Note();
    edtStream = NewSpin(Panel, 1, 2048, 16);
    Rows.Row(QStringLiteral("Stream files larger than"), edtStream, QStringLiteral("MB"));
    edtProgress = NewSpin(Panel, 1, 2048, 2);
    Rows.Row(QStringLiteral("Show a progress bar for files over"), edtProgress, QStringLiteral("MB"));
    chkSkip = new TWrapCheckBox(QStringLiteral("Skip compression for formats that are already compressed (MP4, JPEG, ZIP, PDF)"), Panel);
    Rows.Whole(chkSkip);

    Rows.Section(QStringLiteral("Received files"));
    edtDownload = new QLineEdit(Panel);
    // Read-only, so a path cannot be typed here; the operator changes it through the folder
    // dialog.
    edtDownload->setReadOnly(true);
    btnBrowseDownload = new QPushButton(QStringLiteral("Browse..."), Panel);
    Rows.Wide(QStringLiteral("Save to"), edtDownload, btnBrowseDownload);
    connect(btnBrowseDownload, &QPushButton::clicked, this, [this] {
        const QString Dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Where should received files be saved?"),
                                                              edtDownload->text());
        // Cancelling the dialog gives an empty string, and the folder shown before then stays.
        if (!Dir.isEmpty())
            edtDownload->setText(Dir);
    });

    Rows.Section(QStringLiteral("Appearance (Default fontsize)"));
    edtFont = NewSpin(Panel, 7, 20, 10);
    Rows.Row(QStringLiteral("Message text size"), edtFont, QStringLiteral("points"));

    Rows.Section(QStringLiteral("Missed messages (by clients that suddenly went offline)"));
    // The limit of 10080 minutes is seven days. The automatic limit below has its own range, up to
    // 1440 minutes or one day, and nothing here ties the two values together.
    edtResend = NewSpin(Panel, 1, 10080, 120);
    Rows.Row(QStringLiteral("Offer to resend missed messages up to"), edtResend, QStringLiteral("minutes old"));
    edtAutoResend = NewSpin(Panel, 0, 1440, 5);
    Rows.Row(QStringLiteral("Resend without asking if offline for less than"), edtAutoResend,
             QStringLiteral("minutes (0 = always ask)"));
    chkNotify = new TWrapCheckBox(QStringLiteral("Show desktop notifications for new messages"), Panel);
    Rows.Whole(chkNotify);
    Rows.HowThisWorks(QStringLiteral(
        "Chunks and thresholds apply to chat files this station sends. Missed messages are offered again to a station "
        "that comes back online, up to the age set here."));
    // Connecting does not run ChunkChange, so the note is first worked out when the text changes
    // or when the routine is called directly.
    connect(edtChunk, &QSpinBox::textChanged, this, [this] { ChunkChange(); });
}

// Builds four pages with one Panel variable that NewPage sets anew for each. A control has to be
// created after the NewPage call of its own page, or it would get the previous page's panel as
// parent. The inner blocks end each Rows object with its page, so a row cannot be added to the
// wrong one.
void TSettingsForm::BuildSmallPages()
{
    QWidget *Panel = nullptr;
    tsDiscovery = NewPage(pgcSettings, QStringLiteral("Discovery"), QStringLiteral("tsDiscovery"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Presence announcements"));
        // The range 2 to 600 and the start value 4 are repeated in IntervalChange; change them
        // together, or the cost line will be worked out for another interval than the box shows.
        edtInterval = NewSpin(Panel, 2, 600, 4);
        Rows.Row(QStringLiteral("Announce this station every"), edtInterval, QStringLiteral("seconds"));
        lblIntervalCost = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Each announcement is about half a kilobyte, sent to the network and to every address on the station list. "
            "Stations already found stay in touch through a check every 5 seconds. The default is 4 seconds; on a slow "
            "radio link with a long station list 15 to 30 seconds is better. A change takes effect at once."));
        connect(edtInterval, &QSpinBox::textChanged, this, [this] { IntervalChange(); });
    }

    tsLate = NewPage(pgcSettings, QStringLiteral("Late messages"), QStringLiteral("tsLate"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Late messages"));
        edtLate = NewSpin(Panel, 2, 60, 5);
        Rows.Row(QStringLiteral("A message is late when it was held up for"), edtLate, QStringLiteral("seconds or more"));
        Rows.HowThisWorks(QStringLiteral(
            "A late message is placed at the time it was sent and shows a small clock for 10 seconds; when it landed out "
            "of view its tab flashes with an arrow up for 10 seconds. Clock differences between stations are measured and "
            "left out. The default is 5 seconds."));
    }

    tsFiles = NewPage(pgcSettings, QStringLiteral("Shared Files"), QStringLiteral("tsFiles"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Shared files"));
        edtShareMax = NewSpin(Panel, 1, 1024, 64);
        Rows.Row(QStringLiteral("Largest file this station may offer"), edtShareMax, QStringLiteral("MB"));
        // The upper limit of 168 hours is seven days.
        edtSeed = NewSpin(Panel, 0, 168, 4);
        Rows.Row(QStringLiteral("Keep passing downloaded files on for"), edtSeed, QStringLiteral("hours (0 = never)"));
        Rows.HowThisWorks(QStringLiteral(
            "The limit applies to what this station offers, not to what it may download. Files this station offers "
            "itself are always passed on. Slow links offer up to 16 MB, fast ones 64 MB."));
    }

    tsTime = NewPage(pgcSettings, QStringLiteral("Timezone"), QStringLiteral("tsTime"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Time zone"));
        chkZoneCheck = new TWrapCheckBox(QStringLiteral("Warn when this computer is not on the expected time zone"), Panel);
        Rows.Whole(chkZoneCheck);
        cbZone = new QComboBox(Panel);
        cbZone->setMaxVisibleItems(20);
        cbZone->setMinimumWidth(200);
        Rows.Row(QStringLiteral("Expected time zone"), cbZone);
        lblZoneNow = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Kelvor compares the zone this computer runs with the expected one at start and after Apply, and warns in the "
            "log when they differ. The admin station can hand its zone to the others."));
        // The list is filled first, then copied to the box, and the signal is connected last.
        // Adding the first items makes the box select index 0, which would otherwise be passed on
        // to FZones as if the operator had picked it.
        FZones.FillZoneList();
        cbZone->addItems(FZones.Items());
        connect(cbZone, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
            // Box and FZones hold the same items in the same order, so the index can be handed
            // over as it is. The selection must be set before the state text is made from it.
            FZones.SetSelectedIndex(AIndex);
            UpdateZoneState();
        });
        // The check box only changes the wording of the state line here; the selected zone stays
        // as it is.
        connect(chkZoneCheck, &QCheckBox::toggled, this, [this] { UpdateZoneState(); });
    }
}

// ---------------------------------------------------------------------------------------------
// Texts of the pages

void TSettingsForm::ChunkChange()
{
    // The second argument repeats the start value given to edtChunk in BuildGeneralPage, so keep
    // the two alike.
    const int Chunk = BoxNumber(edtChunk, 1024);
    if (Chunk <= 128)
        lblChunkNote->setText(QStringLiteral("Small chunks: a cancelled transfer stops almost at once and memory use is tiny, "
                                             "but there is more per-chunk overhead on a fast link."));
    else if (Chunk < 4096)
        lblChunkNote->setText(QStringLiteral("Affects only what this station sends. Larger means less overhead; smaller "
                                             "means less memory and a faster response to Cancel."));
    else
        lblChunkNote->setText(QStringLiteral("Large chunks: least overhead, but each station holds this much in memory "
                                             "while sending, and cancelling waits for the chunk in flight."));
}

// Estimates the steady traffic from 500 bytes per announcement, sent once to the network and once
// to each listed address. With 9 addresses and 4 seconds that is 10 * 500 / 4 = 1250 bytes a
// second, shown as 1.2 KB/s, and a new station is noticed within about 8 seconds.
void TSettingsForm::IntervalChange()
{
    // Clamping to at least 2 also rules out a division by zero in the next step.
    const int Interval = qBound(2, BoxNumber(edtInterval, 4), 600);
    // The + 1 is the copy sent to the network, so the rate is not zero with an empty station list.
    // The constant 500.0 makes this floating-point arithmetic; whole numbers would round small
    // rates down to 0.
    const double Rate = (FStationCount + 1) * 500.0 / Interval / 1024.0;
    lblIntervalCost->setText(QString("With %1 address(es) on the station list this is about %2 of announcements, all the "
                                     "time. A new station is noticed within about %3 seconds.")
                                 .arg(FStationCount)
                                 .arg(QLocale().toString(Rate, 'f', 1) + " KB/s")
                                 .arg(Interval * 2));
}

// Refreshes the cost line at once, because it depends on this count as well as on the interval. A
// count of -3 is stored as 0.
void TSettingsForm::SetStationCount(int ACount)
{
    FStationCount = qMax(0, ACount);
    IntervalChange();
}

// Shows the zone with the given key and keeps box and list alike. If the box has 3 items and the
// key is unknown, FZones grows to 4, the counts differ, the box is refilled and index 3 is
// selected.
void TSettingsForm::SelectZoneInBox(const QString &AKey)
{
    const int Zone = FZones.SelectZone(AKey);  // an unknown key becomes a last entry
    // While the box is refilled its index passes through -1 and 0. Unblocked, these would reach
    // SetSelectedIndex and overwrite the zone just selected in FZones.
    const QSignalBlocker Block(cbZone);
    if (cbZone->count() != FZones.Items().size()) {
        cbZone->clear();
        cbZone->addItems(FZones.Items());
    }
    cbZone->setCurrentIndex(Zone);
    // Needed because the blocked signal did not update the state line.
    UpdateZoneState();
}

// The text comes from the zone selected in FZones, not from the box, so FZones has to be up to
// date before this is called.
void TSettingsForm::UpdateZoneState()
{
    lblZoneNow->setText(FZones.ZoneStateText(chkZoneCheck->isChecked()));
}
